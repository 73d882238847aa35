#!/usr/bin/env bash
# Native load: builds load_bench without sanitizers, writes a PAGES-page
# document (default 5,000) and a 200 x 200 inch page, and prints the
# process's resident memory around the big document's life in the worker
# (open, RENDER pages rendered, closed; twice) and around the widest render,
# then the times of opening, of one page and of the widest render. For
# reference, poppler and MuPDF on the same files: pdfinfo listing every page
# size, pdftoppm and mutool draw at 8192 px, best of RUNS, with their peak
# memory. Extra arguments go to the benchmark (Google Benchmark flags).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/load-bench}
pages=${PAGES:-5000}
render=${RENDER:-1000}
runs=${RUNS:-3}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target load_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-load-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$here/tests/fixtures/make_fixtures.py" --big "$work" --pages "$pages"
python3 - "$work/huge.pdf" <<'PY'
import sys
# One page of 14400 x 14400 points, its lower left quarter black.
content = b"0 g 0 0 7200 7200 re f BT /F1 600 Tf 7800 7800 Td (200 in) Tj ET"
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
out = bytearray(b"%PDF-1.7\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY

"$build/bin/load_bench" "$work/big.pdf" "$work/huge.pdf" --render "$render" "$@"

# best_of N CMD...: the best wall time in ms and the peak resident size in MiB of that run.
best_of() {
  local best= best_rss=
  for ((i = 0; i < runs; i++)); do
    local took rss
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1
    took=$(awk '{ print $1 * 1000 }' "$work/time")
    rss=$(awk '{ printf "%.1f", $2 / 1024 }' "$work/time")
    if [[ -z $best ]] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$took; best_rss=$rss; fi
  done
  echo "$best ms, peak $best_rss MiB"
}
echo
echo "reference tools (whole processes, best of $runs):"
echo "  pdfinfo, every page size of $pages pages:  $(best_of pdfinfo -f 1 -l "$pages" "$work/big.pdf")"
echo "  pdftoppm, 200 in page at 8192 px:         $(best_of pdftoppm -png -scale-to-x 8192 -scale-to-y -1 "$work/huge.pdf" "$work/p")"
echo "  mutool draw, 200 in page at 8192 px:      $(best_of mutool draw -w 8192 -o "$work/m.png" "$work/huge.pdf" 1)"

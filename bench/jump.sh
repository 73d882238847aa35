#!/usr/bin/env bash
# Jumps that never wait for the pages passed: builds jump_bench without
# sanitizers, writes a PAGES-page document (default 300) whose pages take a
# while to draw (SHAPES filled curves each, default 6000: about 140 ms a page
# at WIDTH px on an idle machine; the bench prints the single jump to compare
# with), and runs it twice: with the page's wanted pages named to the worker,
# as the reader does, and with the pages not named (arrival order, the
# worker's order before). RUNS sets the repetitions of each figure.
# READER=path/to/korvelin adds the same figures in the real reader, driven
# through the e2e harness (bench/jump_reader.mjs), in place of the worker's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/jump-bench}
pages=${PAGES:-300}
shapes=${SHAPES:-6000}
width=${WIDTH:-1200}
runs=${RUNS:-5}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target jump_bench -j "${JOBS:-3}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-jump-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$here/tests/fixtures" "$work/slow.pdf" "$pages" "$shapes" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
from make_fixtures import Pdf
path, pages, shapes = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
pdf = Pdf()
for _ in range(pages):
    ops = []
    for _ in range(shapes):
        x, y = rng.uniform(0, 612), rng.uniform(0, 792)
        pts = " ".join("%.1f %.1f" % (x + rng.uniform(-60, 60), y + rng.uniform(-60, 60)) for _ in range(3))
        ops.append("%.2f g %.1f %.1f m %s c h f" % (rng.random(), x, y, pts))
    pdf.page(content="\n".join(ops))
pdf.write(path)
PY

if [[ -n ${READER:-} ]]; then
  JUMP_PDF=$work/slow.pdf RUNS=$runs KORVELIN_E2E_ONLY=$here/bench/jump_reader.mjs KORVELIN_E2E_TIMEOUT=3600000 \
    bash "$here/tests/e2e/run.sh" "$READER" "$here" "$work/artifacts" | grep -E '^# (named|not named)|^not ok|Error'
  exit
fi
"$build/bin/jump_bench" "$work/slow.pdf" --width "$width" --runs "$runs"
echo
"$build/bin/jump_bench" "$work/slow.pdf" --width "$width" --runs "$runs" --fifo

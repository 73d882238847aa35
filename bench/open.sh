#!/usr/bin/env bash
# Open against pdfinfo on real documents: builds open_bench without
# sanitizers and, for each FILE (default: freeculture.pdf of ../shared/corpus),
# prints open_bench's median in-process Open (every page size listed), then
# the median wall time of RUNS whole processes, alternating: open_bench with
# one Open, and `pdfinfo -f 1 -l N`, which also lists every page's size.
# Usage: bench/open.sh [FILE...]   (BUILD=dir, RUNS=n)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/open-bench}
runs=${RUNS:-11}
files=("$@")
[[ ${#files[@]} -gt 0 ]] || files=("$here/../shared/corpus/freeculture.pdf")

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target open_bench >/dev/null
bench=$build/bin/open_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-open-XXXXXX")
trap 'rm -rf "$work"' EXIT
ms() { /usr/bin/time -o "$work/t" -f '%e' "$@" >/dev/null 2>&1; awk '{ print $1 * 1000 }' "$work/t"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$bench" --runs "$runs" "${files[@]}"
for f in "${files[@]}"; do
  pages=$(pdfinfo "$f" | awk '/^Pages:/ { print $2 }')
  : >"$work/ours"
  : >"$work/theirs"
  for ((i = 0; i < runs; i++)); do
    ms "$bench" --runs 1 "$f" >>"$work/ours"
    ms pdfinfo -f 1 -l "$pages" "$f" >>"$work/theirs"
  done
  ours=$(median <"$work/ours")
  theirs=$(median <"$work/theirs")
  echo "$(basename "$f"), $pages pages, whole process, median of $runs: open_bench $ours ms, pdfinfo $theirs ms"
done

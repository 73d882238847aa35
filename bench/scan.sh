#!/usr/bin/env bash
# Scan speed against find: generates a library of FILES PDFs in FOLDERS folders
# (default 20,000 in 2,000) with a few non-PDF files beside them, then times
# warm runs of `scan_bench ROOT` (a whole process, scan only; then with the JSON) and
# `find ROOT -name '*.[pP][dD][fF]' -type f`, best of RUNS, and prints the ratio.
# Usage: bench/scan.sh [BUILD_DIR] (a build with -DKORVELIN_BENCH=ON; built here if missing)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
files=${FILES:-20000}
folders=${FOLDERS:-2000}
runs=${RUNS:-7}

if [[ ! -x $build/bin/scan_bench ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
  cmake --build "$build" --target scan_bench >/dev/null
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-scan-XXXXXX")
trap 'rm -rf "$root"' EXIT
python3 - "$root" "$files" "$folders" <<'PY'
import os, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Two levels: 50 top folders holding the rest, names in mixed case.
dirs = []
for i in range(folders):
    top = f"Area {i % 50:02d}"
    dirs.append(os.path.join(root, top) if i < 50 else os.path.join(root, top, f"Topic {i:04d}"))
for d in dirs:
    os.makedirs(d, exist_ok=True)
for i in range(files):
    d = dirs[i % len(dirs)]
    ext = ".PDF" if i % 7 == 0 else ".pdf"
    with open(os.path.join(d, f"Paper {i:05d}{ext}"), "wb") as f:
        f.write(b"%PDF-1.4\n")
    if i % 10 == 0:
        with open(os.path.join(d, f"notes {i:05d}.txt"), "wb") as f:
            f.write(b"x")
PY

best_ns() {
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    local took=$((end - start))
    if [[ -z $best || $took -lt $best ]]; then best=$took; fi
  done
  echo "$best"
}

"$build/bin/scan_bench" "$root" >/dev/null  # warm the caches
find "$root" -name '*.[pP][dD][fF]' -type f >/dev/null
scan=$(best_ns "$build/bin/scan_bench" "$root")
scan_json=$(best_ns "$build/bin/scan_bench" "$root" --json)
find_ns=$(best_ns find "$root" -name '*.[pP][dD][fF]' -type f)
found=$(find "$root" -name '*.[pP][dD][fF]' -type f | wc -l)
echo "tree: $files PDFs in $folders folders, $found found by find"
"$build/bin/scan_bench" "$root" --runs 5
awk -v s="$scan" -v j="$scan_json" -v f="$find_ns" 'BEGIN {
  printf "whole processes, best of runs: find %.1f ms, scan %.1f ms (%.2fx), scan + JSON %.1f ms (%.2fx)\n",
    f / 1e6, s / 1e6, s / f, j / 1e6, j / f }'

#!/usr/bin/env bash
# Builds the render benchmark without sanitizers and runs it on 30 dense text
# pages at 1224 px: PDFium's raster, the PNG stages, the whole renderer,
# pdftoppm and mutool draw, with the ratios. Extra arguments go to the
# benchmark (--width N, Google Benchmark flags).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/renderer-bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target render_bench
python3 "$here/bench/render_pages.py" "$build/render-30.pages.pdf"
exec "$build/bin/render_bench" "$build/render-30.pages.pdf" "$@"

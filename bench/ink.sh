#!/usr/bin/env bash
# Builds ink_sweep without sanitizers and lays the text runs of pages 1 to 3
# of every file of the corpus (default ../shared/corpus beside the
# repository; CORPUS=path for others) on PDFium's rendering of each page:
# the pages where fewer than 60% of the runs cover ink (--below PERCENT),
# with the shown page's frame and with a plain flip against the page height.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/text-bench}
corpus=${CORPUS:-$here/../shared/corpus}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target ink_sweep >/dev/null
exec "$build/bin/ink_sweep" "$corpus" "$@"

#!/usr/bin/env bash
# Builds text_bench without sanitizers and times GetText and GetLinks on every
# page of the corpus (default ../shared/corpus beside the repository), through
# the real worker, best of RUNS (default 3). Extra arguments go to the
# benchmark (--over MS, --top N, --tsv FILE); other files or folders can be
# given with CORPUS=path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/text-bench}
corpus=${CORPUS:-$here/../shared/corpus}
runs=${RUNS:-3}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVELIN_BENCH=ON -DKORVELIN_TESTS=OFF >/dev/null
cmake --build "$build" --target text_bench >/dev/null
exec "$build/bin/text_bench" "$corpus" --runs "$runs" "$@"

#!/usr/bin/env bash
# How often files.json is saved during a scripted scroll, and the page's frame
# gaps meanwhile, run by hand: bench/saves.sh [SECONDS]  (default 30), under
# the end-to-end tests' own display and session bus.
# KORVELIN_BIN picks the executable (default build/release/bin/korvelin).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
SAVES_SECONDS=${1:-30} KORVELIN_E2E_ONLY="$here/bench/saves.mjs" \
  "$here/tests/e2e/run.sh" "${KORVELIN_BIN:-$here/build/release/bin/korvelin}" "$here"

#!/usr/bin/env bash
# End-to-end tests of the real application: starts its own Xvfb display (CI
# has none), then runs the node tests, which start WebKitWebDriver, a session
# bus and the application for each launch.
#   run.sh <korvelin executable> <source folder> [artifact folder]
set -euo pipefail
bin=$(realpath "$1")
src=$(realpath "$2")
artifacts=${3:-$(mktemp -d)}

skip() { echo "e2e skipped: $*"; exit 77; }
for tool in Xvfb dbus-daemon WebKitWebDriver node gdbus import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -d "$src/web/node_modules/webdriverio" ] || skip "webdriverio is not installed (scripts/setup npm)"
[ -x "$bin" ] || skip "no executable at $bin"
[ -f "$src/web/dist/index.html" ] || skip "the page is not built (npm run build in web/)"

tmp=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# -displayfd picks a free display and reports its number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

mkdir -p "$artifacts"
export KORVELIN_BIN=$bin KORVELIN_SOURCE=$src KORVELIN_E2E_TMP=$tmp KORVELIN_E2E_ARTIFACTS=$artifacts
# The process ends with _exit, so no leak report could come; GTK's caches
# would only be noise if one did.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}:detect_leaks=0
# Only the vptr check may recover (see CMakeLists.txt): it reports from inside
# WebKit's code, and halting on it would end the window. Every other check is
# built not to recover and still aborts.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0
export NO_AT_BRIDGE=1 GTK_A11Y=none
# Software rendering: Xvfb has no GPU.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1

cd "$src/tests/e2e"
node --test --test-concurrency=1 --test-timeout=${KORVELIN_E2E_TIMEOUT:-180000} ${KORVELIN_E2E_ONLY:-./*.test.mjs}

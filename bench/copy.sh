#!/usr/bin/env bash
# Select All then Copy in the running reader, run by hand: the time from the
# copy to the clipboard holding the whole text, the text's size and the
# longest frame of the page meanwhile, for the corpus's freeculture.pdf (352
# pages) and a PAGES-page document (default 5,000) made of its pages over and
# over, RUNS launches each (default 3). Under Xvfb, through the end-to-end
# harness (WebKitWebDriver), with KORVELIN_BIN (default
# build/release/bin/korvelin).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVELIN_BIN:-$here/build/release/bin/korvelin}
pages=${PAGES:-5000}
source_pdf=${SOURCE_PDF:-$here/../../shared/corpus/freeculture.pdf}
[ -f "$source_pdf" ] || source_pdf=/work/shared/corpus/freeculture.pdf

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-copy-XXXXXX")
trap 'rm -rf "$work"' EXIT
count=$(qpdf --show-npages "$source_pdf")
ranges=()
left=$pages
while [ "$left" -gt 0 ]; do
  take=$((left < count ? left : count))
  ranges+=("$source_pdf" "1-$take")
  left=$((left - take))
done
qpdf --empty --pages "${ranges[@]}" -- "$work/long.pdf"

COPY_FILES="$source_pdf:$work/long.pdf" KORVELIN_E2E_TIMEOUT=3600000 \
  KORVELIN_E2E_ONLY="$here/bench/copy.mjs" bash "$here/tests/e2e/run.sh" "$bin" "$here" "$work/artifacts" |
  grep -E '^# \{' | sed 's/^# //'

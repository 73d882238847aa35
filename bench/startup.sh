#!/usr/bin/env bash
# Start-up and memory of Korvelin beside the desktop readers, run by hand.
#
#   bench/startup.sh [PDF]          time to visually complete, PSS and RSS
#   bench/startup.sh --memory [N]   memory over N documents opened in a row
#   bench/startup.sh --timeline     the timeline of one start of Korvelin
#
# The first mode starts Evince, zathura (poppler) and Korvelin in turn, each
# under its own Xvfb with a throwaway home, on the same PDF (default
# ../shared/corpus/tracemonkey.pdf), RUNS times (default 3) alternating, and
# prints per reader the medians of: the time from launch to the screen's
# first change and to visually complete (the first grab within 0.5% changed
# pixels of the grab taken after SETTLE seconds, default 8), and the PSS, RSS
# and USS (private pages) of all its processes at that point; then the ratios
# Korvelin / Evince, and for Korvelin where the memory goes: the medians by
# process (the main one, the web, the network and the rest). PSS shares a library's pages among every process on the
# machine that maps it, so other WebKit programs running at the same time make
# Korvelin's PSS look smaller; USS does not depend on them.
# Korvelin starts with its library folder already chosen (the PDF's folder).
#
# The timeline mode starts Korvelin (and "before") RUNS times alternating,
# keeps every screen grab and prints, per start, when the window showed, the
# page first painted, the document's page box and its image showed, and
# whether the empty state showed before the page.
#
# The second mode opens N documents (default 50) of CORPUS one after another
# through the running window, each scrolled to its end and back, and prints
# the memory of Korvelin's processes after 1, 10, 25 and N and after closing.
#
# READERS picks and orders the readers (default "evince zathura korvelin").
# The reader "floor" (bench/webview_floor.c, built here) is a bare GTK 4
# window with one web view showing a static page, set up as Korvelin sets up
# its own: what any page in this web view costs before Korvelin does anything.
# SHOTS=folder keeps a picture of each screen as it was measured.
# KORVELIN_BIN picks the executable (default build/release/bin/korvelin);
# KORVELIN_BEFORE adds another one, measured as "before" in the same runs.
# The environment passes through to every reader, so a setting such as
# WEBKIT_DISABLE_DMABUF_RENDERER=1 can be tried by prefixing the command.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${KORVELIN_BIN:-$here/build/release/bin/korvelin}")
corpus=${CORPUS:-$here/../shared/corpus}
runs=${RUNS:-3}
settle=${SETTLE:-8}
[ -x "$bin" ] || { echo "no executable at $bin (build build/release first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvelin-startup-XXXXXX")
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The readers to compare with, from Debian's packages.
need=()
for pkg in evince zathura zathura-pdf-poppler xvfb dbus; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi

start_xvfb() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$work/display")"
}

stop_xvfb() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

# A throwaway home; Korvelin's library folder set to $2 when given.
new_home() {
  local home
  home=$(mktemp -d "$work/home-XXXXXX")
  mkdir -p "$home/.local/share" "$home/.config" "$home/.cache"
  if [ -n "${2:-}" ]; then
    mkdir -p "$home/.local/share/app.korvelin.reader"
    printf '{"libraryPath": "%s", "lastFile": null}\n' "$2" >"$home/.local/share/app.korvelin.reader/settings.json"
  fi
  echo "$home"
}

if [ "${1:-}" = "--memory" ]; then
  count=${2:-50}
  [ -d "$corpus" ] || { echo "no corpus at $corpus"; exit 1; }
  start_xvfb
  mapfile -t pdfs < <(find "$corpus" -maxdepth 1 -iname '*.pdf' -size -20M | sort)
  echo "memory after documents opened one after another (PSS/RSS MiB), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  KORVELIN_SOURCE=$here KORVELIN_BIN=$bin KORVELIN_E2E_TMP=$work NO_AT_BRIDGE=1 GTK_A11Y=none \
    node "$here/bench/memory.mjs" "$count" "${pdfs[@]}"
  exit 0
fi

timeline=""
if [ "${1:-}" = "--timeline" ]; then
  timeline=1
  shift
fi
pdf=$(realpath "${1:-$corpus/tracemonkey.pdf}")
cc -O2 -o "$work/grab" "$here/bench/grab.c" -lX11
case " ${READERS:-} " in
  *" floor "*)
    # shellcheck disable=SC2046 # pkg-config's flags are words
    cc -O2 -o "$work/floor" "$here/bench/webview_floor.c" $(pkg-config --cflags --libs gtk4 webkitgtk-6.0) ;;
esac

# Every process below `pid`, itself included.
tree() {
  local pid=$1
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

# One launch: prints "first_ms visual_ms pss_mib rss_mib". The session bus
# started for the launch is not counted; what it starts for the reader is.
measure() {
  local name=$1
  shift
  start_xvfb
  local home lib
  lib=$(mktemp -d "$work/lib-XXXXXX")
  cp "$pdf" "$lib/"
  local file="$lib/$(basename "$pdf")"
  if [ "$name" = korvelin ] || [ "$name" = before ]; then home=$(new_home "$name" "$lib"); else home=$(new_home "$name"); fi
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    NO_AT_BRIDGE=1 GTK_A11Y=none "$work/grab" "$settle" dbus-run-session -- "$@" "$file" \
    >"$work/grab.out" 2>/dev/null &
  local grab_pid=$!
  wait "$grab_pid" || true
  local pid first visual
  pid=$(awk '/^pid/ { print $2 }' "$work/grab.out")
  first=$(awk '/^first_change_ms/ { print $2 }' "$work/grab.out")
  visual=$(awk '/^visual_ms/ { print $2 }' "$work/grab.out")
  [ -n "${SHOTS:-}" ] && mkdir -p "$SHOTS" && import -window root "$SHOTS/$name-$(date +%s%N).png" 2>/dev/null
  local pss=0 rss=0 uss=0 p comm kind
  for p in $(tree "$pid"); do
    comm=$(cat /proc/"$p"/comm 2>/dev/null) || continue
    case $comm in dbus-run-sessio* | dbus-daemon) continue ;; esac
    read -r a b c < <(awk '/^Pss:/ { p = $2 } /^Rss:/ { r = $2 } /^Private_(Clean|Dirty):/ { u += $2 }
      END { print p + 0, r + 0, u + 0 }' /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0 0")
    pss=$((pss + a))
    rss=$((rss + b))
    uss=$((uss + c))
    case $comm in korvelin | floor) kind=main ;; WebKitWebProces*) kind=web ;; WebKitNetworkPr*) kind=network ;; *) kind=other ;; esac
    echo "$name $run_no $kind $a $c" >>"$work/procs"
  done
  for p in $(tree "$pid" | tac); do kill -TERM "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in $(tree "$pid"); do kill -KILL "$p" 2>/dev/null || true; done
  stop_xvfb
  echo "$first $visual $((pss / 1024)) $((rss / 1024)) $((uss / 1024))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

read -r -a readers <<<"${READERS:-evince zathura ${KORVELIN_BEFORE:+before} korvelin}"
declare -A cmd=([evince]=evince [zathura]=zathura [korvelin]=$bin [before]=${KORVELIN_BEFORE:-} [floor]=$work/floor)
if [ -n "$timeline" ]; then
  read -r -a readers <<<"${READERS:-${KORVELIN_BEFORE:+before} korvelin}"
  echo "timeline of a start with $(basename "$pdf") on the command line; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((r = 1; r <= runs; r++)); do
    for name in "${readers[@]}"; do
      run_no=$r
      rm -rf "$work/frames" && mkdir -p "$work/frames"
      export GRAB_DUMP=$work/frames
      measure "$name" "${cmd[$name]}" >/dev/null
      unset GRAB_DUMP
      echo "  run $r $name: $(node "$here/bench/timeline.mjs" "$work/frames")"
    done
  done
  exit 0
fi

echo "$(basename "$pdf"): $runs runs each, alternating; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= runs; r++)); do
  for name in "${readers[@]}"; do
    run_no=$r
    line=$(measure "$name" "${cmd[$name]}")
    echo "$name $line" >>"$work/results"
    echo "  run $r $name: first change ${line%% *} ms, $(echo "$line" | awk '{ printf "visually complete %s ms, PSS %s MiB, RSS %s MiB, USS %s MiB", $2, $3, $4, $5 }')"
  done
done

printf '\n%-10s %14s %18s %10s %10s %10s\n' reader "first change" "visually complete" "PSS MiB" "RSS MiB" "USS MiB"
declare -A med
for name in "${readers[@]}"; do
  for col in 2 3 4 5 6; do
    med[$name.$col]=$(awk -v n="$name" -v c="$col" '$1 == n { print $c }' "$work/results" | median)
  done
  printf '%-10s %11s ms %15s ms %10s %10s %10s\n' "$name" "${med[$name.2]}" "${med[$name.3]}" "${med[$name.4]}" "${med[$name.5]}" "${med[$name.6]}"
done
for name in korvelin before floor; do
  [ -n "${med[$name.3]:-}" ] || continue
  printf '\n%s by process, medians (MiB):\n%-8s %8s %8s\n' "$name" process PSS USS
  for kind in main web network other; do
    # Per run the sum over the processes of a kind, then the median of the runs.
    for col in 4 5; do
      awk -v n="$name" -v k="$kind" -v c="$col" '$1 == n && $3 == k { s[$2] += $c } END { for (r in s) print s[r] / 1024 }' \
        "$work/procs" | median >"$work/m$col"
    done
    printf '%-8s %8.0f %8.0f\n' "$kind" "$(cat "$work/m4")" "$(cat "$work/m5")"
  done
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
[ -n "${med[before.3]:-}" ] && echo "Korvelin / before: visually complete $(ratio "${med[korvelin.3]}" "${med[before.3]}")x, PSS $(ratio "${med[korvelin.4]}" "${med[before.4]}")x"
[ -n "${med[evince.3]:-}" ] && [ -n "${med[korvelin.3]:-}" ] || exit 0
echo
echo "Korvelin / Evince: visually complete $(ratio "${med[korvelin.3]}" "${med[evince.3]}")x," \
  "PSS $(ratio "${med[korvelin.4]}" "${med[evince.4]}")x, RSS $(ratio "${med[korvelin.5]}" "${med[evince.5]}")x," \
  "USS $(ratio "${med[korvelin.6]}" "${med[evince.6]}")x"

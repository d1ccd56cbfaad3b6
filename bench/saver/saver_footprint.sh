#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Resident memory of the full-screen saver showing a 12-megapixel JPEG on a
# 1920 x 1080 screen, and its CPU use while it runs: first with the longest
# interval (120 s), so the 2-second steps only redraw, then with the shortest
# (30 s), which decodes a new image every 32 s. Private Xvfb and home.
# Usage: saver_footprint.sh <lumora binary> [seconds per run, default 60]
# (build the target saver_bench_settings first)
set -euo pipefail

LUMORA=$1
SECS=${2:-60}
CONVERT=/usr/bin/convert
WORK=$(mktemp -d /tmp/lumora-saver-bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/.local/share XDG_CONFIG_HOME=$WORK/home/.config
export XDG_RUNTIME_DIR=$WORK/run DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP WAYLAND_DISPLAY SWAYSOCK
mkdir -p "$HOME/Pictures/lumora" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/lumora"
chmod 700 "$XDG_RUNTIME_DIR"

# 4000 x 3000 = 12 megapixels, with detail so the JPEG is of a real size.
"$CONVERT" -size 4000x3000 plasma:fractal -blur 0x2 -quality 90 "$WORK/big.jpg"
for f in big.jpg big2.jpg; do
  cp "$WORK/big.jpg" "$HOME/Pictures/$f"
  cp "$WORK/big.jpg" "$HOME/Pictures/lumora/$f"
done
echo "image: $(identify -format '%wx%h' "$WORK/big.jpg"), $(stat -c %s "$WORK/big.jpg") bytes"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$WORK/display" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$WORK/display")

# The settings file with the interval, written by the library itself.
SETTINGS_TOOL=$(dirname "$(readlink -f "$LUMORA")")/../bench/saver/saver_bench_settings
write_settings() { "$SETTINGS_TOOL" "$XDG_DATA_HOME/lumora/settings.00c" "$1"; }

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Context switches per thread ("tid count"), so that a thread ending in
# between (the loading thread) does not subtract its count from the rest.
switches() { for t in /proc/"$1"/task/*; do
  awk -v tid="${t##*/}" '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 }
    END { if (n != "") print tid, n }' "$t/status" 2>/dev/null || true # the thread ended meanwhile
done; }
switched() { awk 'NR == FNR { before[$1] = $2; next } { n += $2 - ($1 in before ? before[$1] : 0) } END { print n + 0 }' "$1" "$2"; }
HZ=$(getconf CLK_TCK)

run() { # interval
  write_settings "$1"
  "$LUMORA" /s >"$WORK/lumora.log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  sleep 5
  local t0 s0 t1 s1 c0 c1
  t0=$(ticks $pid); switches $pid >"$WORK/switches0"; s0=$(date +%s.%N)
  sleep "$SECS"
  t1=$(ticks $pid); switches $pid >"$WORK/switches1"; s1=$(date +%s.%N)
  c0=0; c1=$(switched "$WORK/switches0" "$WORK/switches1")
  awk -v t=$((t1 - t0)) -v c=$((c1 - c0)) -v hz="$HZ" -v s0="$s0" -v s1="$s1" -v iv="$1" 'BEGIN {
    secs = s1 - s0; cpu = t / hz;
    printf "interval %d s, %.0f s running: CPU %.2f s = %.3f %% of one core, %.2f wakeups a second\n", iv, secs, cpu, 100 * cpu / secs, c / secs }'
  # In MiB with one decimal: the goal sits close to what is measured.
  awk '/VmRSS/ { rss = $2 } /VmHWM/ { hwm = $2 }
    END { printf "  RSS %.1f MiB, peak %.1f MiB\n", rss / 1024, hwm / 1024 }' /proc/$pid/status
  xdotool key a
  for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { echo "the saver did not end on a key" >&2; exit 1; }
  wait $pid || true
}

run 120
run 30

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Resident memory of the running changer after it has shown and applied a
# 12-megapixel JPEG (and its peak during that change), the time from the
# start of the process to the window on screen, and its CPU use and wakeups
# over idle time (online: the node runs, without peers or with four quiet
# ones). Wakeups are the context switches of all its threads, from
# /proc/PID/task/*/status.
# Runs on a private Xvfb display with a private home. With the idle_peers
# program of bench/gnutella, four quiet peers on 127.0.0.1 are in the host
# cache and the idle time starts once the changer has all four.
# Usage: changer_footprint.sh <lumora binary> [idle seconds, default 300] [starts, default 1]
#        [idle_peers binary]
# (several starts give the median of the start times on a noisy machine)
set -euo pipefail

LUMORA=$1
IDLE=${2:-300}
STARTS=${3:-1}
PEERS=${4:-}
CONVERT=/usr/bin/convert
WORK=$(mktemp -d /tmp/lumora-bench.XXXXXX)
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
: >"$XDG_DATA_HOME/lumora/cache"
: >"$XDG_DATA_HOME/lumora/gwebcaches.txt"
# No UDP host cache either: nothing is asked of the network.
: >"$XDG_DATA_HOME/lumora/uhcs.txt"
if [ -n "$PEERS" ]; then
  "$PEERS" 4 >"$WORK/peers" &
  PIDS+=($!)
  for _ in $(seq 100); do [ "$(grep -c '^127' "$WORK/peers")" -ge 4 ] && break; sleep 0.1; done
  grep '^127' "$WORK/peers" | sed 's/$/\r/' >"$XDG_DATA_HOME/lumora/cache"
  export LUMORA_ALLOW_LOOPBACK_PEERS=1
fi
export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9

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

# Each start is a process of its own; all but the last one end again.
MAPS=() FIRSTS=() WINDOW_CPUS=() ALL_CPUS=()
for run in $(seq "$STARTS"); do
  START=$(date +%s%N)
  # The program's traces go to its log in the settings folder, one per run.
  rm -f "$XDG_DATA_HOME/lumora/lumora.log"
  "$LUMORA" >"$WORK/stderr.log" 2>&1 &
  PID=$!
  PIDS+=($PID)
  for _ in $(seq 500); do xdotool search --onlyvisible --name '^Lumora$' >/dev/null 2>&1 && break; sleep 0.01; done
  MAPPED=$(date +%s%N)
  # CPU in ms, from the scheduler's nanoseconds: the window's thread alone,
  # and every thread, by the time the window was seen.
  WINDOW_CPU=$(awk '{ printf "%d", $1 / 1000000 }' "/proc/$PID/task/$PID/schedstat" 2>/dev/null || echo 0)
  ALL_CPU=$(cat /proc/"$PID"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d", t / 1000000 }' || true)
  MAPS+=($(( (MAPPED - START) / 1000000 )))
  WINDOW_CPUS+=("$WINDOW_CPU") ALL_CPUS+=("$ALL_CPU")
  echo "window mapped ${MAPS[-1]} ms after the start (polled every 10 ms);" \
    "CPU by then: window thread ${WINDOW_CPU} ms, all threads ${ALL_CPU} ms"
  # The first picture joins the window when it is decoded; the log says when.
  for _ in $(seq 500); do grep -q '^First picture in the preview' "$XDG_DATA_HOME/lumora/lumora.log" 2>/dev/null && break; sleep 0.01; done
  PREVIEW=$(date +%s%N)
  if grep -q '^First picture in the preview' "$XDG_DATA_HOME/lumora/lumora.log" 2>/dev/null; then
    FIRSTS+=($(( (PREVIEW - START) / 1000000 )))
    echo "first picture in the preview ${FIRSTS[-1]} ms after the start"
  else
    echo "first picture in the preview: no trace of it (an older Lumora decodes it before the window shows)"
  fi
  [ "$run" -eq "$STARTS" ] && break
  sleep 1
  kill "$PID"
  wait "$PID" || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
if [ "$STARTS" -gt 1 ]; then
  echo "median of $STARTS starts: window mapped $(median "${MAPS[@]}") ms" \
    "$([ ${#FIRSTS[@]} -gt 0 ] && echo ", first picture $(median "${FIRSTS[@]}") ms")" \
    ", CPU by the map: window thread $(median "${WINDOW_CPUS[@]}") ms, all threads $(median "${ALL_CPUS[@]}") ms"
fi
W=$(xdotool search --onlyvisible --name '^Lumora$' | head -n1)
sleep 2
# In MiB with one decimal: the goals sit close to what is measured.
rss() { awk '/VmRSS/{printf "%.1f", $2 / 1024}' "/proc/$PID/status"; }
hwm() { awk '/VmHWM/{printf "%.1f", $2 / 1024}' "/proc/$PID/status"; }
echo "after start (first image in the preview): RSS $(rss) MiB (peak $(hwm) MiB)"
# The peak from here on is the change's own (5 resets VmHWM to VmRSS).
echo 5 >"/proc/$PID/clear_refs" 2>/dev/null || echo "(cannot reset the peak: it includes the start)"

# Next, then Apply: the full picture is decoded and written as the wallpaper.
xdotool mousemove 62 294 sleep 0.3 click 1
sleep 2
xdotool windowfocus "$W" key alt+a
sleep 5
[ -s "$HOME/Pictures/lumora/wallpaper.bmp" ] || { echo "no wallpaper written" >&2; exit 1; }
echo "after applying the 12 MP image: RSS $(rss) MiB (peak $(hwm) MiB)"

ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
# Every switch off the CPU and back is a wakeup. Per thread, so that a
# thread that ends in between neither hides nor subtracts wakeups: one
# "tid name switches cpu-ns" line each. The CPU time comes from schedstat in
# nanoseconds (the clock ticks of /proc/PID/stat are too coarse for idle).
switches() { for t in /proc/"$PID"/task/*; do
  awk -v tid="${t##*/}" -v name="$(tr ' ' _ 2>/dev/null <"$t/comm")" \
    -v ns="$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" \
    '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { if (ns != "") print tid, name, n, ns }' "$t/status" 2>/dev/null \
    || true # the thread ended while we read it
done; }
HZ=$(getconf CLK_TCK)
sleep 5 # let the change's threads end
if [ -n "$PEERS" ]; then
  for _ in $(seq 600); do grep -q '^established' "$WORK/peers" && break; sleep 0.1; done
  grep -q '^established' "$WORK/peers" || { echo "the four peers were not connected" >&2; exit 1; }
  sleep 2
  echo "four quiet peers connected"
fi
T0=$(ticks); switches >"$WORK/switches0"; S0=$(date +%s.%N)
sleep "$IDLE"
T1=$(ticks); switches >"$WORK/switches1"; S1=$(date +%s.%N)
awk -v t=$((T1 - T0)) -v hz="$HZ" -v s0="$S0" -v s1="$S1" '
  NR == FNR { before[$1] = $3; beforeNs[$1] = $4; next }
  { c = $3 - ($1 in before ? before[$1] : 0); total += c; per[$2] += c
    ns = $4 - ($1 in beforeNs ? beforeNs[$1] : 0); totalNs += ns; perNs[$2] += ns }
  END {
    secs = s1 - s0; cpu = t / hz;
    printf "idle %.0f s: CPU %.2f s = %.3f %% of one core (clock ticks); %d wakeups = %.2f a second\n", secs, cpu, 100 * cpu / secs, total, total / secs
    printf "  CPU by schedstat: %.1f ms = %.4f %% of one core\n", totalNs / 1e6, 100 * totalNs / 1e9 / secs
    for (n in per) printf "  %-16s %.2f wakeups a second, %.4f %% CPU\n", n, per[n] / secs, 100 * perNs[n] / 1e9 / secs }' "$WORK/switches0" "$WORK/switches1"
echo "threads: $(ls /proc/$PID/task | wc -l); RSS at the end: $(rss) MiB"

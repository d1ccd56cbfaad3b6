#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/run on a machine without a display starts its own Xvfb. Ctrl+C (a
# SIGINT to the whole foreground process group, as a terminal sends it) must
# end Lumora first, with its wallpaper put back, and only then the display.
# Usage: run_script_interrupt_test.sh <source dir> <lumora binary>
set -euo pipefail
SOURCE=$1
LUMORA=$2
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
unset DISPLAY

# setsid makes the script the leader of a process group of its own, as a
# shell makes a foreground job.
setsid env LUMORA_RUN_BINARY="$LUMORA" "$SOURCE/scripts/run" >"$WORK/run.log" 2>&1 &
RUN=$!
PIDS+=($RUN)
started() { grep -q 'Desktop wallpaper:' "$TRACE_LOG" && grep -q 'started a virtual X display' "$WORK/run.log"; }
wait_for 30 started || fail "scripts/run did not start Lumora on a virtual display"
DISPLAY_NAME=$(sed -n 's/.*virtual X display (Xvfb) on \(:[0-9]*\)\..*/\1/p' "$WORK/run.log" | head -n1)
[ -n "$DISPLAY_NAME" ] || fail "no display named in the output"
# Let the sheet come up before the interrupt.
wait_for 20 env DISPLAY="$DISPLAY_NAME" xdotool search --onlyvisible --name '^Lumora$' || fail "no sheet on $DISPLAY_NAME"

kill -INT -- "-$RUN"
STATUS=0
wait "$RUN" || STATUS=$?
grep -q 'Signal 2: ending' "$TRACE_LOG" || fail "Lumora did not see the interrupt"
if grep -q 'Putting back the wallpaper failed' "$TRACE_LOG"; then
  fail "the display went before Lumora had put the wallpaper back"
fi
[ "$STATUS" -eq 0 ] || fail "scripts/run ended with $STATUS"
! DISPLAY="$DISPLAY_NAME" xdpyinfo >/dev/null 2>&1 || fail "the virtual display outlived scripts/run"
echo "PASS"

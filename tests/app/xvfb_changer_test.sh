#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a private X display with the X11 root-window backend and
# an XEmbed tray: opens every tab of the sheet and takes a screenshot of each,
# shows an image, applies it, checks the root window's pixels, hides and shows
# the sheet through the tray icon, answers a second start by showing the sheet
# and the message about the tray icon, ends on CLOSE_LUMORA and puts the
# previous wallpaper back.
# Usage: xvfb_changer_test.sh <lumora binary> <main panel shot.png> [folder for the other tabs' shots]
set -euo pipefail

LUMORA=$1
SHOT=$2
SHOTS_DIR=${3:-$(dirname "$SHOT")}
# A private home, Xvfb, pixels and deadlines as the other real-program tests.
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
# Two copies of one picture in each image source; the screen point (800, 600),
# right of and below the sheet, falls on its hills.
lumora_pictures
EXPECTED=$PICTURE_COLOUR
lumora_start_xvfb

# The user's wallpaper before Lumora starts.
"$CONVERT" -size 64x64 xc:'#3a6b35' "$WORK/before.png"
xwallpaper --zoom "$WORK/before.png"
BEFORE=$(colour_of '#3a6b35')
near "$(root_pixel 500 500)" "$BEFORE" 4 || fail "could not set the starting wallpaper"

trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  --transparent false >"$WORK/trayer.log" 2>&1 &
PIDS+=($!)
wait_for 10 xdotool search --class trayer || fail "trayer did not start"

"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)

sheet_window() { xdotool search --onlyvisible --name '^Lumora$' | head -n1; }
wait_for 20 sheet_window || fail "the sheet did not appear"
W=$(sheet_window)
mapped() { xwininfo -id "$W" | grep -q 'IsViewable'; }
hidden() { xwininfo -id "$W" | grep -q 'IsUnMapped'; }
grep -q 'x11-root' "$TRACE_LOG" || fail "not the X11 root backend"
grep -q 'CMD SHOW:1' "$TRACE_LOG" || fail "no CMD SHOW trace"
# The traces go to the log, not to the terminal.
! grep -E 'Command line:|CMD SHOW|Desktop wallpaper:' "$WORK/lumora.log" || fail "traces on stderr"

# The sheet appears at the top left (no window manager). The places of Next
# and Apply below hold for the dialog font, Liberation Sans, at 96 dpi.
read -r WX WY WW WH < <(xwininfo -id "$W" | awk '/Absolute upper-left X/{x=$NF}/Absolute upper-left Y/{y=$NF}/Width:/{w=$NF}/Height:/{h=$NF}END{print x, y, w, h}')
echo "sheet window $W at $WX,$WY size ${WW}x$WH"
sleep 1
xwd -id "$W" -silent | "$CONVERT" xwd:- "$SHOT"
echo "screenshot: $SHOT"

# Every other tab, reached with Ctrl+PageDown as a keyboard user would; each
# screenshot must differ from the one before, or the tab did not change.
mkdir -p "$SHOTS_DIR"
PREV=$SHOT
for name in search-page downloads-page local-images-page saver-page; do
  xdotool windowfocus --sync "$W" key ctrl+Next
  sleep 1
  xwd -id "$W" -silent | "$CONVERT" xwd:- "$SHOTS_DIR/$name.png"
  echo "screenshot: $SHOTS_DIR/$name.png"
  DIFF=$(/usr/bin/compare -metric AE "$PREV" "$SHOTS_DIR/$name.png" null: 2>&1 || true)
  [ "$DIFF" != 0 ] || fail "Ctrl+PageDown did not open the tab for $name"
  PREV=$SHOTS_DIR/$name.png
done
for _ in 1 2 3 4; do xdotool windowfocus --sync "$W" key ctrl+Prior; sleep 0.3; done
sleep 0.5

# 1. shows an image (Next), 2. applies it (Alt+A).
xdotool mousemove $((WX + 62)) $((WY + 294)) sleep 0.3 click 1
sleep 0.5
xdotool windowfocus "$W" key alt+a
check_root() { near "$(root_pixel 800 600)" "$(colour_of "$EXPECTED")" 12; }
# 3. the root window shows the picture, scaled to cover the screen.
wait_for 10 check_root || fail "root pixel $(root_pixel 800 600), expected $EXPECTED"

# 4. Esc hides the sheet, a click on the tray icon shows it again.
xdotool windowfocus --sync "$W" key Escape
wait_for 5 hidden || fail "Esc did not hide the sheet"
tray_icon_centre() {
  local t
  for t in $(xdotool search --class trayer); do
    xwininfo -children -id "$t" | awk '/^ +0x/ { split($(NF-1), g, "[x+]"); split($NF, a, "+"); if (g[1] > 4) { print a[2] + int(g[1]/2), a[3] + int(g[2]/2); exit } }'
  done
}
read -r TX TY < <(tray_icon_centre)
[ -n "${TX:-}" ] || fail "no icon in the tray"
echo "tray icon at $TX,$TY"
xdotool mousemove "$TX" "$TY" sleep 0.3 click 1
wait_for 5 mapped || fail "a click on the tray icon did not show the sheet"
xdotool windowfocus --sync "$W" key Escape
wait_for 5 hidden || fail "Esc did not hide the sheet again"

# A second start brings the running sheet back, shows its message about the
# tray icon and ends; the first keeps running.
"$LUMORA" >"$WORK/second.log" 2>&1 &
SECOND=$!
PIDS+=($SECOND)
wait_for 10 mapped || fail "a second start did not show the running sheet"
message_box() { xdotool search --onlyvisible --name '^Lumora$' | grep -v -x "$W" | head -n1; }
wait_for 10 message_box || fail "the second start showed no message"
xdotool windowfocus --sync "$(message_box)" key Return
wait_for 10 bash -c "! kill -0 $SECOND 2>/dev/null" || fail "the second start did not end"
kill -0 "$LUMORA_PID" || fail "the first instance ended"
xdotool windowfocus --sync "$W" key Escape
wait_for 5 hidden || fail "Esc did not hide the sheet after the second start"

# 5. CLOSE_LUMORA ends the program, 6. and the previous wallpaper is back.
python3 - <<PY
import os, socket
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0LUMORAMTX-%d" % os.getuid())
s.sendall(b"CLOSE_LUMORA\n")
s.close()
PY
wait_for 15 bash -c "! kill -0 $LUMORA_PID 2>/dev/null" || fail "CLOSE_LUMORA did not end the program"
STATUS=0; wait "$LUMORA_PID" || STATUS=$?
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
wait_for 5 bash -c "$(declare -f root_pixel near colour_of); CONVERT=$CONVERT; near \"\$(root_pixel 500 500)\" \"$BEFORE\" 4" \
  || fail "the previous wallpaper is not back: $(root_pixel 500 500)"

# SIGTERM ends the program the same way.
"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
wait_for 20 sheet_window || fail "the sheet did not appear again"
W=$(sheet_window)
xdotool mousemove $((WX + 62)) $((WY + 294)) sleep 0.3 click 1
sleep 0.5
xdotool windowfocus "$W" key alt+a
wait_for 10 check_root || fail "second run: the picture was not applied"
kill -TERM "$LUMORA_PID"
wait_for 15 bash -c "! kill -0 $LUMORA_PID 2>/dev/null" || fail "SIGTERM did not end the program"
STATUS=0; wait "$LUMORA_PID" || STATUS=$?
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after SIGTERM"
near "$(root_pixel 500 500)" "$BEFORE" 4 || fail "SIGTERM: the previous wallpaper is not back: $(root_pixel 500 500)"
echo "PASS"

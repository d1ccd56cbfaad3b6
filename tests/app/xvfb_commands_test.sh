#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The shell commands against the real program on a private X display:
# without a running instance each exits 1; a command from another
# user is refused; --next changes the root window's pixels, also when the
# download folder is empty, and exits 2 when no folder has a picture; a second start
# without a tray shows the running sheet and ends without a message; --show
# brings the hidden sheet back where a tray exists; --quit ends the program
# with the previous wallpaper back.
# Usage: xvfb_commands_test.sh <lumora binary>
set -euo pipefail
LUMORA=$1
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
lumora_pictures
# As for a new user: the pictures in ~/Pictures and the download folder
# inside it still empty, so a draw of that folder must give way to the next.
rm -f "$HOME/Pictures/lumora/"*.png
lumora_start_xvfb
lumora_before_wallpaper

# 1. Nobody runs: 1, without waiting for an answer. How long a start takes
# is the machine's business; only a wait that never ends is the program's.
for command in --next --quit --show; do
  code=0; timeout 60 "$LUMORA" "$command" 2>"$WORK/client.err" || code=$?
  [ "$code" -ne 124 ] || fail "$command without an instance waited for an answer"
  [ "$code" -eq 1 ] || fail "$command without an instance: exit $code, expected 1"
  grep -q 'not running' "$WORK/client.err" || fail "$command: no message on stderr"
done

# 2. No tray: the sheet shows at start.
"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
wait_for 20 sheet_window || fail "the sheet did not appear"
W=$(sheet_window)
grep -q 'No system tray' "$TRACE_LOG" || fail "expected a start without a tray"

# 3. Another user's command is cut off without an answer and does nothing.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  ANSWER=$(setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - "$(id -u)" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(5)
s.connect("\0LUMORAMTX-" + sys.argv[1])
try:
    s.sendall(b"NEXT_LUMORA\n")
    print(repr(s.recv(64)))
except OSError as e:
    print("cut off:", e)
PY
  )
  echo "foreign client got: $ANSWER"
  case "$ANSWER" in *OK*) fail "a client of another user was answered: $ANSWER" ;; esac
  sleep 1
  root_shows_before || fail "a command of another user changed the wallpaper"
else
  echo "SKIP: the foreign-user case needs root and setpriv"
fi

# 4. --next changes the wallpaper now, as the timer would.
code=0; "$LUMORA" --next || code=$?
[ "$code" -eq 0 ] || fail "--next: exit $code"
wait_for 10 root_shows_picture || fail "--next: root pixel $(root_pixel 800 600), expected $PICTURE_COLOUR"
# Again and again: whichever folder is drawn, a picture is shown.
for i in 1 2 3 4; do
  code=0; "$LUMORA" --next || code=$?
  [ "$code" -eq 0 ] || fail "--next number $((i + 1)): exit $code"
done
# No picture anywhere: 2, and the user is told why.
mkdir -p "$WORK/away"
mv "$HOME/Pictures/"*.png "$WORK/away/"
code=0; "$LUMORA" --next 2>"$WORK/client.err" || code=$?
[ "$code" -eq 2 ] || fail "--next without pictures: exit $code, expected 2"
grep -q 'no picture' "$WORK/client.err" || fail "--next without pictures: no message on stderr"
mv "$WORK/away/"*.png "$HOME/Pictures/"

# 5. A second start without a tray shows no message about a tray icon and
#    ends by itself; the first keeps running.
code=0; timeout 15 "$LUMORA" >"$WORK/second.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code (a message box waiting?)"
window_mapped "$W" || fail "the sheet is not on the screen after a second start"
kill -0 "$LUMORA_PID" || fail "the first instance ended"

# 6. --quit ends the program; on return it is gone and the wallpaper is back.
code=0; "$LUMORA" --quit || code=$?
[ "$code" -eq 0 ] || fail "--quit: exit $code"
process_gone "$LUMORA_PID" || wait_for 2 process_gone "$LUMORA_PID" || fail "--quit returned before the program ended"
STATUS=0; wait "$LUMORA_PID" || STATUS=$?
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after --quit"
root_shows_before || fail "--quit: the previous wallpaper is not back: $(root_pixel 500 500)"

# 7. With a tray: Esc hides the sheet, --show brings it back.
trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  --transparent false >"$WORK/trayer.err" 2>&1 &
PIDS+=($!)
wait_for 10 xdotool search --class trayer || fail "trayer did not start"
"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
wait_for 20 sheet_window || fail "the sheet did not appear with a tray"
W=$(sheet_window)
xdotool windowfocus --sync "$W" key Escape
wait_for 5 window_hidden "$W" || fail "Esc did not hide the sheet"
# A start in the tray (autostart) finding one running leaves it as it is.
code=0; timeout 15 "$LUMORA" --minimized >"$WORK/second.log" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "a second start with --minimized ended with $code"
window_hidden "$W" || fail "a second start with --minimized showed the sheet"
code=0; "$LUMORA" --show || code=$?
[ "$code" -eq 0 ] || fail "--show: exit $code"
wait_for 5 window_mapped "$W" || fail "--show did not show the sheet"
code=0; "$LUMORA" --quit || code=$?
[ "$code" -eq 0 ] || fail "--quit with a tray: exit $code"
wait_for 5 process_gone "$LUMORA_PID" || fail "--quit did not end the program"
[ ! -e "$XDG_CONFIG_HOME/autostart" ] || fail "something was written to the autostart folder"
echo "PASS"

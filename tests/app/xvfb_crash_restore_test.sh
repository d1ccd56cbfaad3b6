#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program, killed with SIGKILL after it has set a picture, must still
# give the user's own wallpaper back: started again and ended cleanly, it puts
# back what the first start saved, not the picture the killed run left on
# screen. At that second start it also removes the temporary files of
# interrupted settings saves, and nothing else.
# Usage: xvfb_crash_restore_test.sh <lumora binary> x11|gsettings|gsettings-screens
#   x11: the X11 root-window backend; the user's wallpaper is a root pixmap.
#   gsettings: the GNOME backend over GSettings' keyfile backend.
#   gsettings-screens: the same with two monitors and "A picture for each
#     screen": the killed run left a spanned canvas, and the user's own
#     picture-options comes back with the pictures.
set -euo pipefail

LUMORA=$1
MODE=$2
# A private home (no tray, no bus, no peers), Xvfb, pixels and deadlines as
# the other real-program tests.
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
unset GSETTINGS_BACKEND
SETTINGS=$XDG_DATA_HOME/lumora

# Whatever folder and file the changer draws, it shows this picture.
"$CONVERT" -size 800x600 xc:'#c03030' "$WORK/red.png"
for f in "$HOME/Pictures/red.png" "$HOME/Pictures/red2.png" \
         "$HOME/Pictures/lumora/red.png" "$HOME/Pictures/lumora/red2.png"; do
  cp "$WORK/red.png" "$f"
done

lumora_start_xvfb
USERS_PIXEL=58,107,53 # '#3a6b35'
LUMORAS_PIXEL=192,48,48

# The user's own wallpaper, and how to tell whose wallpaper shows.
case $MODE in
  x11)
    RECORD=$SETTINGS/saved-wallpaper-x11-root
    "$CONVERT" -size 64x64 xc:'#3a6b35' "$WORK/users.png"
    xwallpaper --zoom "$WORK/users.png"
    users_shows() { near "$(root_pixel 900 700)" "$USERS_PIXEL" 4; }
    lumoras_shows() { near "$(root_pixel 900 700)" "$LUMORAS_PIXEL" 12; }
    ;;
  gsettings | gsettings-screens)
    RECORD=$SETTINGS/saved-wallpaper-gnome
    export XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile
    KEYS=org.gnome.desktop.background
    gsettings set $KEYS picture-uri "file://$WORK/users.png"
    gsettings set $KEYS picture-uri-dark "file://$WORK/users-dark.png"
    gsettings set $KEYS picture-options scaled
    users_shows() {
      [ "$(gsettings get $KEYS picture-uri)" = "'file://$WORK/users.png'" ] &&
        [ "$(gsettings get $KEYS picture-uri-dark)" = "'file://$WORK/users-dark.png'" ] &&
        [ "$(gsettings get $KEYS picture-options)" = "'scaled'" ]
    }
    lumoras_shows() { gsettings get $KEYS picture-uri | grep -q "/Pictures/lumora/.wallpaper-"; }
    if [ "$MODE" = gsettings-screens ]; then
      xrandr --setmonitor '*LEFT' 512/130x768/195+0+0 screen >/dev/null
      xrandr --setmonitor RIGHT 512/130x768/195+512+0 none >/dev/null
      printf '[Screens]\nmode=1\n' >"$SETTINGS/lumora.ini"
      lumoras_shows() {
        gsettings get $KEYS picture-uri | grep -q "/Pictures/lumora/.wallpaper-layout-" &&
          [ "$(gsettings get $KEYS picture-uri-dark)" = "$(gsettings get $KEYS picture-uri)" ] &&
          [ "$(gsettings get $KEYS picture-options)" = "'spanned'" ]
      }
    fi
    ;;
  *) fail "unknown mode" ;;
esac
users_shows || fail "could not set the user's wallpaper"

sheet_window() { xdotool search --onlyvisible --name '^Lumora$' | head -n1; }
start_lumora() {
  "$LUMORA" >"$WORK/lumora.log" 2>&1 &
  LUMORA_PID=$!
  PIDS+=($LUMORA_PID)
  wait_for 20 sheet_window || fail "the sheet did not appear"
}

# 1. Lumora starts, shows a picture (Next) and applies it (Alt+A). The places
# hold for Debian's DejaVu Sans at 96 dpi, the sheet at the top left.
start_lumora
W=$(sheet_window)
read -r WX WY < <(xwininfo -id "$W" | awk '/Absolute upper-left X/{x=$NF}/Absolute upper-left Y/{y=$NF}END{print x, y}')
sleep 1
xdotool mousemove $((WX + 62)) $((WY + 294)) sleep 0.3 click 1
sleep 0.5
xdotool windowfocus "$W" key alt+a
wait_for 10 lumoras_shows || fail "Lumora's picture did not show"
test -f "$RECORD" || fail "no record of the user's wallpaper while Lumora runs"
cp "$RECORD" "$WORK/record-before"

# 2. Killed: nothing is put back, and the record stays.
kill -9 "$LUMORA_PID"
wait "$LUMORA_PID" 2>/dev/null || true
lumoras_shows || fail "the killed run's picture should still show"
cmp -s "$RECORD" "$WORK/record-before" || fail "the record changed"

# Leftovers of settings saves killed before their rename, and files that only
# look like them.
OURS=(settings.00c.AbC123 settings.00c.x9Y8z7)
THEIRS=(settings.00c.AbC12 settings.00c.AbC1234 settings.00c.bak notes.AbC123)
for f in "${OURS[@]}" "${THEIRS[@]}"; do echo "half a save" >"$SETTINGS/$f"; done
mkdir "$SETTINGS/settings.00c.Dir123"

# 3. Started again: it keeps the record rather than saving what shows now.
start_lumora
cmp -s "$RECORD" "$WORK/record-before" || fail "the second start replaced the record"
if [ "$MODE" = x11 ]; then
  SAVED_PNG=$(tail -n +2 "$RECORD")
  "$CONVERT" "$SAVED_PNG" -format '%[fx:int(255*p{10,10}.r)],%[fx:int(255*p{10,10}.g)],%[fx:int(255*p{10,10}.b)]' info: \
    | { read -r p; near "$p" "$USERS_PIXEL" 4; } || fail "the saved background is not the user's"
fi
for f in "${OURS[@]}"; do [ ! -e "$SETTINGS/$f" ] || fail "leftover $f was not removed"; done
for f in "${THEIRS[@]}" settings.00c.Dir123; do [ -e "$SETTINGS/$f" ] || fail "$f is not ours and must stay"; done

# 4. Quit cleanly: the user's own wallpaper is back and the record is gone.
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
users_shows || fail "the user's wallpaper is not back"
[ ! -e "$RECORD" ] || fail "the record stayed after a clean restore"
if [ "$MODE" = x11 ]; then
  [ ! -e "$SAVED_PNG" ] || fail "the saved background stayed after a clean restore"
fi
echo "PASS ($MODE)"

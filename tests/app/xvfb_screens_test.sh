#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "A picture for each screen" on the X11 root: one X screen split into a
# landscape monitor (primary) and a portrait one with `xrandr --setmonitor`,
# beside a gap. Each monitor's region of the root shows its own picture, the
# portrait one a portrait picture, the gap is black; --next changes both;
# after `xrandr --delmonitor` the next change is a layout of one; --quit puts
# the user's root back. Monitors that change while it runs are composed again.
# Usage: xvfb_screens_test.sh <lumora binary>
set -euo pipefail
LUMORA=$1
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home

# Every picture its own colour: landscape ones reddish/blueish, portrait ones
# greenish/yellowish, two of each shape in each image source.
LANDSCAPE=('#c01010' '#1010c0' '#c06010' '#6010c0')
PORTRAIT=('#10c010' '#c0c010' '#10c0c0' '#80c040')
i=0
for c in "${LANDSCAPE[@]}"; do
  dir=$HOME/Pictures; [ $((i % 2)) -eq 0 ] || dir=$HOME/Pictures/lumora
  "$CONVERT" -size 320x180 xc:"$c" "$dir/land$i.png"; i=$((i + 1))
done
i=0
for c in "${PORTRAIT[@]}"; do
  dir=$HOME/Pictures; [ $((i % 2)) -eq 0 ] || dir=$HOME/Pictures/lumora
  "$CONVERT" -size 180x320 xc:"$c" "$dir/port$i.png"; i=$((i + 1))
done
printf '[Screens]\nmode=1\n' >"$XDG_DATA_HOME/lumora/lumora.ini"

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.err" &
PIDS+=($!)
wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$WORK/display")
# Landscape 800x450 at the top left (primary), portrait 450x800 to its right;
# below the landscape one lies a gap that no monitor shows.
xrandr --setmonitor '*LAND' 800/200x450/113+0+0 screen
xrandr --setmonitor PORT 450/113x800/200+800+0 none
lumora_before_wallpaper

one_of() { # "r,g,b" colour...: the colour among the given ones, or nothing
  local pixel=$1 c; shift
  for c in "$@"; do
    if near "$pixel" "$(colour_of "$c")" 6; then echo "$c"; return 0; fi
  done
  return 1
}
land_colour() { one_of "$(root_pixel 400 225)" "${LANDSCAPE[@]}"; }
port_colour() { one_of "$(root_pixel 1025 400)" "${PORTRAIT[@]}"; }
# Each region is its picture to the pixel: the corners too.
regions_exact() {
  local l p
  l=$(land_colour) && p=$(port_colour) || return 1
  near "$(root_pixel 0 0)" "$(colour_of "$l")" 6 && near "$(root_pixel 799 449)" "$(colour_of "$l")" 6 \
    && near "$(root_pixel 800 0)" "$(colour_of "$p")" 6 && near "$(root_pixel 1249 799)" "$(colour_of "$p")" 6 \
    && near "$(root_pixel 400 700)" "0,0,0" 2 && near "$(root_pixel 1300 400)" "0,0,0" 2
}

"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
wait_for 20 sheet_window || fail "the sheet did not appear"
# The sheet would hide the root's pixels: off to the bottom right corner,
# where no monitor is.
xdotool windowmove "$(sheet_window)" 1300 850

code=0; "$LUMORA" --next || code=$?
[ "$code" -eq 0 ] || fail "--next: exit $code"
wait_for 10 regions_exact || fail "first change: landscape $(root_pixel 400 225), portrait $(root_pixel 1025 400), gap $(root_pixel 400 700)"
L1=$(land_colour); P1=$(port_colour)
echo "first change: landscape monitor $L1, portrait monitor $P1"
BITMAP_FOLDER=$(dirname "$(find "$HOME" -name wallpaper-1.bmp | head -n1)")
[ -f "$BITMAP_FOLDER/wallpaper-1.bmp" ] && [ -f "$BITMAP_FOLDER/wallpaper-2.bmp" ] || fail "no bitmap per monitor"
[ "$(identify -format %wx%h "$BITMAP_FOLDER/wallpaper-2.bmp")" = 450x800 ] || fail "the portrait bitmap is not the monitor's size"

changed_both() { regions_exact && [ "$(land_colour)" != "$L1" ] && [ "$(port_colour)" != "$P1" ]; }
code=0; "$LUMORA" --next || code=$?
[ "$code" -eq 0 ] || fail "second --next: exit $code"
wait_for 10 changed_both || fail "--next did not change both monitors: $(root_pixel 400 225) $(root_pixel 1025 400)"
echo "second change: landscape monitor $(land_colour), portrait monitor $(port_colour)"

one_picture() {
  local c
  c=$(one_of "$(root_pixel 400 225)" "${LANDSCAPE[@]}" "${PORTRAIT[@]}") || return 1
  near "$(root_pixel 1025 400)" "$(colour_of "$c")" 6 && near "$(root_pixel 400 700)" "$(colour_of "$c")" 6
}
# The monitors change while Lumora runs: the same pictures are composed for
# the new layout at once, without a change. The portrait monitor moves down
# by 100 pixels.
# `xrandr --setmonitor` alone sends no event; an output switched off and on,
# as a cable pulled and put back does, sends RandR's screen-change events.
replug() {
  xrandr --output screen --off >/dev/null 2>&1 || true
  xrandr --output screen --auto
}
L2=$(land_colour); P2=$(port_colour)
xrandr --delmonitor PORT
xrandr --setmonitor PORT 450/113x800/200+800+100 none
replug
moved() {
  near "$(root_pixel 1025 50)" "0,0,0" 2 && near "$(root_pixel 1025 850)" "$(colour_of "$P2")" 6 \
    && near "$(root_pixel 400 225)" "$(colour_of "$L2")" 6
}
wait_for 10 moved || fail "the layout change was not composed again: $(root_pixel 1025 50) $(root_pixel 1025 850)"

# The portrait monitor goes away: a layout of one, one picture over the screen.
xrandr --delmonitor PORT
replug
wait_for 10 one_picture || fail "after --delmonitor: $(root_pixel 400 225) $(root_pixel 1025 400) $(root_pixel 400 700)"
# With one screen --next takes the next picture of one folder, as it always
# did, and a folder whose pictures were all shown begins a new cycle without
# a change; the next --next changes then.
shown_one=no
for attempt in 1 2 3; do
  code=0; "$LUMORA" --next || code=$?
  [ "$code" -eq 0 ] || fail "--next after --delmonitor: exit $code"
  if wait_for 5 one_picture; then shown_one=yes; break; fi
done
[ $shown_one = yes ] || fail "after --delmonitor: $(root_pixel 400 225) $(root_pixel 1025 400) $(root_pixel 400 700)"
kill -0 "$LUMORA_PID" || fail "the changer ended when a monitor went away"

code=0; "$LUMORA" --quit || code=$?
[ "$code" -eq 0 ] || fail "--quit: exit $code"
wait_for 10 process_gone "$LUMORA_PID" || fail "--quit did not end the program"
STATUS=0; wait "$LUMORA_PID" || STATUS=$?
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS after --quit"
root_shows_before || fail "--quit: the user's root is not back: $(root_pixel 500 500)"
echo "PASS"

# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts that run the real program on a private X display:
# a private home, Xvfb, root-window pixels, waiting with deadlines.
# Source it, then call lumora_private_home and lumora_start_xvfb.

LUMORA_SCRIPT_ARGS=("$@")
source "$(dirname "${BASH_SOURCE[0]}")/own_netns.sh"

CONVERT=/usr/bin/convert # /usr/local/bin/convert may be a stand-in
WORK=$(mktemp -d /tmp/lumora-test.XXXXXX)
PIDS=()
EXTRA_CLEANUP=${EXTRA_CLEANUP:-}
lumora_cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$EXTRA_CLEANUP" ]; then $EXTRA_CLEANUP || true; fi
  rm -rf "$WORK"
}
trap lumora_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$WORK"/*.log ${TRACE_LOG:+"$TRACE_LOG"}; do
    [ -s "$f" ] && sed "s|^|  $(basename "$f" .log): |" "$f" >&2
  done
  exit 1
}

# wait_for SECONDS COMMAND...: retries the command until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# A private home, so nothing touches the real one; no session bus, no peers,
# no GWebCache or UDP host cache and no way out should the node find one.
lumora_private_home() {
  export HOME=$WORK/home
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  export XDG_CACHE_HOME=$HOME/.cache XDG_RUNTIME_DIR=$WORK/run
  # The program's traces; its stderr holds only warnings and errors.
  TRACE_LOG=$XDG_DATA_HOME/lumora/lumora.log
  mkdir -p "$HOME/Pictures/lumora" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/lumora"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset XDG_CURRENT_DESKTOP WAYLAND_DISPLAY SWAYSOCK DESKTOP_SESSION
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  # Nor the machine's system bus (logind, UPower).
  export DBUS_SYSTEM_BUS_ADDRESS=disabled:
  export QT_QPA_PLATFORM=xcb
  : >"$XDG_DATA_HOME/lumora/cache"
  if [ "${1:-}" != keep-gwebcaches ]; then
    : >"$XDG_DATA_HOME/lumora/gwebcaches.txt"
    : >"$XDG_DATA_HOME/lumora/uhcs.txt"
  fi
  export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9
  export HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY=
}

# Two copies of one picture in each image source, so that whatever folder and
# file the changer draws, the wallpaper looks the same. The screen point
# (800, 600) falls on the hills (PICTURE_COLOUR) once it covers 1024 x 768.
PICTURE_COLOUR='#2c4a3e'
lumora_pictures() {
  local pic=$WORK/sunset.png f
  "$CONVERT" -size 1600x1000 gradient:'#16324f'-'#f2a65a' \
    -fill '#ffd27f' -draw 'circle 1150,560 1150,500' \
    -fill '#2c4a3e' -draw 'polygon 0,1000 0,720 380,520 760,760 1100,600 1600,800 1600,1000' "$pic"
  for f in "$HOME/Pictures/sunset.png" "$HOME/Pictures/sunset2.png" \
           "$HOME/Pictures/lumora/sunset.png" "$HOME/Pictures/lumora/sunset2.png"; do
    cp "$pic" "$f"
  done
}

# -noreset keeps the root pixmap when the last client leaves.
lumora_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.err" &
  PIDS+=($!)
  wait_for 10 test -s "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$WORK/display")
}

root_pixel() { # x y -> "r,g,b"
  xwd -root -silent | "$CONVERT" xwd:- -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:
}
colour_of() { "$CONVERT" xc:"$1" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }
near() { # "r,g,b" "r,g,b" tolerance
  local IFS=,; read -r a1 a2 a3 <<<"$1"; read -r b1 b2 b3 <<<"$2"
  local d
  for d in $((a1 - b1)) $((a2 - b2)) $((a3 - b3)); do
    [ "${d#-}" -le "$3" ] || return 1
  done
}
# The user's wallpaper before Lumora starts: a plain colour, BEFORE_COLOUR.
lumora_before_wallpaper() {
  "$CONVERT" -size 64x64 xc:'#3a6b35' "$WORK/before.png"
  xwallpaper --zoom "$WORK/before.png"
  BEFORE_COLOUR=$(colour_of '#3a6b35')
  near "$(root_pixel 500 500)" "$BEFORE_COLOUR" 4 || fail "could not set the starting wallpaper"
}
root_shows_picture() { near "$(root_pixel 800 600)" "$(colour_of "$PICTURE_COLOUR")" 12; }
root_shows_before() { near "$(root_pixel 500 500)" "$BEFORE_COLOUR" 4; }
sheet_window() { xdotool search --onlyvisible --name '^Lumora$' | head -n1; }
window_mapped() { xwininfo -id "$1" | grep -q 'IsViewable'; }
window_hidden() { xwininfo -id "$1" | grep -q 'IsUnMapped'; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, installs it on this machine with apt-get, runs
# the installed /usr/bin/lumora on a private X display and removes the
# package again, also when a step fails. The installed program must find its
# skins, its help page and the GWebCache list next to its real executable in
# /usr/lib/lumora, and set a wallpaper. The package must name libcurl and
# libcrypto, which the binary opens only when first needed.
# Needs root (or sudo) and is meant for CI machines; it refuses to run where
# lumora is already installed.
# Usage: tests/package/installed_package_test.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

if dpkg-query -W -f='${Status}' lumora 2>/dev/null | grep -q 'install ok installed'; then
  echo "lumora is installed on this machine already; not touching it." >&2
  exit 1
fi

remove_package() {
  if dpkg-query -W -f='${Status}' lumora 2>/dev/null | grep -q 'installed'; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq lumora >/dev/null 2>&1 || $SUDO dpkg --purge lumora || true
  fi
}
EXTRA_CLEANUP=remove_package
source "$ROOT/tests/app/xvfb_lib.sh"

echo "== Building the package"
bash "$ROOT/scripts/package"
DEB=$(ls "$ROOT"/lumora_*_"$(dpkg --print-architecture)".deb)

echo "== Installing $DEB"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$DEB" >"$WORK/apt.log" 2>&1 || fail "apt-get install"
[ "$(readlink -f /usr/bin/lumora)" = /usr/lib/lumora/lumora ] || fail "/usr/bin/lumora does not lead to /usr/lib/lumora/lumora"
/usr/bin/lumora --version
# libcurl and libcrypto are opened when first needed: the binary does not
# name them, so the package must.
DEPENDS=$(dpkg-query -W -f='${Depends}' lumora)
for dep in 'libcurl4 (>= 7.85.0)' 'libssl3 (>= 3.0.0)'; do
  [[ ", $DEPENDS," == *", $dep,"* ]] || fail "Depends lacks $dep: $DEPENDS"
done
if readelf -d /usr/lib/lumora/lumora | grep -E 'NEEDED.*\[(libcurl|libcrypto|libssl)\.'; then
  fail "the program is linked with libcurl or libcrypto again"
fi

echo "== Running /usr/bin/lumora"
# The user has no GWebCache list of their own: the installed one must be found.
lumora_private_home keep-gwebcaches
# GWebCaches stand behind the UDP host caches: with none of those, one is
# asked at once.
: >"$XDG_DATA_HOME/lumora/uhcs.txt"
# Host caches are asked only where there is a way out. In the test's own
# network namespace, a default route into a tun device that nobody reads
# is one, and whatever takes it goes nowhere.
if [ -n "${LUMORA_TEST_NETNS:-}" ] && ! grep -q '^[^[:space:]]*[[:space:]]00000000[[:space:]]' /proc/net/route; then
  ip tuntap add lumora-nowhere mode tun && ip link set lumora-nowhere up \
    && ip route add default dev lumora-nowhere || fail "no default route could be made in the test's namespace"
fi
lumora_pictures
# Help pages open through xdg-open; this one writes down what it was given.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened"\n' "$WORK" >"$WORK/bin/xdg-open"
chmod +x "$WORK/bin/xdg-open"
export PATH=$WORK/bin:$PATH
lumora_start_xvfb
lumora_before_wallpaper

/usr/bin/lumora >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
wait_for 20 sheet_window || fail "the sheet did not appear"
W=$(sheet_window)
sleep 2
# Skins: a missing logo would have shown a second window, "lumora.png not found".
[ "$(xdotool search --onlyvisible --name '^Lumora$' | wc -l)" -eq 1 ] || fail "a message box came up: a skin was not found"
xwd -id "$W" -silent | "$CONVERT" xwd:- "$WORK/installed-sheet.png"

# The GWebCache list: with no peer known, the node asks a cache from the list
# and writes down when it did.
STATE=$XDG_DATA_HOME/lumora/gwebcache.state
wait_for 20 grep -q '^last [1-9]' "$STATE" || fail "no GWebCache from the installed list was asked"

# The help page, through the Help button at the right end of the button row.
read -r WX WY WW WH < <(xwininfo -id "$W" | awk '/Absolute upper-left X/{x=$NF}/Absolute upper-left Y/{y=$NF}/Width:/{w=$NF}/Height:/{h=$NF}END{print x, y, w, h}')
xdotool mousemove $((WX + WW - 7 - 41)) $((WY + WH - 7 - 13)) sleep 0.3 click 1
wait_for 10 test -s "$WORK/opened" || fail "Help opened nothing"
grep -qE '^file:///usr/lib/lumora/help/help\.htm(#[a-z-]+)?$' "$WORK/opened" || fail "Help opened $(cat "$WORK/opened")"

# A wallpaper, then the old one back on --quit.
/usr/bin/lumora --next || fail "--next: exit $?"
wait_for 10 root_shows_picture || fail "no wallpaper set: root pixel $(root_pixel 800 600)"
/usr/bin/lumora --quit || fail "--quit: exit $?"
wait_for 5 process_gone "$LUMORA_PID" || fail "--quit did not end the program"
root_shows_before || fail "the previous wallpaper is not back"

echo "== Removing the package"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq lumora >"$WORK/apt.log" 2>&1 || fail "apt-get purge"
[ ! -e /usr/bin/lumora ] && [ ! -e /usr/lib/lumora ] || fail "files left after removal"
echo "PASS: package built, installed, run and removed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` into a temporary prefix, checked file by file, with the
# desktop validators run on what it installed.
# Usage: install_tree_test.sh <build dir>
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d /tmp/lumora-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
P=$WORK/prefix
cmake --install "$BUILD" --prefix "$P" >"$WORK/install.log" || { cat "$WORK/install.log"; fail "cmake --install"; }
ID=org.lumora.Lumora

# The program's own folder.
L=$P/lib/lumora
[ -x "$L/lumora" ] && [ ! -L "$L/lumora" ] || fail "no executable $L/lumora"
[ "$(readlink "$L/lumora.scr")" = lumora ] || fail "lumora.scr is not a link to lumora"
# The helper that keeps the wallpaper on a Wayland compositor's background layer.
[ -x "$L/lumora-wallpaper-layer" ] || fail "no helper $L/lumora-wallpaper-layer"
# xsecurelock's saver module, which finds lumora.scr beside itself.
[ -x "$L/saver_lumora" ] && grep -q -- 'lumora.scr" --root' "$L/saver_lumora" || fail "no xsecurelock starter $L/saver_lumora"
for f in lumora.png back.png wait.png help/help.htm gwebcaches.txt uhcs.txt; do
  [ -f "$L/$f" ] || fail "missing $L/$f"
done
[ "$(readlink -f "$P/bin/lumora")" = "$(readlink -f "$L/lumora")" ] || fail "bin/lumora does not lead to lib/lumora/lumora"
# Started through the link, the program finds itself in lib/lumora.
"$P/bin/lumora" --version | grep -q '^Lumora ' || fail "the installed program does not run"

# Desktop integration.
D=$P/share/applications/$ID.desktop
[ -f "$D" ] || fail "no launcher $D"
for key in Name GenericName Comment Icon Exec Categories Keywords StartupNotify Actions; do
  grep -q "^$key=" "$D" || fail "the launcher has no $key"
done
grep -q '^Exec=lumora --next$' "$D" || fail "no Next wallpaper action"
desktop-file-validate "$D" || fail "desktop-file-validate"
for size in 16 32 48 64 128 256; do
  icon=$P/share/icons/hicolor/${size}x$size/apps/$ID.png
  [ -f "$icon" ] || fail "no icon $icon"
  [ "$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$icon")" = "${size}x$size" ] \
    || fail "$icon is not ${size}x$size"
done
grep -q '<svg' "$P/share/icons/hicolor/scalable/apps/$ID.svg" || fail "no scalable icon"
M=$P/share/metainfo/$ID.metainfo.xml
[ -f "$M" ] || fail "no metainfo $M"
grep -q '<screenshot type="default">' "$M" || fail "no screenshot in the metainfo"
grep -q '<release version=' "$M" || fail "no release in the metainfo"
appstreamcli validate --no-net "$M" || fail "appstreamcli validate"
MAN=$P/share/man/man1/lumora.1
[ -f "$MAN" ] || fail "no man page"
for option in --next --quit --show --autostart --minimized --help --version /s /p; do
  grep -q -- "$(sed 's/-/\\\\-/g' <<<"$option")" "$MAN" || fail "the man page does not mention $option"
done
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$MAN" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
echo "PASS"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The options that need no display: --help and -h, --version, a typo, and
# the autostart entry switched on, on again, off and off again, in a private
# config folder.
# Usage: autostart_test.sh <lumora binary> <version>
set -euo pipefail
LUMORA=$1
WORK=$(mktemp -d /tmp/lumora-autostart.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
unset DISPLAY WAYLAND_DISPLAY
ENTRY=$XDG_CONFIG_HOME/autostart/org.lumora.Lumora.desktop

"$LUMORA" --help >"$WORK/help" || fail "--help: exit $?"
grep -q -- '--autostart on|off' "$WORK/help" && grep -q -- '--next' "$WORK/help" || fail "--help says too little"
"$LUMORA" -h >"$WORK/h" || fail "-h: exit $?"
cmp -s "$WORK/help" "$WORK/h" || fail "-h is not --help"
# The release and the number the window shows.
case "$("$LUMORA" --version)" in
  "Lumora $2 (alpha "[0-9]*.[0-9]*.[0-9]*")") ;;
  *) fail "--version: $("$LUMORA" --version)" ;;
esac
# A typo neither starts the program nor looks like success: the usage goes
# to stderr, nothing to stdout.
for typo in --nxt -x; do
  code=0; "$LUMORA" "$typo" >"$WORK/out" 2>"$WORK/err" || code=$?
  [ "$code" -eq 2 ] || fail "$typo: exit $code"
  [ ! -s "$WORK/out" ] || fail "$typo wrote to stdout: $(cat "$WORK/out")"
  grep -q -- "$typo" "$WORK/err" && grep -q '^Usage: lumora' "$WORK/err" || fail "$typo: $(cat "$WORK/err")"
done

code=0; "$LUMORA" --autostart maybe 2>/dev/null || code=$?
[ "$code" -eq 2 ] || fail "--autostart maybe: exit $code"
[ ! -e "$XDG_CONFIG_HOME/autostart" ] || fail "a wrong call wrote to the autostart folder"

"$LUMORA" --autostart on >/dev/null || fail "--autostart on failed"
[ -f "$ENTRY" ] || fail "no entry at $ENTRY"
desktop-file-validate "$ENTRY" || fail "the entry is not valid"
grep -qx "Exec=$(readlink -f "$LUMORA") --minimized" "$ENTRY" || fail "wrong Exec: $(grep Exec "$ENTRY")"
cp "$ENTRY" "$WORK/first"
"$LUMORA" --autostart=on >/dev/null || fail "--autostart on, twice, failed"
cmp -s "$ENTRY" "$WORK/first" || fail "switching on twice changed the entry"
[ "$(ls "$XDG_CONFIG_HOME/autostart" | wc -l)" -eq 1 ] || fail "more than one entry"

"$LUMORA" --autostart off >/dev/null || fail "--autostart off failed"
[ ! -e "$ENTRY" ] || fail "the entry is still there"
"$LUMORA" --autostart off >/dev/null || fail "--autostart off, twice, failed"
echo "PASS"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program starts whatever stands where its own files should be: a
# FIFO for lumora.ini and settings.00c, a folder for the
# GWebCache list, a link to an endless device for the UDP host cache list,
# and a deleted-pictures list of many megabytes. (A host cache that cannot
# be read is reported in a message box at start; its loader and its save
# are tested on their own.) The window shows, --quit is
# answered, and each of those is left as it was (settings.00c is saved anew
# at the end, by a rename over whatever stood there).
# Usage: xvfb_hostile_files_test.sh <lumora binary>
set -euo pipefail
LUMORA=$1
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
lumora_pictures
lumora_start_xvfb
SETTINGS=$XDG_DATA_HOME/lumora

rm -f "$SETTINGS/gwebcaches.txt" "$SETTINGS/uhcs.txt"
INI=$SETTINGS/lumora.ini
mkfifo "$INI" "$SETTINGS/settings.00c"
mkdir "$SETTINGS/gwebcaches.txt"
ln -s /dev/zero "$SETTINGS/uhcs.txt"
# 30 MB of one URN over and over: read as it streams, never held whole.
python3 - "$SETTINGS/deleted-pictures" <<'PY'
import sys
line = b"urn:sha1:" + b"A" * 32 + b"\n"
with open(sys.argv[1], "wb") as f:
    f.write(line * (30 * 1024 * 1024 // len(line)))
PY

"$LUMORA" >"$WORK/lumora.log" 2>&1 &
LUMORA_PID=$!
PIDS+=($LUMORA_PID)
# A start that hangs on a FIFO never shows the window; how long a start
# takes otherwise is the machine's business.
wait_for 60 sheet_window || fail "the window did not appear"
code=0; timeout 60 "$LUMORA" --quit || code=$?
[ "$code" -eq 0 ] || fail "--quit: exit $code, expected 0"
wait_for 60 process_gone "$LUMORA_PID" || fail "Lumora did not end after --quit"

[ -p "$INI" ] || fail "lumora.ini is no longer the FIFO it was"
[ -d "$SETTINGS/gwebcaches.txt" ] || fail "the GWebCache list folder was replaced"
[ -L "$SETTINGS/uhcs.txt" ] || fail "the UDP host cache link was replaced"
echo "PASS"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program read through AT-SPI on a private X display and a private
# session bus: every focusable control of every page has a name, and the
# painted headings read as text.
# Usage: atspi_names_test.sh <lumora binary>
set -euo pipefail
LUMORA=$1
source "$(dirname "$0")/xvfb_lib.sh"
lumora_private_home
lumora_pictures
lumora_start_xvfb
export WORK
# The accessibility bus is started by the private session bus on demand.
dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/atspi_names.py" "$LUMORA" >"$WORK/atspi.log" 2>&1 \
  || { cat "$WORK/atspi.log" >&2; fail "AT-SPI check failed"; }
cat "$WORK/atspi.log"

# SPDX-License-Identifier: GPL-3.0-or-later
# The single-instance name lives in the abstract socket namespace, which is
# per network namespace: where we may (as root), run in a namespace of our
# own, so that a Lumora of the user, or of a test running beside us, is never
# taken for ours or sent our commands. No test here needs the network.
if [ "$(id -u)" -eq 0 ] && [ -z "${LUMORA_TEST_NETNS:-}" ] && command -v unshare >/dev/null \
   && unshare --net true 2>/dev/null; then
  export LUMORA_TEST_NETNS=1
  exec unshare --net -- "$0" "${LUMORA_SCRIPT_ARGS[@]}"
fi

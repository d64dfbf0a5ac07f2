#!/usr/bin/env bash
# Runs a command on a private X display with a private D-Bus session (tests/lib/x-session.sh),
# with HOME and the XDG folders in a temporary folder that is removed afterwards. The
# command's exit status is this script's.
#
#   run-under-x.sh [--keep] COMMAND [ARGS...]
#
# --keep leaves the temporary folder (screenshots, stored files) and prints its path.
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-gtk-XXXXXX")
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "run-under-x: kept $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

set +e
if [[ " $* " == *" --gtest_list_tests "* ]]; then
  # A listing of the tests (CTest's discovery at build time) needs no display; it runs in the
  # private folders all the same, because the test program writes into them as it starts.
  "$@"
else
  "$(dirname "$0")/../lib/x-session.sh" "$work" "$@"
fi
status=$?
set -e
exit $status

#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb with the openbox window manager) inside a
# private D-Bus session, with HOME and the XDG folders in a temporary folder that is removed
# afterwards. The command's exit status is this script's.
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
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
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
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY GTK_MODULES
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
# Software rendering on Xvfb: the DMA-BUF renderer shows a blank view there.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1

# Xvfb takes a free display number itself and writes it to the descriptor given.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -auth /dev/null \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "run-under-x: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

set +e
dbus-run-session -- "$@"
status=$?
set -e
exit $status

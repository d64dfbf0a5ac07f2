#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb with the openbox window manager) inside a
# private D-Bus session; the display and the window manager end with it. The command's exit
# status is this script's. Used by the GTK integration tests and the end-to-end run.
#
#   x-session.sh [--bus-log FILE] WORK_FOLDER COMMAND [ARGS...]
#
# WORK_FOLDER receives the display's and the window manager's logs. --bus-log sends what the
# session bus and the services it starts write to FILE; the command's own output stays where
# it was.
set -euo pipefail

bus_log=
if [ "${1:-}" = "--bus-log" ]; then
  bus_log=$2
  shift 2
fi
work=$1
shift

unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY GTK_MODULES
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
# Software rendering on Xvfb: the DMA-BUF renderer shows a blank view there.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1

xvfb_pid=
wm_pid=
stop_display() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wm_pid= xvfb_pid=
}
trap stop_display EXIT

# wait_for PID SECONDS COMMAND...: runs COMMAND until it succeeds, while process PID lives and
# for at most SECONDS (a loaded machine takes seconds to start a display); fails otherwise.
wait_for() {
  local pid=$1 until=$((SECONDS + $2))
  shift 2
  until "$@"; do
    kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $until ] || return 1
    sleep 0.05
  done
}
wm_ready() {
  timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Starts Xvfb and the window manager on it; fails, saying which did not start, otherwise.
# Xvfb takes a free display number itself and writes it to the descriptor given. No key repeats
# (-r): a loaded machine may hold a typed key down past the repeat delay (the test of a held
# key turns them on for itself).
start_display() {
  exec {display_fd}>"$work/display"
  Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -auth /dev/null -r \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  if ! wait_for "$xvfb_pid" 60 test -s "$work/display"; then
    echo "x-session: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  if ! wait_for "$wm_pid" 60 wm_ready; then
    echo "x-session: the window manager did not start on $DISPLAY" >&2
    cat "$work/openbox.log" >&2
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "x-session: Xvfb has ended" >&2; cat "$work/xvfb.log" >&2; }
    return 1
  fi
}
# On a machine running many displays a start now and then fails (the window manager could not
# open a display Xvfb had announced): a fresh display, twice more.
for attempt in 1 2 3; do
  start_display && break
  stop_display
  [ "$attempt" -lt 3 ] || exit 1
  echo "x-session: starting the display again" >&2
done

set +e
if [ -n "$bus_log" ]; then
  dbus-run-session -- /bin/sh -c 'exec "$@" 1>&4 2>&3' sh "$@" 3>&2 4>&1 >"$bus_log" 2>&1
else
  dbus-run-session -- "$@"
fi
status=$?
set -e
exit $status

#!/usr/bin/env bash
# Runs a command as a Wayland client of a headless compositor inside a private D-Bus session,
# with HOME and the XDG folders in a temporary folder that is removed afterwards. The
# command's exit status is this script's; 77 (skipped) where the compositor cannot run.
#
#   run-under-wayland.sh [--keep] sway|weston COMMAND [ARGS...]
#
# sway: a tiling compositor with the xdg-activation protocol and its focus rules; the command
# finds its IPC socket in SWAYSOCK (for swaymsg). sway refuses to run as root: as root it runs
# in a user namespace of its own, as an ordinary user. weston: a stacking one, whose windows
# maximise and unmaximise as on a desktop. NIMBRA_COMPOSITOR names the one in use.
#
# --keep leaves the temporary folder (the compositor's log) and prints its path.
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
compositor=${1:-}
case "$compositor" in
  sway | weston) shift ;;
  *)
    echo "usage: run-under-wayland.sh [--keep] sway|weston COMMAND [ARGS...]" >&2
    exit 2
    ;;
esac
command -v "$compositor" >/dev/null 2>&1 ||
  { echo "run-under-wayland: skipped: no $compositor" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-wayland-XXXXXX")
compositor_pid=
cleanup() {
  if [ -n "$compositor_pid" ]; then
    kill "$compositor_pid" 2>/dev/null || true
    wait "$compositor_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "run-under-wayland: kept $work" >&2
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
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS GTK_MODULES
export NO_AT_BRIDGE=1 GTK_A11Y=none WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1

if [ "$compositor" = sway ]; then
  # sway's own defaults otherwise; no Xwayland: the command is a Wayland client.
  printf 'output HEADLESS-1 resolution 1600x1000\nxwayland disable\n' >"$work/sway.conf"
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    if ! unshare --user true 2>/dev/null; then
      echo "run-under-wayland: skipped: sway does not run as root, and no user namespace" \
        "can be made" >&2
      exit 77
    fi
    as_user=(unshare --user)
  fi
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_user[@]}" sway -c "$work/sway.conf" >"$work/compositor.log" 2>&1 &
else
  weston --backend=headless-backend.so --socket=wayland-1 --width=1600 --height=1000 \
    --idle-time=0 >"$work/compositor.log" 2>&1 &
fi
compositor_pid=$!
ready() {
  [ -S "$XDG_RUNTIME_DIR/wayland-1" ] || return 1
  [ "$compositor" = weston ] || ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1
}
for _ in $(seq 200); do
  ready && break
  kill -0 "$compositor_pid" 2>/dev/null || break
  sleep 0.05
done
if ! ready; then
  echo "run-under-wayland: $compositor did not start" >&2
  cat "$work/compositor.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland NIMBRA_COMPOSITOR=$compositor
if [ "$compositor" = sway ]; then
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n1)
  export SWAYSOCK
fi

set +e
dbus-run-session -- "$@"
status=$?
set -e
exit $status

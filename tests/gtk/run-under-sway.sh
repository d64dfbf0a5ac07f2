#!/usr/bin/env bash
# Runs a command as a Wayland client of a headless sway (a real compositor with the
# xdg-activation protocol and its focus rules) inside a private D-Bus session, with HOME and
# the XDG folders in a temporary folder that is removed afterwards. The command's exit status
# is this script's; 77 (skipped) where sway cannot run.
#
#   run-under-sway.sh [--keep] COMMAND [ARGS...]
#
# The command finds the compositor's IPC socket in SWAYSOCK (for swaymsg). sway refuses to run
# as root: as root it runs in a user namespace of its own, as an ordinary user.
set -euo pipefail

keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
command -v sway >/dev/null 2>&1 || { echo "run-under-sway: skipped: no sway" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-sway-XXXXXX")
sway_pid=
cleanup() {
  [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then
    echo "run-under-sway: kept $work" >&2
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

# sway's own defaults otherwise; no Xwayland: the command is a Wayland client.
cat >"$work/sway.conf" <<'EOF'
output HEADLESS-1 resolution 1600x1000
xwayland disable
EOF
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! unshare --user true 2>/dev/null; then
    echo "run-under-sway: skipped: sway does not run as root, and no user namespace can be made" >&2
    exit 77
  fi
  as_user=(unshare --user)
fi
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/sway.conf" >"$work/sway.log" 2>&1 &
sway_pid=$!
for _ in $(seq 200); do
  ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1 && [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.05
done
socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
if [ -z "$socket" ]; then
  echo "run-under-sway: sway did not start" >&2
  cat "$work/sway.log" >&2
  exit 1
fi
export SWAYSOCK=$socket WAYLAND_DISPLAY=wayland-1 GDK_BACKEND=wayland

set +e
dbus-run-session -- "$@"
status=$?
set -e
exit $status

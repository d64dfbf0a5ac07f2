#!/usr/bin/env bash
# The whole program at idle beside WebKitGTK's MiniBrowser (bench/idle_bench.py): both load the
# same page from a plain HTTP server on 127.0.0.1, reached as the maker's primary domain (the
# only web address nimbra shows itself). That name, and the outside hosts the page scripts
# name, resolve to 127.0.0.1 in a private mount and network namespace made here (/etc/hosts
# bind-mounted over the original), with Xvfb, openbox and a private D-Bus session inside.
# Nothing outside the namespace changes and no traffic leaves it.
#
#   idle-bench.sh NIMBRA MINIBROWSER [idle_bench.py options]
#
# By default memory and the time to the load event; with --cpu the CPU time and wake-ups of
# the whole process tree over an idle minute, the window shown and then hidden.
#
# Exit status 77 (skipped) where the namespaces cannot be made.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: idle-bench.sh NIMBRA MINIBROWSER [options]" >&2; exit 2; }

if [ "${NIMBRA_IDLE_INSIDE:-}" != 1 ]; then
  ns=(unshare --mount --net --pid --fork --kill-child --mount-proc)
  # Without root, a user namespace of its own maps this user to root inside.
  [ "$(id -u)" -eq 0 ] || ns=(unshare --user --map-root-user "${ns[@]:1}")
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "idle bench: skipped: this system does not allow ${ns[*]}" >&2
    exit 77
  fi
  for f in "$1" "$2"; do
    [ -x "$f" ] || { echo "idle bench: no executable at $f" >&2; exit 1; }
  done
  exec env NIMBRA_IDLE_INSIDE=1 "${ns[@]}" -- "$0" "$(realpath "$1")" "$(realpath "$2")" \
    "${@:3}"
fi

# ---- inside the namespace -------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-idle-XXXXXX")
trap 'rm -rf "$work"' EXIT
ip link set lo up
# An address of the namespace's own besides loopback: the engine's resolver asks with
# AI_ADDRCONFIG, which answers no IPv4 address where the system has none but loopback.
ip addr add 10.213.0.2/32 dev lo
{
  echo "127.0.0.1 localhost"
  for h in nimbra.app www.nimbra.app nimbrahq.com fonts.googleapis.com; do
    echo "127.0.0.1 $h"
  done
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
# The display's socket folder of the namespace's own: an Xvfb of another namespace takes the
# same display number (it cannot see this one's process), and would take the socket too.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  NIMBRA_URL NIMBRA_DEVTOOLS
export GSETTINGS_BACKEND=memory LANG=C.UTF-8
"$here/../tests/lib/x-session.sh" --bus-log "$work/session-bus.log" "$work" /usr/bin/python3 -B "$here/idle_bench.py" \
  --nimbra "$1" --minibrowser "$2" "${@:3}"

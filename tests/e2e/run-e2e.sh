#!/usr/bin/env bash
# Runs the end-to-end checks: the real nimbra executable against a local HTTPS stand-in of the
# maker's site, inside a private mount and network namespace made here.
#
#   run-e2e.sh NIMBRA OUTPUT_FOLDER [BUILD_DIR]
#
# Inside the namespace: loopback up with one address of the namespace's own (so that the
# resolver answers IPv4 look-ups), /etc/hosts mapping the maker's domains and the outside hosts
# to that address, and the CA bundle with a throwaway test CA added, both bind-mounted over the
# originals; then Xvfb with openbox and a private D-Bus session. Nothing outside the namespace
# changes and no traffic leaves it. Screenshots, logs and the report stay in OUTPUT_FOLDER.
# With BUILD_DIR, a second session follows for a fresh user of its own (HOME, XDG_DATA_HOME,
# no user-dirs.dirs, the real gio and xdg-open): scripts/register registers that build, and the
# registered program is checked as the desktop starts it.
# Exit status 77 (skipped) where namespaces cannot be made.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: run-e2e.sh NIMBRA OUTPUT_FOLDER [BUILD_DIR]" >&2; exit 2; }
nimbra=$(realpath "$1")
out=$2
build=${3:+$(realpath "$3")}
address=10.213.0.1
hosts=(nimbra.app www.nimbra.app app.nimbra.app nimbrahq.com app.nimbrahq.com
       accounts.google.com login.microsoftonline.com challenges.cloudflare.com
       fonts.googleapis.com outside.example)

if [ "${NIMBRA_E2E_INSIDE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "e2e: skipped: making a private mount and network namespace needs root" >&2
    exit 77
  fi
  ns=(unshare --mount --net --pid --fork --kill-child --mount-proc)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "e2e: skipped: this system does not allow ${ns[*]}" >&2
    exit 77
  fi
  missing=()
  for tool in Xvfb openbox dbus-run-session xdotool xclip xprop xwininfo import openssl ip \
              pdftotext /usr/bin/python3 gio xdg-open cmake; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  /usr/bin/python3 -c 'import gi' 2>/dev/null || missing+=(python3-gi)
  if [ ${#missing[@]} -ne 0 ]; then
    echo "e2e: missing tools: ${missing[*]} (scripts/install-deps installs them)" >&2
    exit 1
  fi
  [ -x "$nimbra" ] || { echo "e2e: no executable at $nimbra" >&2; exit 1; }
  rm -rf "$out"
  mkdir -p "$out"
  out=$(realpath "$out")
  # --mount makes every mount private to the namespace (no propagation back out); the process
  # namespace ends every process of the run with it, however the run ends.
  exec env NIMBRA_E2E_INSIDE=1 "${ns[@]}" -- "$0" "$nimbra" "$out" ${build:+"$build"}
fi

# ---- inside the namespace -------------------------------------------------------------
work=$out/work
mkdir -p "$work"

ip link set lo up
ip addr add "$address/32" dev lo

# The throwaway CA and the stand-in's certificate for every host it serves.
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Nimbra end-to-end test CA" -keyout "$work/ca.key" -out "$work/ca.crt" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>"$work/openssl.log"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=nimbra.app" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>>"$work/openssl.log"
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "${san%,}" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.crt" 2>>"$work/openssl.log"

# GnuTLS (glib-networking, so WebKit's network process) reads this bundle.
bundle=$(realpath /etc/ssl/certs/ca-certificates.crt)
cat "$bundle" "$work/ca.crt" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" "$bundle"
{
  echo "127.0.0.1 localhost"
  for h in "${hosts[@]}"; do echo "$address $h"; done
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

system_path=$PATH
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY \
  NIMBRA_URL XDG_DATA_DIRS XDG_CONFIG_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION
export GSETTINGS_BACKEND=memory LANG=C.UTF-8

# A fresh user: home, XDG folders, the user folders, and the stand-in opener first on PATH.
export HOME=$out/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$out/runtime TMPDIR=$out/tmp
mkdir -p "$HOME/Documents" "$HOME/Downloads" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" \
  "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$out/bin"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n' \
  >"$XDG_CONFIG_HOME/user-dirs.dirs"
cat >"$out/bin/xdg-open" <<EOF
#!/bin/sh
# Stand-in of the system opener: records its argument, one per line.
printf '%s\n' "\$*" >>"$out/opened.txt"
EOF
chmod +x "$out/bin/xdg-open"
export PATH=$out/bin:$PATH

# The session bus and the services it starts write to its output: that goes to a file, the
# checks' own output stays where it was (descriptors 3 and 4).
status=0
"$here/../lib/x-session.sh" --bus-log "$work/session-bus.log" "$work" \
  /usr/bin/python3 -B "$here/driver.py" --nimbra "$nimbra" --out "$out" \
  --cert "$work/server.crt" --key "$work/server.key" --address "$address" || status=$?
[ -n "$build" ] || exit $status

# A second fresh user, whose desktop knows nothing of Nimbra until scripts/register: a data
# folder of its own (not under ~/.local, to show that it is followed), no user-dirs.dirs, a
# Downloads folder, and the system's own gio and xdg-open. Its own display and session bus, so
# that no instance of the first run takes its links.
export HOME=$out/fresh-user
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/data XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$out/runtime-fresh-user
mkdir -p "$HOME/Downloads" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$work/fresh-user"
chmod 700 "$XDG_RUNTIME_DIR"
export PATH=$system_path
"$here/../lib/x-session.sh" --bus-log "$work/fresh-user/session-bus.log" "$work/fresh-user" \
  /usr/bin/python3 -B "$here/driver.py" --fresh-user "$build" --out "$out" \
  --cert "$work/server.crt" --key "$work/server.key" --address "$address" || status=$?
exit $status

#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the desktop integration files there:
# where they land, desktop-file-validate, appstreamcli validate, and what they must say.
# PREFIX is taken as an absolute path, which may hold a space. Then scripts/register for users
# whose home folders hold what a desktop entry must escape, or cannot name.
#
#   check-install.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
prefix=$(realpath -m "$prefix")
rm -rf "$prefix"
env -u NIMBRA_INSTALL_DATA_HOME cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

share=$prefix/share
desktop=$share/applications/ai.nimbra.mail.desktop
metainfo=$share/metainfo/ai.nimbra.mail.metainfo.xml
for f in "$desktop" "$metainfo" "$share/icons/hicolor/32x32/apps/ai.nimbra.mail.png" \
         "$share/icons/hicolor/128x128/apps/ai.nimbra.mail.png" \
         "$share/icons/hicolor/128x128@2/apps/ai.nimbra.mail.png"; do
  [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
if [ -f "$build/src/nimbra" ]; then
  [ -x "$prefix/bin/nimbra" ] || fail "not installed: bin/nimbra"
fi

desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop file"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo file"

# The keys the system relies on: the two schemes, the icon, the window class; and the program
# by its absolute installed path (the prefix may need quoting), as GIO reads the entry.
want=("MimeType=x-scheme-handler/mailto;x-scheme-handler/nimbra;"
      "Icon=ai.nimbra.mail" "StartupWMClass=nimbra")
for line in "${want[@]}"; do
  grep -qxF "$line" "$desktop" || fail "the desktop file lacks: $line"
done
# check_exec ENTRY PROGRAM: GIO loads the entry, and it starts PROGRAM with the link.
check_exec() {
  local seen want
  seen=$(/usr/bin/python3 - "$1" <<'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
try:
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # the constructor's NULL: GIO does not load the entry
    info = None
print(GLib.shell_parse_argv(info.get_commandline())[1] if info else "GIO does not load the entry")
PY
)
  want=$(/usr/bin/python3 -c 'import sys; print([sys.argv[1], "%u"])' "$2")
  [ "$seen" = "$want" ] || fail "${1##*/} starts $seen, not $want"
}
check_exec "$desktop" "$prefix/bin/nimbra"
[ $status -eq 0 ] && echo "desktop files: installed and valid under $prefix"

# scripts/register for users whose home folders hold what a quoted Exec must escape (a newline,
# a tab, quote, backquote, dollar): the desktop starts the program by that path. A '%' (GLib
# would drop the entry), another control character or a backslash (CMake cannot install there):
# refused with the reason, and nothing installed.
root=$(cd "$(dirname "$0")/../.." && pwd)
homes=$(realpath -m "$prefix/../homes")
rm -rf "$homes"
cases=($'new\nline'                  ''
       $'tab\tand space'             ''
       'q"uote`tick$dollar;semi'     ''
       'per%cent'                    "which a desktop entry cannot name"
       $'es\033cape'                 "which a desktop entry cannot name"
       'back\slash'                  "takes for a folder separator")
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  name=${cases[i]}
  refusal=${cases[i + 1]}
  home=$homes/$name
  mkdir -p "$home"
  if log=$(env -u XDG_DATA_HOME -u NIMBRA_INSTALL_DATA_HOME HOME="$home" \
             "$root/scripts/register" "$build" 2>&1 >/dev/null); then
    [ -z "$refusal" ] || fail "register took ${name@Q}"
  else
    if [ -z "$refusal" ]; then
      fail "register refused ${name@Q}: $log"
    else
      # CMake wraps its messages.
      [[ "$(tr -s ' \n' '  ' <<<"$log")" == *"$refusal"* ]] ||
        fail "register refused ${name@Q} without saying why: $log"
      [ -z "$(find "$home" ! -type d)" ] || fail "register refused ${name@Q} but installed files"
    fi
    continue
  fi
  entry=$home/.local/share/applications/ai.nimbra.mail.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry for ${name@Q}"
  [ "$(sed 's/=.*//' "$entry")" = "$(sed 's/=.*//' "$root/data/ai.nimbra.mail.desktop.in")" ] ||
    fail "the entry for ${name@Q} has lines of its own"
  check_exec "$entry" "$home/.local/bin/nimbra"
done
[ $status -eq 0 ] && echo "scripts/register: every home folder gives a loadable entry or a reason"
exit $status

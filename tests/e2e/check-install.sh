#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the desktop integration files there:
# where they land, desktop-file-validate, appstreamcli validate, and what they must say.
# PREFIX is taken as an absolute path, which may hold a space.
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
exec_seen=$(/usr/bin/python3 - "$desktop" <<'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
print(GLib.shell_parse_argv(info.get_commandline())[1] if info else "GIO does not read the entry")
PY
)
want_exec=$(/usr/bin/python3 -c 'import sys; print([sys.argv[1], "%u"])' "$prefix/bin/nimbra")
[ "$exec_seen" = "$want_exec" ] || fail "the entry starts $exec_seen, not $want_exec"
[ $status -eq 0 ] && echo "desktop files: installed and valid under $prefix"
exit $status

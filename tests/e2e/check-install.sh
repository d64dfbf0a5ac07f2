#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the desktop integration files there:
# where they land, desktop-file-validate, appstreamcli validate, and what they must say.
#
#   check-install.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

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

# The keys the system relies on: the program, the two schemes, the icon, the window class.
want=("Exec=nimbra %u" "MimeType=x-scheme-handler/mailto;x-scheme-handler/nimbra;"
      "Icon=ai.nimbra.mail" "StartupWMClass=nimbra")
for line in "${want[@]}"; do
  grep -qxF "$line" "$desktop" || fail "the desktop file lacks: $line"
done
grep -qF '<launchable type="desktop-id">ai.nimbra.mail.desktop</launchable>' "$metainfo" ||
  fail "the metainfo file does not name the desktop file"
[ $status -eq 0 ] && echo "desktop files: installed and valid under $prefix"
exit $status

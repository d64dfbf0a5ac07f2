#!/usr/bin/env bash
# Packs the built program as a user receives it and checks the packages: the .deb's and the
# .rpm's names, files, version and found dependencies; lintian on the .deb; the desktop files
# in it; and the unpacked program showing its window on a private display, with no network.
#
#   check-package.sh BUILD_DIR OUTPUT_FOLDER VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--window" ]; then
  # On the private display: start the program, wait for its window, take a picture of it.
  program=$2
  shot=$3
  "$program" >"$shot.log" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  wid=$(timeout 60 xdotool search --sync --onlyvisible --classname nimbra | head -n1) ||
    { echo "FAIL: the unpacked program showed no window"; cat "$shot.log"; exit 1; }
  # The page draws a moment after the window maps: the picture is for the eye, the check is the
  # mapped window.
  sleep 2
  import -window root "$shot"
  echo "window $(xwininfo -id "$wid" | sed -n 's/.*geometry \(.*\)/\1/p') titled" \
    "\"$(xdotool getwindowname "$wid")\"; picture $shot"
  exit 0
fi

build=$(realpath "$1")
out=$2
version=$3
rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

env -u NIMBRA_INSTALL_DATA_HOME cpack --config "$build/CPackConfig.cmake" -B "$out" \
  >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
deb=$out/nimbra_${version}_amd64.deb
rpm=$out/nimbra-${version}-1.x86_64.rpm
for f in "$deb" "$rpm"; do
  [ -f "$f" ] || { ls "$out" >&2; echo "FAIL: not made: ${f##*/}" >&2; exit 1; }
done

# Exactly these files: the program, its desktop files, and the Debian package's two notes. The
# .rpm owns no folder of the system or of the icon theme.
files=(/usr/bin/nimbra /usr/share/applications/ai.nimbra.mail.desktop
       /usr/share/metainfo/ai.nimbra.mail.metainfo.xml)
for size in 32x32 128x128 128x128@2; do
  files+=("/usr/share/icons/hicolor/$size/apps/ai.nimbra.mail.png")
done
want_rpm=$(printf '%s\n' "${files[@]}" | sort)
want_deb=$(printf '%s\n' "${files[@]}" /usr/share/doc/nimbra/copyright \
  /usr/share/doc/nimbra/changelog.gz | sort)
seen_deb=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\.||' | sort)
[ "$seen_deb" = "$want_deb" ] || fail "the .deb holds:"$'\n'"$seen_deb"
seen_rpm=$(rpm -qlp "$rpm" 2>/dev/null | sort)
[ "$seen_rpm" = "$want_rpm" ] || fail "the .rpm holds:"$'\n'"$seen_rpm"

# The version, and dependencies that the formats' tools found from the program's libraries.
[ "$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')" = \
  "Package: nimbra Version: $version Architecture: amd64 " ] ||
  fail "the .deb says: $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libdbusmenu-gtk3-4; do
  [[ ", $depends," =~ ,\ $lib\ \(\>=\ [^\)]+\), ]] || fail "the .deb does not depend on $lib: $depends"
done
requires=$(rpm -qp --requires "$rpm" 2>/dev/null)
for lib in 'libgtk-3.so.0()(64bit)' 'libwebkit2gtk-4.1.so.0()(64bit)' 'libc.so.6(GLIBC_2.34)(64bit)'; do
  grep -qxF "$lib" <<<"$requires" || fail "the .rpm does not require $lib"
done

# No error; what lintian says besides stays in the log (the warnings left are named and
# explained where the packages are described).
lintian --fail-on error "$deb" >"$out/lintian.txt" 2>&1 || fail "lintian refused the .deb"
grep -v '^running with root privileges' "$out/lintian.txt" || true

# The desktop files and the program as the .deb unpacks them.
root=$out/unpacked
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/ai.nimbra.mail.desktop" ||
  fail "desktop-file-validate refused the entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/ai.nimbra.mail.metainfo.xml" \
  >"$out/appstream.txt" 2>&1 || { cat "$out/appstream.txt" >&2; fail "appstreamcli refused the metainfo"; }
for line in "Exec=/usr/bin/nimbra %u" "MimeType=x-scheme-handler/mailto;x-scheme-handler/nimbra;"; do
  grep -qxF "$line" "$root/usr/share/applications/ai.nimbra.mail.desktop" ||
    fail "the entry lacks: $line"
done
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/ai.nimbra.mail.metainfo.xml" ||
  fail "the metainfo does not release $version"

# The program of the package on a display of its own; in a network namespace where one can be
# made, so that it reaches no outside host.
ns=()
if unshare --net true 2>/dev/null; then
  ns=(unshare --net --)
elif unshare --user --map-root-user --net true 2>/dev/null; then
  ns=(unshare --user --map-root-user --net --)
fi
"${ns[@]}" "$here/../gtk/run-under-x.sh" "$0" --window "$root/usr/bin/nimbra" \
  "$out/package-window.png" || fail "the unpacked program did not show its window"

[ $status -eq 0 ] && echo "packages: ${deb##*/} and ${rpm##*/} made and checked in $out"
exit $status

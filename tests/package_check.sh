#!/usr/bin/env bash
# Builds the Debian package from a built tree (CPack, as scripts/package
# does) and checks it: its files, its dependencies, the desktop entry and the
# AppStream metadata with the freedesktop and AppStream validators, and that
# the installed program answers --version and --help without a display.
#   package_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=${1:?build dir}
work=${2:?work dir}
app=ru.morvane.moxlet

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb in $work" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

# ---- control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = moxlet ] && pass "package name" || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] && pass "architecture" || fail "Architecture is '$(field Architecture)'"
version=$(sed -n 's/^CPACK_PACKAGE_VERSION "\(.*\)"$/\1/p; s/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | head -n 1)
[[ "$(field Version)" == "$version"-* ]] && pass "version $version" || fail "Version '$(field Version)' is not $version-N"

# Dependencies come from the binaries: the Qt libraries they link, each with
# the lowest version its symbols need, and the C++ and C libraries.
depends=$(field Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
  grep -Eq "(^|, )${lib//+/\\+} \(>= [0-9][^)]*\)" <<<"$depends" && pass "depends on $lib with a version" || fail "no versioned $lib in Depends"
done
for pkg in qt6-translations-l10n fonts-liberation fonts-dejavu-core; do
  grep -Eq "(^|, )$pkg(,|$| )" <<<"$depends" && pass "depends on $pkg" || fail "no $pkg in Depends"
done
# Every dependency is a real package: those of the build are installed here.
while read -r dep; do
  name=${dep%% *}
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' \
    || fail "dependency $name is not a package known to this system"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ *|.*//')

# ---- files -------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/moxlet /usr/bin/zlt-sim /usr/share/applications/$app.desktop \
         /usr/share/icons/hicolor/scalable/apps/$app.svg /usr/share/metainfo/$app.metainfo.xml \
         /usr/share/doc/moxlet/README.md; do
  grep -qx "$f" "$work/files" && pass "has $f" || fail "missing $f"
done
outside=$(grep -v '^/usr/' "$work/files" | grep -v '^/$' || true)
[ -z "$outside" ] && pass "everything under /usr" || fail "files outside /usr: $outside"
grep -q '/usr/local/' "$work/files" && fail "files under /usr/local" || pass "nothing under /usr/local"

# ---- what it installs ----------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$app.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] && pass "desktop-file-validate" || fail "desktop-file-validate: $out"
grep -qx 'Name=Калибровка ЗЛТ' "$desktop" && pass "menu name" || fail "Name is not 'Калибровка ЗЛТ'"
grep -q '^Comment=.*ЗЛТ' "$desktop" && pass "Russian comment" || fail "no Russian Comment"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] && pass "Exec=$exec_name is in the package" || fail "Exec=$exec_name not in /usr/bin"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$app" ] && pass "icon name" || fail "Icon is not $app"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$app.svg" && pass "icon is SVG" || fail "icon is no SVG"

meta="$root/usr/share/metainfo/$app.metainfo.xml"
out=$(appstreamcli validate --no-net "$meta" 2>&1) && pass "appstreamcli validate" || fail "appstreamcli validate: $out"
out=$(appstreamcli validate-tree --no-net "$root" 2>&1) && pass "appstreamcli validate-tree" || fail "appstreamcli validate-tree: $out"
grep -q "<release version=\"$version\"" "$meta" && pass "metadata names release $version" || fail "no release $version in the metadata"

# ---- the installed programs answer without a display -----------------------------
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
out=$("${headless[@]}" "$root/usr/bin/moxlet" --version 2>"$work/err") && [ ! -s "$work/err" ] \
  && [ "$out" = "Калибровка ЗЛТ (moxlet) $version" ] && pass "moxlet --version: $out" \
  || fail "moxlet --version: '$out' $(cat "$work/err")"
out=$("${headless[@]}" "$root/usr/bin/moxlet" --help 2>"$work/err") && [ ! -s "$work/err" ] \
  && grep -q '^Использование: moxlet' <<<"$out" && grep -q -- '--trace ФАЙЛ' <<<"$out" && pass "moxlet --help" \
  || fail "moxlet --help: '$out' $(cat "$work/err")"
out=$("${headless[@]}" "$root/usr/bin/zlt-sim" --help 2>&1) && grep -q '^Usage: zlt-sim' <<<"$out" \
  && pass "zlt-sim --help" || fail "zlt-sim --help: $out"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package check passed"

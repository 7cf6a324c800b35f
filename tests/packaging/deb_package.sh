#!/bin/sh
# Builds the Debian package with CPack from the build folder, unpacks it into a scratch
# root and starts klingmark-cli from there. Skipped (77) without dpkg-deb.
# usage: deb_package.sh BUILD_DIR WITH_APP(ON|OFF) PROJECT_VERSION
set -eu
build=$1 with_app=$2 version=$3
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
# A build folder where only some targets were built has nothing to package yet.
programs="$build/cli/klingmark-cli"
[ "$with_app" = ON ] && programs="$programs $build/app/klingmark"
for p in $programs; do [ -f "$p" ] || { echo "not built: $p"; exit 77; }; done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "$*"; status=1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = klingmark ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
needed="libc6 libstdc++6"
[ "$with_app" = ON ] && needed="$needed libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6"
for lib in $needed; do
  case ", $depends," in *", $lib "*|*", $lib,"*) ;; *) fail "Depends lacks $lib: $depends" ;; esac
done

dpkg -x "$deb" "$scratch/root"
shown=$("$scratch/root/usr/bin/klingmark-cli" --version)
[ "$shown" = "klingmark-cli $version" ] || fail "unpacked klingmark-cli --version prints '$shown'"
files="usr/share/man/man1/klingmark-cli.1"
[ "$with_app" = ON ] && files="$files usr/bin/klingmark usr/share/applications/klingmark.desktop
  usr/share/metainfo/de.klingmark.Klingmark.metainfo.xml usr/share/icons/hicolor/scalable/apps/klingmark.svg
  usr/share/icons/hicolor/48x48/apps/klingmark.png"
for f in $files; do [ -f "$scratch/root/$f" ] || fail "the package lacks /$f"; done
# Stripped, and nothing outside /usr.
extra=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./$' | grep -v '^\./usr/' || true)
[ -z "$extra" ] || fail "the package installs outside /usr: $extra"
if command -v file >/dev/null; then
  file -L "$scratch/root/usr/bin/klingmark-cli" | grep -q 'not stripped' && fail "klingmark-cli is not stripped"
fi
exit $status

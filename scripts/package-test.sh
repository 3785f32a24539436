#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: lintian, the desktop entry and
# the AppStream metadata validated, the files and dependencies it holds, and the installed
# program (unpacked into a scratch root) starting, showing its window and exiting 0 when closed.
# Run by scripts/test.sh after the test suites.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh release >/dev/null
rm -f build/release/ambrel_*.deb
cmake --build build/release --target package >/dev/null
deb=$(ls build/release/ambrel_*_*.deb)
echo "package: $deb"

fail() {
  echo "package test: $*" >&2
  exit 1
}

echo "== lintian"
lintian --fail-on error --suppress-tags-from-file packaging/lintian-accepted "$deb"
desktop-file-validate packaging/ambrel.desktop
appstreamcli validate --no-net build/release/packaging/org.ambrel.Ambrel.metainfo.xml

echo "== contents and dependencies"
root=$(mktemp -d)
work=$(mktemp -d)
display_pid=
cleanup() {
  [[ -n "$display_pid" ]] && kill "$display_pid" 2>/dev/null || true
  rm -rf "$root" "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
for file in usr/bin/ambrel usr/bin/ambrel-gateway-simulator usr/bin/ambrel-check \
  usr/libexec/ambrel/ambrel-launch usr/share/man/man1/ambrel-check.1.gz \
  usr/share/applications/ambrel.desktop usr/share/icons/hicolor/128x128/apps/ambrel.png \
  usr/share/metainfo/org.ambrel.Ambrel.metainfo.xml usr/share/man/man1/ambrel.1.gz \
  usr/share/man/man1/ambrel-gateway-simulator.1.gz usr/share/doc/ambrel/copyright \
  usr/share/doc/ambrel/changelog.gz; do
  [[ -e "$root/$file" ]] || fail "missing /$file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libmosquitto1 libqt6widgets6 libqt6keychain1 libssl3 qt6-translations-l10n; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == *gnome-keyring* ]] || fail "no Secret Service recommended"
version=$(sed -n 's/^project(Ambrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
[[ "$("$root/usr/bin/ambrel-gateway-simulator" --version)" == *"$version"* ]] ||
  fail "the simulator does not tell its version"
[[ "$("$root/usr/bin/ambrel-check" --version)" == *"$version"* ]] ||
  fail "ambrel-check does not tell its version"
# A UTF-8 terminal, and one in a plain C locale (where the Chinese names give way to English).
for page in ambrel ambrel-gateway-simulator ambrel-check; do
  for device in utf8 ascii; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | groff -k -man -T$device -ww -z 2>&1 | grep . &&
      fail "groff has something to say about $page.1 on $device"
  done
done

echo "== the installed program starts, shows its window and closes"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 >/dev/null 2>&1 &
display_pid=$!
for _ in $(seq 50); do DISPLAY="$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
(cd "$work" && exec env DISPLAY="$display" "$root/usr/bin/ambrel" >"$work/out.log" 2>&1) &
ambrel_pid=$!
window=$(DISPLAY="$display" timeout 20 xdotool search --sync --name '^Ambrel$' | head -1) ||
  fail "no window appeared: $(cat "$work/out.log")"
sleep 1
DISPLAY="$display" xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q
status=0
timeout 20 tail --pid="$ambrel_pid" -f /dev/null || fail "the window did not close on Ctrl+Q"
wait "$ambrel_pid" || status=$?
[[ $status -eq 0 ]] || fail "ambrel exited with $status: $(cat "$work/out.log")"
echo "package test passed"

#!/usr/bin/env bash
# Installs, from Debian's packages, what building, running and testing Ambrel needs.
# Installs only what is missing, so a second run costs a second. Run by a user other than root,
# it installs through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang lld libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-declarative-dev qt6-translations-l10n
  libqt6opengl6-dev libgl-dev qtkeychain-qt6-dev
  libmosquitto-dev mosquitto mosquitto-clients libssl-dev openssl
  libgtest-dev libbenchmark-dev rapidjson-dev valgrind libyaml-cpp-dev chromium poppler-utils
  xvfb xauth xdotool imagemagick fonts-wqy-microhei
  lintian desktop-file-utils appstream groff-base
  dbus dbus-x11 gnome-keyring libsecret-tools microsocks python3 at-spi2-core python3-pyatspi
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  # Only installing needs root: as another user, through sudo when there is one.
  if [[ $(id -u) -eq 0 ]]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), or install sudo, then run this again." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

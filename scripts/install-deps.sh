#!/usr/bin/env bash
# Installs, from Debian's packages, what building, running and testing Ambrel needs.
# Installs only what is missing, so a second run costs a second.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qtkeychain-qt6-dev
  libmosquitto-dev mosquitto mosquitto-clients libssl-dev openssl
  libgtest-dev libbenchmark-dev rapidjson-dev valgrind
  xvfb xauth imagemagick fonts-wqy-microhei
  dbus dbus-x11 gnome-keyring libsecret-tools microsocks python3
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

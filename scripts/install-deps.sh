#!/usr/bin/env bash
# Installs the Debian packages that build and test Quillmoor and vantorel.
# Quick when everything is already there: apt is only asked when a package is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libglib2.0-dev libgmime-3.0-dev libicu-dev libuchardet-dev libplist-dev libqpdf-dev libpoppler-qt6-dev
  libsqlite3-dev qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev libgtest-dev
  fonts-dejavu-core fonts-noto-cjk fonts-symbola breeze-icon-theme xvfb xauth poppler-utils qpdf attr dbus iproute2 util-linux
  at-spi2-core libatspi2.0-dev
  python3 libpython3.11-testsuite
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

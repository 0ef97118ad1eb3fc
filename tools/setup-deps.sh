#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing Lintrel need.
# Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev
    qt6-base-dev qt6-qpa-plugins libgl-dev
    xvfb xauth
    fonts-crosextra-carlito fonts-crosextra-caladea
    # Windows: cross compilers (the -posix ones have std::thread), Wine to run the
    # tests, an X tool to find the window under Wine, and the installer's maker
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    wine wine64 xdotool nsis
    # ports on other machines: a real ser2net to test against
    ser2net
    # the receive log's test of characters its font lacks: a font with CJK to fall back on
    fonts-wqy-microhei
    # installing: the desktop files checked, the Debian package built and checked
    desktop-file-utils appstream lintian dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
((${#missing[@]} == 0)) && exit 0

echo "Installing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

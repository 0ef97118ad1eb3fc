#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Lintrel needs. Idempotent, and silent when
# everything is already there.
#
#   tools/setup-deps.sh          everything: building, running, testing, Windows, packaging (tools/test.sh)
#   tools/setup-deps.sh --run    only building and running the window (tools/run.sh)
#   tools/setup-deps.sh --list   print the packages instead of installing them (with --run: that list)
set -euo pipefail

# Building and running: the compiler, Qt 6's widgets (the X11 and offscreen
# platforms come with them) and the GL headers Qt's CMake files look for,
# the fonts the window asks for (metric twins of Calibri and Cambria), and
# an X server for tools/run.sh to fall back on where there is no display.
run=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    fonts-crosextra-carlito fonts-crosextra-caladea
    xvfb xauth
)
rest=(
    libgtest-dev
    # the test that closes the real window as a user does
    libx11-dev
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

packages=("${run[@]}" "${rest[@]}")
list=false
for arg in "$@"; do
    case $arg in
    --run) packages=("${run[@]}") ;;
    --list) list=true ;;
    *)
        echo "usage: $0 [--run] [--list]" >&2
        exit 2
        ;;
    esac
done
if $list; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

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

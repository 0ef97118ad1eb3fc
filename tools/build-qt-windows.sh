#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Qt for Windows (x86_64, static), cross-built from Debian's own qt6-base
# source with the project's mingw-w64 toolchain, for lintrel.exe. Debian has
# no Qt for mingw-w64; the host's qt6-base-dev gives moc, rcc and uic, so the
# source is fetched at exactly the host's version.
#
#   tools/build-qt-windows.sh             build into the cache (seconds if it is there)
#   tools/build-qt-windows.sh --archive F also pack the cache's folder into F (.tar.xz)
#
# The cache: $LINTREL_QT_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/lintrel;
# the folder qt-<version>-mingw-w64-x86_64 in it holds the installed Qt and
# a stamp of the version and the options it was built with. A prebuilt
# archive of that folder (made with --archive), found as
# ../shared/qt-windows/qt-<version>-mingw-w64-x86_64.tar.xz beside the source
# tree or named by $LINTREL_QT_ARCHIVE, is unpacked instead of building.
# The last line printed is the folder, for -DLINTREL_QT_WINDOWS=. Status 3
# says the source could not be fetched; any other failure is the build's.
#
# Only Core, Gui, Widgets, Test and the windows, offscreen and minimal
# platforms are built: about 950 steps, 19 CPU-minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD

archive_out=""
while (($#)); do
    case $1 in
    --archive)
        archive_out=$(realpath -m "${2:?--archive needs a file name}")
        shift 2
        ;;
    *)
        echo "usage: $0 [--archive FILE.tar.xz]" >&2
        exit 2
        ;;
    esac
done

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) || {
    echo "build-qt-windows: qt6-base-dev is not installed (tools/setup-deps.sh installs it)" >&2
    exit 1
}
upstream=${version%%[+-]*} # 6.4.2+dfsg-10 -> 6.4.2
name=qt-$upstream-mingw-w64-x86_64
cache=${LINTREL_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lintrel}
prefix=$cache/$name

# What is left out is what Lintrel does not use. OpenGL is left out as an
# input, which also turns off the dynamic GL choice that the windows platform
# cannot build without OpenGL in Qt 6.4.2. Direct2D and DirectWrite 3 go
# together (the GDI font database is the default).
options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    -DINPUT_opengl=no -DFEATURE_vulkan=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_pdf=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
    -DFEATURE_itemmodeltester=OFF -DFEATURE_sessionmanager=OFF
)
toolchain=cmake/mingw-w64-x86_64.cmake
stamp="qt6-base $version; prefix /qt, file-prefix-map; $(sha256sum "$toolchain" cmake/MinGW.cmake | cut -c1-16 | tr '\n' ' '); ${options[*]}"

finish() {
    if [ -n "$archive_out" ]; then
        tar -C "$cache" -cJf "$archive_out" "$name"
        echo "Packed $prefix into $archive_out" >&2
    fi
    echo "$prefix"
}

if [ -f "$prefix/lintrel-qt.stamp" ] && [ "$(cat "$prefix/lintrel-qt.stamp")" = "$stamp" ]; then
    echo "Qt for Windows is in the cache: $prefix" >&2
    finish
    exit 0
fi

archive=${LINTREL_QT_ARCHIVE:-$source_tree/../shared/qt-windows/$name.tar.xz}
if [ -f "$archive" ]; then
    echo "Unpacking the prebuilt Qt for Windows $archive into $cache" >&2
    rm -rf "$prefix"
    mkdir -p "$cache"
    tar -C "$cache" -xJf "$archive"
    if [ -f "$prefix/lintrel-qt.stamp" ] && [ "$(cat "$prefix/lintrel-qt.stamp")" = "$stamp" ]; then
        finish
        exit 0
    fi
    echo "The archive was built from another version or with other options: building anew." >&2
fi

started=$(date +%s)
work=$cache/$name.work
rm -rf "$work" "$prefix"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Debian's source index through an apt configuration of our own: the
# machine's archives as deb-src, without root and without touching the
# system's apt set-up. apt checks the files against the signed index.
apt=$work/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt/sources.list.d/$(basename "$file")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
else
    : >"$apt/sources.list"
fi
apt_options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::State::status=/var/lib/dpkg/status"
    -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=true")
echo "Fetching Debian's qt6-base $version source" >&2
# Status 3: the source cannot be had (no network, an archive without it).
apt-get "${apt_options[@]}" -qq update || exit 3
(cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "qt6-base=$version" >/dev/null) || {
    echo "build-qt-windows: apt cannot fetch the source of qt6-base $version" >&2
    exit 3
}
# Debian's patches applied: fixes for known vulnerabilities among them.
dpkg-source -x "$work"/qt6-base_*.dsc "$work/src" >"$work/unpack.log" 2>&1 || {
    cat "$work/unpack.log" >&2
    exit 1
}

echo "Configuring Qt for Windows (x86_64, static)" >&2
# Nothing of this machine's folders goes into the programs: source paths in
# Qt's messages are named from qtbase, and the prefix Qt keeps is a neutral
# one (the programs' own qt.conf points Qt beside them); it installs here.
CFLAGS="-ffile-prefix-map=$work/src=qtbase" CXXFLAGS="-ffile-prefix-map=$work/src=qtbase" \
    cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_tree/$toolchain" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(uname -m)-linux-gnu/cmake" \
    -DCMAKE_INSTALL_PREFIX=/qt "${options[@]}" >"$work/configure.log" 2>&1 || {
    tail -40 "$work/configure.log" >&2
    exit 1
}
echo "Building Qt for Windows on $(nproc) cores (19 CPU-minutes)" >&2
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || {
    grep -B2 -A20 -m1 'FAILED' "$work/build.log" >&2 || tail -40 "$work/build.log" >&2
    exit 1
}
cmake --install "$work/build" --prefix "$prefix" >/dev/null
# The licences travel with the programs built against it.
mkdir -p "$prefix/licenses"
cp "$work/src/LICENSES/"*.txt "$prefix/licenses/"
echo "$stamp" >"$prefix/lintrel-qt.stamp"
echo "Qt for Windows built in $(($(date +%s) - started)) s into $prefix" >&2
finish

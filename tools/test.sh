#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Lintrel and runs every test: all of them on a normal build, then the
# engine's tests and the terminal's Qt-free ones again under ASan+UBSan and
# under ThreadSanitizer; then the Windows build, cross-compiled
# with mingw-w64, its tests under Wine (label "wine"), and the 32-bit build
# compiled. Also lintrel.exe, against Qt for Windows cross-built from
# Debian's source into a cache (tools/build-qt-windows.sh), its zip and
# installer, tried under Wine. About 21 minutes on 2 cores the first time,
# nearly all of it compiling; about 12 with the Qt cache in place.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
jobs=$(nproc)

echo "== build and test"
# Tests on: tools/run.sh may have configured this folder without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTREL_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --timeout 300

for sanitizer in address thread; do
    echo "== engine tests under the ${sanitizer} sanitizer"
    # The engine, and the terminal's parts without Qt: the log store, the
    # session (which the reader's threads talk to) and the other pure helpers;
    # the console program, run by its tests on ptys; and the demo device, whose test is in the unit label.
    targets=(engine_tests terminal_tests cli_tests lintrel-cli lintrel-demo-device)
    cmake -S . -B "build-$sanitizer" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTREL_GUI=OFF -DLINTREL_BENCH=OFF \
        -DLINTREL_SANITIZE="$sanitizer" >/dev/null
    cmake --build "build-$sanitizer" -j "$jobs" --target "${targets[@]}"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
        ctest --test-dir "build-$sanitizer" -L 'unit|engine|pty|net' --output-on-failure --timeout 300
done

echo "== The desktop files, the installation and the Debian package"
desktop-file-validate data/lintrel.desktop
appstreamcli validate --no-net data/org.lintrel.Lintrel.metainfo.xml
# What the README's Installing section lists, under the prefix.
installed=(bin/lintrel bin/lintrel-cli share/man/man1/lintrel-cli.1.gz share/doc/lintrel/examples/lintrel-log@.service
    share/applications/lintrel.desktop share/icons/hicolor/scalable/apps/lintrel.svg
    share/icons/hicolor/48x48/apps/lintrel.png share/metainfo/org.lintrel.Lintrel.metainfo.xml
    share/man/man1/lintrel.1.gz)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
for file in "${installed[@]}"; do
    if [ ! -f "$prefix/$file" ]; then
        echo "cmake --install did not install $file" >&2
        exit 1
    fi
done
tools/package.sh
contents=$(dpkg-deb -c build/lintrel_*.deb)
for file in "${installed[@]}"; do
    if ! grep -q " ./usr/$file\$" <<<"$contents"; then
        echo "The package lacks /usr/$file" >&2
        exit 1
    fi
done
echo "The installation and the package hold both programs, the desktop entry, the icons, the metainfo and the manual pages."

echo "== Windows (x86_64, mingw-w64): lintrel.exe and the rest built, packaged, and tested under Wine"
# Qt for Windows, built from Debian's source the first time (about 9 minutes
# on 2 cores), then taken from its cache.
qt_status=0
qt=$(tools/build-qt-windows.sh | tail -1) || qt_status=$?
if ((qt_status == 3)); then
    echo "SKIPPED: lintrel.exe, its package and its tests under Wine: Qt for Windows cannot be built" \
        "without the qt6-base source (above). The engine, the port list and the terminal's Qt-free" \
        "parts are built and tested for Windows all the same."
    qt=""
elif ((qt_status != 0)); then
    exit "$qt_status"
fi
cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTREL_QT_WINDOWS="$qt" \
    -DLINTREL_PTY_PEER="$PWD/build/tests/lintrel-pty-peer" >/dev/null
cmake --build build-win64 -j "$jobs"
if [ -n "$qt" ]; then
    tools/package-windows.sh build-win64
fi
if [ -x /usr/lib/wine/wine64 ] && /usr/lib/wine/wine64 --version >/dev/null 2>&1; then
    ctest --test-dir build-win64 -L wine --output-on-failure --timeout 600
else
    echo "SKIPPED: Wine cannot run on this machine: the wine label is not run."
fi

echo "== Windows (i686, mingw-w64): compiled"
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-win32 -j "$jobs"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lintrel for Windows users: a zip that runs from any folder and an NSIS
# installer, from a cross build with Qt for Windows (tools/build-qt-windows.sh,
# which this runs first: seconds once its cache is there).
#
#   tools/package-windows.sh [BUILD_DIR]    default build-win64
#
# Leaves BUILD_DIR/package/Lintrel-<version>-windows-x86_64.zip and
# BUILD_DIR/package/Lintrel-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win64}
qt=$(tools/build-qt-windows.sh | tail -1)
if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DLINTREL_QT_WINDOWS="$qt" >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLINTREL_QT_WINDOWS="$qt" >/dev/null
fi
cmake --build "$build" --target lintrel lintrel-cli lintrel-demo-device >/dev/null
version=$(sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=(.*)/\1/p' "$build/CMakeCache.txt")

name=Lintrel-$version-windows-x86_64
out=$(realpath -m "$build")/package
stage=$out/$name
rm -rf "$out"
mkdir -p "$stage/licenses/qt"
for exe in lintrel lintrel-cli lintrel-demo-device; do
    file=$(find "$build" -name "$exe.exe" -not -path "$out/*" | head -1)
    x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "$file"
done
cp data/icons/lintrel.ico "$stage/"
# Text for Notepad: CRLF line ends.
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
sed "s/@VERSION@/$version/g; s/\$/\r/" data/windows/README.txt >"$stage/README.txt"
for licence in "$qt"/licenses/*.txt; do
    sed 's/$/\r/' "$licence" >"$stage/licenses/qt/$(basename "$licence")"
done

# A program from the build machine must not look for anything there.
if grep -l -a -F -e "$qt" -e "$PWD" "$stage"/*.exe; then
    echo "package-windows: the programs above name the build machine's folders" >&2
    exit 1
fi

(cd "$out" && cmake -E tar cf "$name.zip" --format=zip "$name")
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/Lintrel-$version-setup.exe" \
    -DSIZE_KB="$size_kb" data/windows/lintrel.nsi
ls -l "$out"/*.zip "$out"/*.exe | awk '{print $5, $9}'

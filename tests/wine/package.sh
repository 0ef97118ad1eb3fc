#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a Windows user takes, under Wine: the zip's programs run from a folder
# of their own, and the installer installs silently (files, Start menu
# entries, the entry in Installed apps) and its uninstaller takes all of it
# away again. Run by fixture.sh run, after tools/package-windows.sh.
#
#   package.sh PACKAGE_DIR
set -euo pipefail
package=$1
dir=${LINTREL_WINE_DIR:?}
drive=$WINEPREFIX/drive_c
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lintrel'
zip=$(ls "$package"/Lintrel-*-windows-x86_64.zip)
setup=$(ls "$package"/Lintrel-*-setup.exe)
version=${setup##*/Lintrel-}
version=${version%-setup.exe}

# A Windows program's output, its line ends made Linux's.
say() {
    $WINE "$@" </dev/null 2>&1 | tr -d '\r'
}
fail() {
    echo "$*"
    exit 1
}

# The zip, unpacked where the build never was, a space in the path.
unpacked="$drive/users/Public/Unpacked here"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(ls -d "$unpacked"/Lintrel-*)
say "$folder/lintrel.exe" --version | grep -qx "lintrel $version" || fail "the zip's lintrel.exe does not run"
say "$folder/lintrel-demo-device.exe" --help | grep -q -- --tcp || fail "the zip's demo device does not run"
say "$folder/lintrel-cli.exe" --version | grep -qx "lintrel-cli $version" || fail "the zip's lintrel-cli.exe does not run"
rm -rf "$unpacked"
echo "The zip's programs run from a folder of their own."

# Everything but what Wine keeps changing by itself.
snapshot() {
    (cd "$drive" && find . -path ./windows -prune -o -path './users/*/Temp' -prune -o -print | sort)
}
before=$(snapshot)
$WINE "$setup" /S </dev/null || fail "the installer failed: $?"
installed="$drive/Program Files/Lintrel"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Lintrel"
for file in "$installed/lintrel.exe" "$installed/lintrel-cli.exe" "$installed/lintrel-demo-device.exe" "$installed/uninstall.exe" \
    "$installed/LICENSE.txt" "$menu/Lintrel.lnk" "$menu/Lintrel demo.lnk" "$menu/Uninstall Lintrel.lnk"; do
    [ -f "$file" ] || fail "the installer did not make ${file#"$drive/"}"
done
say reg query "$key" /v DisplayVersion | grep -q "$version" || fail "no entry in Installed apps"
say "$installed/lintrel.exe" --version | grep -qx "lintrel $version" || fail "the installed lintrel.exe does not run"
echo "The installer installed Lintrel $version, its Start menu entries and its entry in Installed apps."

# The uninstaller copies itself away and returns at once; its copy works on.
$WINE "$installed/uninstall.exe" /S </dev/null
for _ in $(seq 240); do
    [ -e "$installed" ] || [ -e "$menu" ] || break
    sleep 0.5
done
[ ! -e "$installed" ] || fail "the uninstaller left $(cd "$installed" && ls)"
[ ! -e "$menu" ] || fail "the uninstaller left the Start menu's folder"
if $WINE reg query "$key" </dev/null >/dev/null 2>&1; then
    fail "the uninstaller left the entry in Installed apps"
fi
left=$(comm -13 <(echo "$before") <(snapshot))
[ -z "$left" ] || fail "the uninstaller left: $left"
echo "The uninstaller took all of it away."

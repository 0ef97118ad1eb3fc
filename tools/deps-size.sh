#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How much tools/setup-deps.sh installs on a fresh Debian 12, from apt's own
# metadata on this machine, installing nothing: the fresh system is taken
# as the packages of priority required and what they depend on (with
# usr-is-merged, as a merged /usr has it), which is exactly what
# `debootstrap --variant=minbase` installs; apt then works out what each
# list adds to it, and their Installed-Size is summed. Needs a recent
# `apt-get update`.
#
#   tools/deps-size.sh
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apt=(-o "Debug::NoLocking=1" -o "APT::Install-Recommends=0")

# Installed: the name, version and Installed-Size (KiB) of what `apt-get -s`
# would install into the status file $1, one package a line.
installs() {
    local status=$1
    shift
    apt-get "${apt[@]}" -o "Dir::State::status=$status" install -s "$@" |
        sed -nE 's/^Inst ([^ ]+) \(([^ ]+) .*/\1=\2/p' >"$work/inst"
    # shellcheck disable=SC2046 # one argument per package
    apt-cache show --no-all-versions $(cat "$work/inst") |
        awk '/^Package: /{p = $2} /^Version: /{v = $2} /^Installed-Size: /{print p, v, $2}'
}

: >"$work/empty"
required=$(apt-cache dumpavail | awk 'BEGIN { RS = ""; FS = "\n" }
    /\nPriority: required/ { for (i = 1; i <= NF; i++) if ($i ~ /^Package: /) print substr($i, 10) }' | sort -u)
# shellcheck disable=SC2086 # one argument per package
installs "$work/empty" $required usr-is-merged >"$work/base"

# The fresh system's dpkg status: each base package, as installed.
# shellcheck disable=SC2046 # one argument per package
apt-cache show --no-all-versions $(awk '{ print $1 "=" $2 }' "$work/base") |
    awk '{ print } /^Package: / { print "Status: install ok installed" }' >"$work/status"

echo "A fresh Debian 12 (debootstrap --variant=minbase): $(wc -l <"$work/base") packages"
for which in run test; do
    options=()
    [ "$which" = run ] && options=(--run)
    # shellcheck disable=SC2046 # one argument per package
    installs "$work/status" $(tools/setup-deps.sh "${options[@]}" --list) >"$work/adds"
    awk -v name="tools/$which.sh" '{ kib += $3 } END {
        printf "%-14s adds %3d packages, %5.0f MB installed\n", name ":", NR, kib * 1024 / 1e6 }' "$work/adds"
done

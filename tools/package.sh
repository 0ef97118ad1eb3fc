#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of Lintrel (build/lintrel_<version>_<arch>.deb)
# and checks it with lintian. Installing it is then:
#     sudo apt install ./build/lintrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lintrel lintrel-cli
rm -f build/lintrel_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/lintrel_*.deb)
echo "Built $deb"
lintian --fail-on error "$deb"

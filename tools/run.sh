#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Lintrel and starts it talking to a demo device (a pty that echoes
# and sends sample lines), so there is data to see without any hardware.
# Arguments go to the demo device: tools/run.sh --sensor 20 adds a line of
# readings every 20 ms, to plot. Installs only what building and running
# need; tools/test.sh installs the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh --run
# The tests need GoogleTest, which only tools/test.sh installs: without it
# they are left out of the build, and a build that has them keeps them.
tests=OFF
if dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then
    tests=ON
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTREL_TESTS=$tests >/dev/null
cmake --build build --target lintrel lintrel-cli lintrel-demo-device

port=/tmp/lintrel-demo-port
build/tools/lintrel-demo-device --link "$port" "$@" &
device=$!
trap 'kill $device 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting under Xvfb (xvfb-run); set DISPLAY to see the window." >&2
    exec_prefix=(xvfb-run -a)
else
    exec_prefix=()
fi
# --fresh: the demo shows the window as a first start does, and the demo's
# port, gone once the demo ends, does not become the one a plain lintrel
# proposes next.
"${exec_prefix[@]}" build/app/lintrel --fresh --port "$port" --open

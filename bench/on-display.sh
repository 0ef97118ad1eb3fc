#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs bench_window with an X server (Xvfb), so that besides the offscreen
# figures the window is measured drawing on a real display.
#   bench/on-display.sh [megabytes]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xvfb-run >/dev/null || apt-get install -y -q xvfb >/dev/null
exec xvfb-run -a -s "-screen 0 1600x900x24" build/bench/bench_window "$@"

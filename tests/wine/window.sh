#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lintrel.exe's real window under Wine on the run's X server: it comes up
# with its title and its designed width, opens COM5 from the command
# line, and what the far end of COM5 sends reaches its log (Auto Save, so
# the test reads what the window took in). Run by fixture.sh run.
#
#   window.sh LINTREL_EXE
set -euo pipefail
exe=$1
dir=${LINTREL_WINE_DIR:?}
[ -n "${DISPLAY:-}" ] || { echo "no X server in the fixture (Xvfb missing)"; exit 1; }
[ -f "$dir/peer.port" ] || { echo "no far end for COM5 (lintrel-pty-peer)"; exit 1; }
log=$dir/window-log.txt
rm -f "$log"

# The far end: "send N" and N bytes go out on the line.
exec 3<>"/dev/tcp/127.0.0.1/$(cat "$dir/peer.port")"
send() {
    printf 'send %d\n%s' "${#1}" "$1" >&3
    read -r answer <&3
    [ "$answer" = ok ] || { echo "pty peer answered '$answer'"; exit 1; }
}

$WINE "$exe" --fresh --port COM5 --baud "115200 8N1" --open --log "Z:$log" </dev/null >"$dir/window.out" 2>&1 &
window=$!
trap 'kill $window 2>/dev/null || true; wait $window 2>/dev/null || true' EXIT

# Up to two minutes for each step: only a hang takes that long.
wait_for() {
    for _ in $(seq 240); do
        if eval "$1"; then return 0; fi
        kill -0 $window 2>/dev/null || { echo "lintrel.exe ended: $(cat "$dir/window.out")"; exit 1; }
        sleep 0.5
    done
    echo "gave up waiting for: $2"
    if [ -n "${3:-}" ]; then eval "$3"; fi
    exit 1
}
id=
wait_for 'id=$(xdotool search --name "^Lintrel V1.2\$" 2>/dev/null | head -1); [ -n "$id" ]' "the window titled Lintrel V1.2"
# Without a window manager the X window is the client area: 635 wide as
# designed, and taller than the designed 445 by the menu bar and the rows.
wait_for 'xdotool getwindowgeometry "$id" | grep -qE "Geometry: 635x(5[0-9][0-9])\$"' "a client area 635 wide" \
    'xdotool getwindowgeometry "$id"'

# What is sent before the port is open is lost: once a probe comes through,
# the port is open, and the line sent then must arrive whole.
crlf=$'\r\n'
wait_for 'send "probe$crlf"; sleep 0.5; grep -q probe "$log" 2>/dev/null' "a probe on COM5 reaching the log"
line="Hello from COM5 under Wine: 23.5 C, ok"
send "$line$crlf"
wait_for 'grep -qF "$line" "$log"' "the far end's line in the log"
echo "lintrel.exe showed the far end's line: $line"

#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows tests' side of Wine:
#   fixture.sh setup [PEER]   a prefix, COM5 on a Linux pty served by PEER, one wineserver for the run
#   fixture.sh run EXE        a test program under Wine
#   fixture.sh cleanup        the peer and the wineserver stopped
set -eu
dir=${LINTREL_WINE_DIR:?}
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64 # the wrapper warns about 32-bit Wine on each start

case $1 in
setup)
    mkdir -p "$dir"
    # Whatever an interrupted run left behind goes first.
    if [ -f "$dir/peer.pid" ]; then kill "$(cat "$dir/peer.pid")" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 # about 8 s, no X needed
    rm -f "$dir/peer.port"
    if [ -n "${2:-}" ]; then
        # The pty's side in a session of its own, out of the wineserver's way.
        # It ends with the run (CTest, this script's parent) if cleanup never comes.
        setsid "$2" --link "$dir/com5" --port-file "$dir/peer.port" --owner "$PPID" </dev/null >"$dir/peer.log" 2>&1 &
        echo $! >"$dir/peer.pid"
        for _ in $(seq 100); do [ -f "$dir/peer.port" ] && break; sleep 0.1; done
        [ -f "$dir/peer.port" ] || { echo "lintrel-pty-peer did not start: see $dir/peer.log"; exit 1; }
        # COM5 is the link; Wine lists it under SERIALCOMM once its server starts again.
        $wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$dir/com5" /f </dev/null >/dev/null 2>&1
    else
        echo "No lintrel-pty-peer given: the COM port tests are left out."
    fi
    wineserver -w
    # One server for the whole run: about 0.1 s a program instead of 4 s; it
    # ends by itself a minute after the last program, should cleanup never
    # come. Its services start now, without the run's output: a test's output
    # pipe they held would never close.
    wineserver -p60 </dev/null >/dev/null 2>&1
    $wine reg query 'HKLM\Software\Wine\Ports' </dev/null >/dev/null 2>&1 || true
    ;;
run)
    shift
    if [ -f "$dir/peer.port" ]; then
        LINTREL_PEER_PORT_FILE="Z:$dir/peer.port" exec $wine "$@"
    fi
    exec $wine "$@" --gtest_filter='-ComPort*'
    ;;
cleanup)
    if [ -f "$dir/peer.pid" ]; then
        kill "$(cat "$dir/peer.pid")" 2>/dev/null || true
        rm -f "$dir/peer.pid" "$dir/peer.port"
    fi
    wineserver -k 2>/dev/null || true
    ;;
esac

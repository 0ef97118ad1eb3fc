#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows tests' side of Wine:
#   fixture.sh setup [PEER]   a prefix, COM5 on a Linux pty served by PEER, an X
#                             server (Xvfb) and one wineserver for the run
#   fixture.sh run EXE        a test program under Wine
#   fixture.sh run SCRIPT ... a test script (*.sh) that runs Windows programs with $WINE
#   fixture.sh cleanup        the peer, the wineserver and the X server stopped
set -eu
dir=${LINTREL_WINE_DIR:?}
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=wine
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64 # the wrapper warns about 32-bit Wine on each start

case $1 in
setup)
    mkdir -p "$dir"
    # Whatever an interrupted run left behind goes first.
    for pid in peer xvfb; do
        if [ -f "$dir/$pid.pid" ]; then kill "$(cat "$dir/$pid.pid")" 2>/dev/null || true; fi
    done
    wineserver -k 2>/dev/null || true
    rm -f "$dir/display"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 # about 8 s, no X needed
    rm -f "$dir/peer.port"
    # A program that crashes fails its test at once, with no debugger's
    # dialog waiting on the X server for a click.
    $wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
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
    # An X server for the window's tests, which the wineserver's desktop
    # takes at its start. It ends with the run too: a watcher stops it once
    # CTest has gone.
    if command -v Xvfb >/dev/null; then
        setsid Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$dir/display.next" </dev/null >"$dir/xvfb.log" 2>&1 &
        echo $! >"$dir/xvfb.pid"
        for _ in $(seq 300); do [ -s "$dir/display.next" ] && break; sleep 0.1; done
        [ -s "$dir/display.next" ] || { echo "Xvfb did not start: see $dir/xvfb.log"; exit 1; }
        mv "$dir/display.next" "$dir/display"
        owner=$PPID xvfb=$(cat "$dir/xvfb.pid")
        setsid sh -c "while kill -0 $owner 2>/dev/null; do sleep 1; done; kill $xvfb 2>/dev/null" </dev/null >/dev/null 2>&1 &
        DISPLAY=:$(cat "$dir/display")
        export DISPLAY
    else
        echo "No Xvfb: the window's own test is left out."
    fi
    # One server for the whole run: about 0.1 s a program instead of 4 s; it
    # ends by itself a minute after the last program, should cleanup never
    # come. Its services start now, without the run's output: a test's output
    # pipe they held would never close.
    wineserver -p60 </dev/null >/dev/null 2>&1
    $wine reg query 'HKLM\Software\Wine\Ports' </dev/null >/dev/null 2>&1 || true
    ;;
run)
    shift
    if [ -s "$dir/display" ]; then
        DISPLAY=:$(cat "$dir/display")
        export DISPLAY
    fi
    case $1 in
    *.sh)
        WINE=$wine exec "$@"
        ;;
    esac
    if [ -f "$dir/peer.port" ]; then
        LINTREL_PEER_PORT_FILE="Z:$dir/peer.port" exec $wine "$@"
    fi
    # No far end: the COM port tests are left out too, within a filter given.
    exe=$1
    shift
    filter='-ComPort*'
    for arg in "$@"; do
        shift
        case $arg in
        --gtest_filter=-*) filter="${arg#--gtest_filter=}:ComPort*" ;;
        *) set -- "$@" "$arg" ;;
        esac
    done
    exec $wine "$exe" "$@" --gtest_filter="$filter"
    ;;
cleanup)
    if [ -f "$dir/peer.pid" ]; then
        kill "$(cat "$dir/peer.pid")" 2>/dev/null || true
        rm -f "$dir/peer.pid" "$dir/peer.port"
    fi
    wineserver -k 2>/dev/null || true
    if [ -f "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
        rm -f "$dir/xvfb.pid" "$dir/display"
    fi
    ;;
esac

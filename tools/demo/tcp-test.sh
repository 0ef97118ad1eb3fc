#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The demo device over TCP, used as a terminal uses it: it sends its sample
# lines and echoes; once the terminal has closed the port, or reset the
# connection while the device was sending, it serves the next connection;
# and a second device on its port is refused.
#
#   tcp-test.sh DEVICE           the Linux build
#   tcp-test.sh --wine DEVICE    the Windows build, in the prefix of the Wine tests' fixture
set -euo pipefail

run=()
if [ "$1" = --wine ]; then
    shift
    export WINEPREFIX="${LINTREL_WINE_DIR:?}/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    run=(wine)
    [ -x /usr/lib/wine/wine64 ] && run=(/usr/lib/wine/wine64)
fi
device=$1
patience=60 # seconds: only a hang waits this long

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && kill -CONT "$p" 2>/dev/null || true; done # held or not
    # A device that does not end by itself (a stop asked for before it
    # listened for one) is ended: the run never waits on it.
    for _ in $(seq 100); do
        alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

device_pid=
fail() {
    echo "FAIL: $*" >&2
    if [ -n "$device_pid" ] && ! kill -0 "$device_pid" 2>/dev/null; then
        status=0
        wait "$device_pid" || status=$?
        echo "(the device has ended, with status $status)" >&2
    fi
    echo "--- the device said:" >&2
    cat "$work"/*.out >&2 || true
    exit 1
}

# A device that ends with this script, however the script ends; with
# SIGPIPE as in a user's shell, not as ignored by a test runner.
start() { # start NAME ARGS...
    local name=$1
    shift
    : >"$work/$name.out" # there before the device has started, to be read at once
    setpriv --pdeathsig KILL -- env --default-signal=PIPE "${run[@]}" "$device" "$@" </dev/null \
        >"$work/$name.out" 2>&1 &
    pids+=($!)
}

start first --tcp 0 --interval 100
device_pid=$!
deadline=$((SECONDS + patience))
port=
while [ -z "$port" ]; do
    port=$(sed -nE 's|^demo device on tcp://127\.0\.0\.1:([0-9]+): .*|\1|p' "$work/first.out" || true)
    kill -0 "$device_pid" 2>/dev/null || fail "the device ended before it listened"
    [ "$SECONDS" -lt "$deadline" ] || fail "the device did not say its port"
    sleep 0.05
done

fd=
connect() {
    exec {fd}<>"/dev/tcp/127.0.0.1/$port" || fail "no connection to the device on port $port"
}

# Reads from the device until TEXT has come, in a line or in a prompt left without its line end.
expect() { # expect TEXT
    local deadline=$((SECONDS + patience)) line="" part status
    while [ "$SECONDS" -lt "$deadline" ]; do
        part=""
        status=0
        IFS= read -r -t 1 -u "$fd" part || status=$?
        line+=$part
        [[ $line == *"$1"* ]] && return 0
        if [ "$status" -eq 0 ]; then
            line=""
        elif [ "$status" -le 128 ]; then
            fail "the device closed the connection while '$1' was awaited"
        fi
    done
    fail "'$1' did not come"
}

# The port closed plainly, then with a reset, and opened again each time.
for round in one two three; do
    # Each step said as it starts: a run that is stopped shows where it was.
    echo "round $round: connecting to port $port"
    connect
    expect "Hello from the Lintrel demo device, line "
    printf 'echo-%s\r\n' "$round" >&"$fd"
    expect "echo-$round"
    if [ "$round" = two ]; then
        # The terminal goes while the device has more to echo: its first echo
        # after the close is answered with a reset, and the next one is sent
        # into the reset connection. Held still meanwhile, the device cannot
        # echo before the close, and what it sent before is read, so that the
        # close is an end and not yet a reset.
        echo "round two: holding the device, then closing with 32 KiB for it to echo"
        kill -STOP "$device_pid"
        deadline=$((SECONDS + patience))
        until [ "$(cut -d' ' -f3 "/proc/$device_pid/stat")" = T ]; do
            [ "$SECONDS" -lt "$deadline" ] || fail "the device could not be held"
            sleep 0.05
        done
        # Until a read finds nothing within its time (or the end): read -t 0
        # alone says "ready" at an end for ever.
        deadline=$((SECONDS + patience))
        while IFS= read -r -t 0.5 -d '' -u "$fd" junk; do
            [ "$SECONDS" -lt "$deadline" ] || fail "the held device's lines did not end"
        done
        head -c 32768 /dev/zero | tr '\0' x >&"$fd"
        exec {fd}>&-
        kill -CONT "$device_pid"
    else
        exec {fd}>&-
    fi
done

echo "a second device on port $port"
start second --tcp "$port"
second_pid=$!
deadline=$((SECONDS + patience))
while kill -0 "$second_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "a second device took the port in use"
    sleep 0.05
done
status=0
wait "$second_pid" || status=$?
[ "$status" -ne 0 ] || fail "a second device on the port in use ended with status 0"
grep -q "cannot listen on tcp://127.0.0.1:$port: the port is in use" "$work/second.out" ||
    fail "a second device on the port in use did not say so"

kill -0 "$device_pid" 2>/dev/null || fail "the device has ended"
echo "the demo device on port $port: lines, echo, a new connection after a close and after a reset, and its port kept"

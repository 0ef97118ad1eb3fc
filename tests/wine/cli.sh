#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lintrel-cli.exe under Wine: its exit statuses and words for the help, a
# wrong option and a port that is not there; and, with the far end of COM5
# in the fixture, a script that talks to a device there, the console's raw
# mode, and Ctrl+C. Run by fixture.sh run.
#
#   cli.sh LINTREL_CLI_EXE
set -euo pipefail
export LC_ALL=C # the far end's bytes, counted as bytes
exe=$1
dir=${LINTREL_WINE_DIR:?}
out=$dir/cli.out
fail() {
    echo "$*"
    exit 1
}

# What the program said, both streams, with Linux line ends.
said() { tr -d '\r' <"$out"; }
# Runs the program to its end, its status in $status.
run() {
    status=0
    $WINE "$exe" "$@" </dev/null >"$out" 2>&1 || status=$?
}
check() { # STATUS GREP_PATTERN WHAT
    [ "$status" = "$1" ] || fail "$3: status $status, not $1; it said: $(said)"
    grep -qE -- "$2" <<<"$(said)" || fail "$3: no '$2' in what it said: $(said)"
}

run --help
check 0 '^Usage: lintrel-cli PORT' "--help"
grep -q -- '--expect REGEX' <<<"$(said)" || fail "--help lists no steps: $(said)"
run --no-such-option x
check 2 "Unknown option 'no-such-option'" "a wrong option"
# Wine maps COM ports only to the serial devices this machine has: COM200 is none.
run COM200 --send hi
check 3 'COM200' "a port that is not there"
echo "lintrel-cli.exe: --help, a wrong option and a missing port end with 0, 2 and 3, and say why."

if [ ! -f "$dir/peer.port" ]; then
    echo "No far end for COM5 (lintrel-pty-peer): the script against a device is left out."
    exit 0
fi

# The device: the far end of COM5, through lintrel-pty-peer.
exec 3<>"/dev/tcp/127.0.0.1/$(cat "$dir/peer.port")"
peer() { # a command and its bytes; the answer's first line in $answer
    printf '%s\n%s' "$1" "${2:-}" >&3
    read -r answer <&3
}
send() {
    peer "send ${#1}" "$1"
    [ "$answer" = ok ] || fail "pty peer answered '$answer' to send"
}
heard=
# Reads what came on the line until it holds $1; fails when the program has ended first.
hear() {
    for _ in $(seq 240); do
        grep -qF -- "$1" <<<"$heard" && return 0
        peer "recv 4096 500"
        local count=${answer#data }
        local bytes=
        if [ "$count" -gt 0 ]; then IFS= read -r -N "$count" bytes <&3; fi
        heard+=$bytes
        kill -0 "$program" 2>/dev/null || break
    done
    grep -qF -- "$1" <<<"$heard" && return 0
    fail "COM5 did not hear '$1' (it heard '$heard'); lintrel-cli.exe said: $(said)"
}
# Up to two minutes for each: only a hang takes that long.
wait_for() {
    for _ in $(seq 240); do
        if eval "$1"; then return 0; fi
        kill -0 "$program" 2>/dev/null || fail "lintrel-cli.exe ended before $2: $(said)"
        sleep 0.5
    done
    fail "gave up waiting for $2; lintrel-cli.exe said: $(said)"
}
# The program's end, its status in $status.
wait_end() {
    for _ in $(seq 240); do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.5
    done
    kill -0 "$program" 2>/dev/null && fail "lintrel-cli.exe did not end; it said: $(said)"
    status=0
    wait "$program" || status=$?
    trap - EXIT
}
peer flush

# Like many a device's console, it shows its prompt when Enter is pressed:
# the script's first send says the port is open, and nothing the device says
# is lost to a port not yet open.
$WINE "$exe" COM5 --baud 115200 --timeout 60 --send-escapes '\r' --expect 'device> $' \
    --send-escapes 'status\r' --expect 'temperature [0-9.]+ C' </dev/null >"$out" 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true' EXIT
hear $'\r'
send $'\r\ndevice> '
hear $'status\r'
send $'temperature 23.5 C\r\ndevice> '
wait_end
[ "$status" = 0 ] || fail "the script on COM5 ended with $status: $(said)"
grep -qF 'temperature 23.5 C' <<<"$(said)" || fail "the device's answer is not in the output: $(said)"
echo "lintrel-cli.exe ran a script on COM5: the prompt expected, the command sent, the answer expected."

# On a console: a pty, which Wine makes one of (script(1) holds it, its keys
# from a pipe of our own).
keys=$dir/cli.keys
rm -f "$keys"
mkfifo "$keys"
exec 4<>"$keys"
on_console() {
    script -qfec "$(printf '%q ' "$WINE" "$exe" "$@")" /dev/null <"$keys" >"$out" 2>&1 &
    program=$!
    trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true' EXIT
}

# Raw mode: keys reach the device as they are typed, without Enter and
# unechoed; the command key's q ends the program, its reader stopped.
heard=
peer flush
on_console COM5 --baud 115200
wait_for 'grep -q "lists the commands" "$out" && grep -q "Open: COM5" "$out"' "the console connected to COM5"
printf 'abc' >&4
hear abc
send "hello from the device"
wait_for 'grep -qF "hello from the device" "$out"' "the device's bytes on the console"
! grep -q abc "$out" || fail "the console echoed the keys: $(said)"
printf '\024q' >&4
wait_end
[ "$status" = 0 ] || fail "Ctrl+T q ended the console with $status: $(said)"
echo "lintrel-cli.exe on a console: keys sent as typed and unechoed, the device's bytes shown, Ctrl+T q ends it."

# Ctrl+C ends a script as SIGINT would, once the steps have begun.
on_console COM5 --timeout 600 --expect 'never said'
wait_for 'grep -q "Open: COM5" "$out"' "the script's port open"
printf '\003' >&4
wait_end
[ "$status" = 130 ] || fail "Ctrl+C ended the script with $status, not 130: $(said)"
grep -q 'Ended by signal 2' <<<"$(said)" || fail "Ctrl+C's end is not said: $(said)"
echo "lintrel-cli.exe: Ctrl+C on its console ends a script with 130."

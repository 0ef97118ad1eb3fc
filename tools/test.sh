#!/usr/bin/env bash
# Builds Lintrel and runs every test: all of them on a normal build, then the
# engine's tests (and the window's pure ones, under ASan+UBSan) again under
# ASan+UBSan and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --timeout 300

for sanitizer in address thread; do
    echo "== engine tests under the ${sanitizer} sanitizer"
    targets=(engine_tests)
    gui=OFF
    if [ "$sanitizer" = address ]; then
        targets+=(terminal_tests) # the log store and the other pure helpers of the window
        gui=ON
    fi
    cmake -S . -B "build-$sanitizer" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLINTREL_GUI=$gui -DLINTREL_BENCH=OFF \
        -DLINTREL_SANITIZE="$sanitizer" >/dev/null
    cmake --build "build-$sanitizer" -j "$jobs" --target "${targets[@]}"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1 \
        ctest --test-dir "build-$sanitizer" -L 'unit|engine|pty' --output-on-failure --timeout 300
done

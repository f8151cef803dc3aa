#!/usr/bin/env bash
# Runs the suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the queue, store and
# counter tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWICK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    xvfb-run -a ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWICK_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$(nproc)" --target platform_tests host_view_tests
xvfb-run -a ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" \
    -R 'MainQueue|SerialQueue|Settings|NotificationCenter|TimeKeeping|ReviewPrompt'

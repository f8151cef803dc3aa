#!/usr/bin/env bash
# Runs the suite under AddressSanitizer and UndefinedBehaviorSanitizer, and the queue, store,
# counter and cookie-store tests under ThreadSanitizer. Every stage runs; the script fails if any
# stage did. Each runs as scripts/test.sh does, on a session bus of its own.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs="$(nproc)"
failed=()

stage() {
    local name="$1"
    shift
    echo "== $name"
    "$@" || failed+=("$name")
}

asan() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWICK_SANITIZE=address,undefined >/dev/null &&
        cmake --build build-asan -j"$jobs" &&
        ASAN_OPTIONS=detect_leaks=0 \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/sanitizers/ubsan.supp" \
            dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

tsan() {
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DBRINDLEWICK_SANITIZE=thread >/dev/null &&
        cmake --build build-tsan -j"$jobs" --target platform_tests host_view_tests &&
        G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
            dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
            -R 'MainQueue|SerialQueue|Settings|NotificationCenter|TimeKeeping|ReviewPrompt|CookieStorage'
}

stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer" tsan

if [ ${#failed[@]} -gt 0 ]; then
    printf 'failed: %s\n' "${failed[@]}"
    exit 1
fi
echo "all sanitizer stages passed"

#!/usr/bin/env bash
# Builds everything and runs the whole test suite under a virtual display and a session bus of its
# own (with the accessibility bus on it, as on a desktop), so that no test finds or starts another.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build --output-on-failure -j"$(nproc)"

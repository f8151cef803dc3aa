#!/usr/bin/env bash
# Builds the app against the local demo game server, starts the server and runs the app. With no
# display the app runs inside Xvfb and a session bus of its own for DEMO_SECONDS (default 20)
# seconds, with the notification permission already answered, in a data directory of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${DEMO_PORT:-8080}"

bash scripts/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DBRINDLEWICK_GAME_SERVER="http://game.localhost:${port}" -DBRINDLEWICK_GAME_DOMAIN=localhost >/dev/null
cmake --build build-demo -j"$(nproc)" --target brindlewick brindlewick-demo-server

build-demo/tools/demo-server/brindlewick-demo-server --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
sleep 0.5

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    build-demo/Brindlewick.app/brindlewick
else
    data="$(mktemp -d)"
    mkdir -p "$data/brindlewick/push"
    echo "{'permission': <true>}" > "$data/brindlewick/push/state"
    echo "no display: running headless inside Xvfb for ${DEMO_SECONDS:-20} s (data in $data)"
    XDG_DATA_HOME="$data" XDG_CACHE_HOME="$data/cache" \
        dbus-run-session -- timeout --preserve-status -s TERM "${DEMO_SECONDS:-20}" \
        xvfb-run -a build-demo/Brindlewick.app/brindlewick || true
fi

#!/usr/bin/env bash
# Launch benchmark: the app against a bare GTK + WebKit window, both opening the demo game's start
# page. Builds both and the demo server (build-bench, Release), runs them alternately RUNS times
# (default 10) on one Xvfb, each in fresh data directories, and prints the medians of the time to
# the first finished page and of the process tree's PSS as a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-10}"
port="${BENCH_PORT:-18600}"
build=build-bench
url="http://game.localhost:${port}/eu1/index.php"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH_GAME_PORT="$port" >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_app_launch bench_bare_webkit brindlewick-demo-server >/dev/null

work="$(mktemp -d)"
server=""
xserver=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    [ -n "$xserver" ] && kill "$xserver" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/demo-server/brindlewick-demo-server" --port "$port" >"$work/server.log" 2>&1 &
server=$!
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
for _ in $(seq 100); do
    grep -q "demo game server on" "$work/server.log" && [ -s "$work/display" ] && break
    sleep 0.1
done
grep -q "demo game server on" "$work/server.log" || { echo "the demo server did not start" >&2; exit 1; }
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# run <name> <program> [arguments]: one measured start in a session of its own, in fresh data
# directories; waits until every process of that session (the web engine's too) has ended.
run() {
    local name="$1" i="$2"
    shift 2
    local data="$work/$name-$i" out="$work/$name-$i.result"
    mkdir -p "$data/data/brindlewick/push" "$data/cache"
    echo "{'permission': <true>}" >"$data/data/brindlewick/push/state"
    XDG_DATA_HOME="$data/data" XDG_CACHE_HOME="$data/cache" \
        setsid timeout 60 "$@" "$out" >"$data/log" 2>&1 </dev/null &
    local session=$! status=0
    wait "$session" || status=$?
    for _ in $(seq 100); do
        pgrep -s "$session" >/dev/null || break
        sleep 0.1
    done
    if [ "$status" -ne 0 ] || ! grep -q "^launch_ms=" "$out" 2>/dev/null; then
        echo "$name run $i failed (status $status):" >&2
        tail -n 5 "$data/log" >&2
        exit 1
    fi
    echo "$name $i: $(cat "$out")" >&2
    cat "$out" >>"$work/$name.all"
}

for i in $(seq "$runs"); do
    run app "$i" "$build/bench/BenchApp.app/bench_app_launch"
    run bare "$i" "$build/bench/bench_bare_webkit" "$url"
done

# median <name> <key>
median() {
    sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$work/$1.all" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
app_ms=$(median app launch_ms)
bare_ms=$(median bare launch_ms)
app_kib=$(median app pss_kib)
bare_kib=$(median bare pss_kib)

echo
echo "Medians of $runs runs each, to the first finished page of the demo server's start page:"
echo
echo "| | launch (ms) | memory, PSS (KiB) |"
echo "|---|---:|---:|"
printf "| app | %.1f | %.0f |\n" "$app_ms" "$app_kib"
printf "| bare GTK + WebKit | %.1f | %.0f |\n" "$bare_ms" "$bare_kib"
awk -v a="$app_ms" -v b="$bare_ms" -v c="$app_kib" -v d="$bare_kib" \
    'BEGIN { printf "| app / bare | %.2f | %.2f |\n", a / b, c / d }'

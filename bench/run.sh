#!/usr/bin/env bash
# Launch benchmark: the app against a bare GTK + WebKit window, both opening the demo game's start
# page. Builds both and the bench's game server (build-bench, Release) and runs them alternately
# RUNS times (default 12) on one Xvfb, in two cases per round, each program in a data directory of
# its own for the round:
#   first launch: fresh data and caches (the engine's and the GL shader cache); the app asks the
#                 notification question, which nobody answers
#   later launch: the same directories again, warm; the app's answer is remembered
# It prints the medians of the time from process start to the server seeing the start page's
# request, to the first finished page, and of the process tree's PSS, as a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
# Both programs meet a session bus, as on a desktop; without one, X11 may start a bus for the
# display that the web engine's sandbox cannot reach.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- "$0" "$@"
fi
runs="${RUNS:-12}"
port="${BENCH_PORT:-18600}"
build=build-bench
url="http://game.localhost:${port}/eu1/index.php"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBENCH_GAME_PORT="$port" >/dev/null
cmake --build "$build" -j"${JOBS:-3}" --target bench_app_launch bench_bare_webkit bench_server >/dev/null

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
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

"$build/bench/bench_server" "$port" >"$work/server.log" 2>&1 &
server=$!
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
for _ in $(seq 100); do
    grep -q "bench server on" "$work/server.log" && [ -s "$work/display" ] && break
    sleep 0.1
done
grep -q "bench server on" "$work/server.log" || { echo "the bench server did not start" >&2; exit 1; }
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# run <program> <case> <round>: one measured start in a session of its own, in the round's data
# directories of that program; waits until every process of that session (the web engine's too)
# has ended, then adds "request_ms=" from the server's log to the program's result.
run() {
    local name="$1" case="$2" i="$3"
    local data="$work/$name-$i" out="$work/$name-$case-$i.result"
    local -a command=("$build/bench/BenchApp.app/bench_app_launch")
    [ "$name" = bare ] && command=("$build/bench/bench_bare_webkit" "$url")
    mkdir -p "$data/data/brindlewick/push" "$data/cache"
    [ "$case" = later ] && echo "{'permission': <true>}" >"$data/data/brindlewick/push/state"
    local seen
    seen=$(wc -l <"$work/server.log")
    XDG_DATA_HOME="$data/data" XDG_CACHE_HOME="$data/cache" \
        setsid timeout 60 "${command[@]}" "$out" >"$data/$case.log" 2>&1 </dev/null &
    local session=$! status=0
    wait "$session" || status=$?
    for _ in $(seq 100); do
        pgrep -s "$session" >/dev/null || break
        sleep 0.1
    done
    if [ "$status" -ne 0 ] || ! grep -q "^launch_ms=" "$out" 2>/dev/null; then
        echo "$name $case run $i failed (status $status):" >&2
        tail -n 5 "$data/$case.log" >&2
        exit 1
    fi
    local start arrived
    start=$(sed -n 's/.*start_ms=\([0-9.]*\).*/\1/p' "$out")
    arrived=$(tail -n +"$((seen + 1))" "$work/server.log" |
        sed -n 's|^request path=/eu1/index.php boot_ms=\([0-9.]*\)$|\1|p' | head -n 1)
    [ -n "$arrived" ] || { echo "$name $case run $i: the server saw no start page request" >&2; exit 1; }
    local line
    line="$(cat "$out") request_ms=$(awk -v a="$arrived" -v s="$start" 'BEGIN { printf "%.1f", a - s }')"
    echo "$name $case $i: $line" >&2
    echo "$line" >>"$work/$name-$case.all"
}

# Rounds alternate which program goes first; each case runs both programs back to back.
for i in $(seq "$runs"); do
    order=(app bare)
    [ $((i % 2)) -eq 0 ] && order=(bare app)
    for case in first later; do
        for name in "${order[@]}"; do run "$name" "$case" "$i"; done
    done
done

# median <program> <case> <key>
median() {
    sed -n "s/.*$3=\([0-9.]*\).*/\1/p" "$work/$1-$2.all" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# row <case label> <case> <measure label> <key> <divisor>
row() {
    local b a
    b=$(median bare "$2" "$4")
    a=$(median app "$2" "$4")
    awk -v c="$1" -v m="$3" -v a="$a" -v b="$b" -v d="$5" \
        'BEGIN { printf "| %s | %s | %.0f | %.0f | %.2f |\n", c, m, b / d, a / d, a / b }'
}

echo
echo "Medians of $runs runs each (load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo
echo "| case | measure | bare | app | app / bare |"
echo "|---|---|---:|---:|---:|"
for case in first later; do
    label="first launch: fresh caches, question shown"
    [ "$case" = later ] && label="later launch: warm caches, answer remembered"
    row "$label" "$case" "to the page request (ms)" request_ms 1
    row "" "$case" "to the first finished page (ms)" launch_ms 1
    row "" "$case" "memory, PSS (MiB)" pss_kib 1024
done

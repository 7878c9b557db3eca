#!/usr/bin/env bash
# Soak test: two kitchen monitors on one SQLite kitchen database for MINUTES minutes.
#
#   tools/soak.sh [--build DIR] [--keep DIR] MINUTES
#
# Monitor 1 shows every production centre, monitor 2 only centre 1; both run under one private
# Xvfb, side by side, each in its own working folder with its own Fornalha.ini, and each plays its
# tones into its own WAV file through a private ALSA configuration. The point-of-sale simulator
# places 10 orders a minute (and now and then cancels a line); a stand-in cook marks random shown
# lines ready, clears finished orders and closes random ones through the database, and closes the
# comments windows that pop up by touching their close button.
#
# Every status write to pedidosext is logged by a trigger, with its time. At the end it checks that
# every line on show was acknowledged within 2 s of being written (a line cancelled before any board
# saw it: its cancellation within 2 s), that no line was acknowledged twice (the tone pairs of both
# monitors against the lines acknowledged, and the writes themselves), that no monitor shows an error
# box, and that both monitors are alive. Each monitor's resident memory is recorded every 10 s.
# It prints a short report and exits with status 1 when a check failed (2: wrong usage).
#
# --build DIR   the build folder with fornalha and fornalha-sim (default: $SOAK_BUILD_DIR or build)
# --keep DIR    copy the report, the memory CSV, the database and the logs into DIR
# SOAK_MAX_GROWTH_MB  fail when a monitor's memory grows more than this (default: not checked)
set -euo pipefail

usage() {
    echo "usage: tools/soak.sh [--build DIR] [--keep DIR] MINUTES" >&2
    exit 2
}

build_dir=${SOAK_BUILD_DIR:-build}
keep_dir=""
minutes=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --build) [[ $# -ge 2 ]] || usage; build_dir=$2; shift 2 ;;
        --keep) [[ $# -ge 2 ]] || usage; keep_dir=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) usage ;;
        *) [[ -z "$minutes" ]] || usage; minutes=$1; shift ;;
    esac
done
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
((seconds > 0)) || usage

readonly rate=10
repo=$(cd "$(dirname "$0")/.." && pwd)
helper="$repo/tools/soak.py"
for tool in Xvfb xdotool python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "soak: $tool is not installed (make deps)" >&2
        exit 1
    fi
done
build_dir=$(cd "$build_dir" 2>/dev/null && pwd) || { echo "soak: no build folder $build_dir" >&2; exit 1; }
for program in fornalha fornalha-sim; do
    if [[ ! -x "$build_dir/$program" ]]; then
        echo "soak: $build_dir/$program is missing; build it first" >&2
        exit 1
    fi
done
if [[ -n "$keep_dir" ]]; then
    mkdir -p "$keep_dir"
    keep_dir=$(cd "$keep_dir" && pwd)
fi

work=$(mktemp -d -t fornalha-soak.XXXXXX)
pids=()
cleanup() {
    local i pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Ends one process started here and waits for it.
stop() {
    if kill -0 "$1" 2>/dev/null; then
        kill -TERM "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}

# A private X server wide enough for both boards side by side.
Xvfb -displayfd 3 -screen 0 2560x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
    echo "soak: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# The kitchen database with the event log.
db="$work/cozinha.db"
"$build_dir/fornalha-sim" init "$db" >/dev/null
python3 "$helper" prepare "$db"

# One copy of the program, so no Fornalha.ini or language file of the build folder applies.
mkdir -p "$work/program"
cp "$build_dir/fornalha" "$work/program/fornalha"

# ALSA's own configuration, then ours, which sends the default device to a WAV file.
alsa_system=$(python3 "$helper" alsa-config)

monitor_pids=()
wavs=()
for k in 1 2; do
    dir="$work/monitor$k"
    mkdir -p "$dir"
    centre=$([[ $k == 1 ]] && echo 0 || echo 1)
    left=$(((k - 1) * 1280))
    printf '[OPCOES]\r\nPosicao inicial=%d\r\nResolucao horizontal=1280\r\nResolucao vertical=1024\r\nCor da familia=1\r\nCentro de producao=%d\r\nImpressora=ticket.txt\r\n' \
        "$left" "$centre" >"$dir/Fornalha.ini"
    {
        printf '\xff\xfe'
        printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=%s\r\n' "$db" |
            iconv -f UTF-8 -t UTF-16LE
    } >"$dir/Petisco.UDL"
    wav="$dir/tones.wav"
    cat >"$dir/asound.conf" <<EOF
pcm.!default {
    type file
    slave { pcm { type null } }
    format wav
    file "$wav"
}
EOF
    (cd "$dir" && ALSA_CONFIG_PATH="${alsa_system:+$alsa_system:}$dir/asound.conf" \
        exec "$work/program/fornalha" >"$dir/stdout.log" 2>"$dir/stderr.log") &
    pids+=($!)
    monitor_pids+=($!)
    wavs+=("$wav")
done

# Both boards up before the first order.
for k in 0 1; do
    up=0
    for _ in $(seq 1 150); do
        if xdotool search --all --onlyvisible --pid "${monitor_pids[k]}" --name '^Pedidos de Cozinha' >/dev/null 2>&1; then
            up=1
            break
        fi
        kill -0 "${monitor_pids[k]}" 2>/dev/null || break
        sleep 0.2
    done
    if ((up == 0)); then
        echo "soak: monitor $((k + 1)) did not show its board:" >&2
        cat "$work/monitor$((k + 1))/stderr.log" >&2
        exit 1
    fi
done

monitor_args=()
for pid in "${monitor_pids[@]}"; do monitor_args+=(--monitor "$pid"); done
python3 "$helper" sample --csv "$work/rss.csv" --problems "$work/problems.txt" "${monitor_args[@]}" \
    2>"$work/sample.log" &
sampler=$!
pids+=($sampler)
python3 "$helper" cook "$db" --stats "$work/cook.json" "${monitor_args[@]}" 2>"$work/cook.log" &
cook=$!
pids+=($cook)
"$build_dir/fornalha-sim" run "$db" --rate "$rate" --duration "$seconds" >"$work/sim.log" 2>&1 &
sim=$!
pids+=($sim)

echo "soak: $minutes min on $DISPLAY, work folder $work"
failures=()
while kill -0 "$sim" 2>/dev/null; do
    for k in 0 1; do
        if ! kill -0 "${monitor_pids[k]}" 2>/dev/null; then
            failures+=("monitor $((k + 1)) ended during the run")
            break 2
        fi
    done
    sleep 1
done
stop "$sim"
if grep -q -i 'error' "$work/sim.log"; then failures+=("the simulator reported: $(grep -i -m1 error "$work/sim.log")"); fi

# Let the boards acknowledge the last orders, then stop the cook.
sleep 4
stop "$cook"
sleep 2
end_time=$(python3 -c 'import time; print(time.time())')
for k in 0 1; do
    if ! kill -0 "${monitor_pids[k]}" 2>/dev/null; then
        status=0
        wait "${monitor_pids[k]}" || status=$?
        failures+=("monitor $((k + 1)) is not alive at the end (exit status $status)")
    fi
done
stop "$sampler"
sleep 1

report_args=(--db "$db" --csv "$work/rss.csv" --problems "$work/problems.txt" --stats "$work/cook.json"
    --minutes "$minutes" --rate "$rate" --end-time "$end_time" --out "$work/report.txt")
for wav in "${wavs[@]}"; do report_args+=(--wav "$wav"); done
for text in "${failures[@]}"; do report_args+=(--failure "$text"); done
if [[ -n "${SOAK_MAX_GROWTH_MB:-}" ]]; then
    report_args+=(--max-growth-kb "$(awk -v m="$SOAK_MAX_GROWTH_MB" 'BEGIN { printf "%d", m * 1024 }')")
fi
status=0
python3 "$helper" report "${report_args[@]}" || status=$?

if [[ -n "$keep_dir" ]]; then
    cp "$work/report.txt" "$work/rss.csv" "$work/sim.log" "$work/cook.log" "$keep_dir/"
    [[ -f "$work/cook.json" ]] && cp "$work/cook.json" "$keep_dir/"
    [[ -f "$work/problems.txt" ]] && cp "$work/problems.txt" "$keep_dir/"
    for k in 1 2; do cp "$work/monitor$k/stderr.log" "$keep_dir/monitor$k-stderr.log"; done
    sqlite3_backup="$keep_dir/cozinha.db"
    python3 -c 'import sqlite3, sys
src = sqlite3.connect(sys.argv[1]); dst = sqlite3.connect(sys.argv[2]); src.backup(dst)' "$db" "$sqlite3_backup"
    echo "soak: report, memory samples, database and logs kept in $keep_dir"
fi
exit "$status"

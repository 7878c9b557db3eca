#!/usr/bin/env bash
# Demo: a kitchen monitor fed by the point-of-sale simulator.
#
#   tools/demo.sh BUILD_DIR
#
# Works in BUILD_DIR/demo: creates the kitchen database cozinha.db, the data link Petisco.UDL and
# Fornalha.ini (family colours on) when they are missing, places a few orders at once so the board
# is not empty, keeps placing about ten a minute in the background, and runs the monitor there.
# Closing the monitor stops the simulator. The simulator's progress goes to BUILD_DIR/demo/sim.log.
# With COUNTRY_CODE set (e.g. make demo COUNTRY_CODE=EN) the monitor runs in that language.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: tools/demo.sh BUILD_DIR" >&2
    exit 2
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "demo: to run it on a virtual screen use: xvfb-run make demo" >&2
    exit 1
fi

build_dir=$(cd "$1" && pwd)
sim="$build_dir/fornalha-sim"
monitor="$build_dir/fornalha"
for program in "$sim" "$monitor"; do
    if [[ ! -x "$program" ]]; then
        echo "demo: $program is missing; build first (make build)" >&2
        exit 1
    fi
done

# The language is chosen by the Fornalha.ini beside the executable, not by the demo's own: the demo
# then runs a copy of the monitor in BUILD_DIR/demo/program with the language files and that setting,
# so the build folder (which the tests use) is left alone.
if [[ -n "${COUNTRY_CODE:-}" ]]; then
    if [[ ! "$COUNTRY_CODE" =~ ^[A-Za-z0-9_-]+$ ]]; then
        echo "demo: COUNTRY_CODE must be a code such as EN, ES or FR" >&2
        exit 2
    fi
    program_dir="$build_dir/demo/program"
    mkdir -p "$program_dir"
    cp "$monitor" "$program_dir/fornalha"
    cp "$build_dir"/*.lng "$program_dir/" 2>/dev/null || true
    printf '[OPCOES]\r\nCountryCode=%s\r\n' "$COUNTRY_CODE" >"$program_dir/Fornalha.ini"
    if [[ ! -f "$program_dir/$COUNTRY_CODE.lng" ]]; then
        echo "demo: no $COUNTRY_CODE.lng beside the monitor; it shows its built-in Portuguese texts" >&2
    fi
    monitor="$program_dir/fornalha"
fi

demo_dir="$build_dir/demo"
mkdir -p "$demo_dir"
cd "$demo_dir"

if [[ ! -f cozinha.db ]]; then
    "$sim" init cozinha.db
fi

# The data link as Windows writes it: UTF-16LE with a byte-order mark and CRLF line ends.
if [[ ! -f Petisco.UDL ]]; then
    {
        printf '\xff\xfe'
        printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=cozinha.db\r\n' |
            iconv -f UTF-8 -t UTF-16LE
    } >Petisco.UDL
fi

if [[ ! -f Fornalha.ini ]]; then
    printf '[OPCOES]\r\nCor da familia=1\r\n' >Fornalha.ini
fi

# A handful of orders at once, then a steady flow.
"$sim" run cozinha.db --orders 6 --rate 0 --quiet
"$sim" run cozinha.db --rate 10 >sim.log 2>&1 &
sim_pid=$!

stop_simulator() {
    if kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "demo: monitor running in $demo_dir (simulator log: sim.log)"
status=0
"$monitor" || status=$?
exit "$status"

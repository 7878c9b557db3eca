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

demo_name=demo
demo_usage=tools/demo.sh
. "$(dirname "${BASH_SOURCE[0]}")/demo-lib.sh"
demo_open "$@"
demo_require "$sim" "$monitor"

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

demo_enter "$build_dir/demo"
# The data link is written once: an edited one is kept.
[[ -f Petisco.UDL ]] || demo_write_link 'Provider=SQLite;Data Source=cozinha.db'
demo_place_orders

echo "demo: monitor running in $demo_dir (simulator log: sim.log)"
demo_run_monitor

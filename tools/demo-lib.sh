# What the demos share (tools/demo.sh, tools/tds/demo-mssql.sh), sourced by each after it sets demo_name (the
# prefix of its messages and its make target) and demo_usage (its own path). Bash.

# demo_open ARGS...: the one argument BUILD_DIR and a display are checked; sets build_dir, sim and monitor.
demo_open() {
    if [[ $# -ne 1 ]]; then
        echo "usage: $demo_usage BUILD_DIR" >&2
        exit 2
    fi
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        echo "$demo_name: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
        echo "$demo_name: to run it on a virtual screen use: xvfb-run make $demo_name" >&2
        exit 1
    fi
    build_dir=$(cd "$1" && pwd)
    sim="$build_dir/fornalha-sim"
    monitor="$build_dir/fornalha"
}

# demo_require PROGRAM...: each must be built.
demo_require() {
    local program
    for program in "$@"; do
        if [[ ! -x "$program" ]]; then
            echo "$demo_name: $program is missing; build first (make build)" >&2
            exit 1
        fi
    done
}

# demo_enter DIR: works in DIR (made when missing), with a kitchen database cozinha.db and a Fornalha.ini with
# family colours on, each made when missing. What the demo starts afterwards (demo_started) is stopped when it
# ends, the last started first.
demo_pids=()
demo_enter() {
    demo_dir=$1
    mkdir -p "$demo_dir"
    cd "$demo_dir"
    [[ -f cozinha.db ]] || "$sim" init cozinha.db
    [[ -f Fornalha.ini ]] || printf '[OPCOES]\r\nCor da familia=1\r\n' >Fornalha.ini
    trap demo_stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# demo_started PID: a process to stop when the demo ends.
demo_started() {
    demo_pids+=("$1")
}

demo_stop() {
    local k pid
    for ((k = ${#demo_pids[@]} - 1; k >= 0; k--)); do
        pid=${demo_pids[k]}
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}

# demo_write_link INITSTRING: the data link Petisco.UDL as Windows writes it: UTF-16LE with a byte-order mark and
# CRLF line ends.
demo_write_link() {
    {
        printf '\xff\xfe'
        printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n%s\r\n' "$1" |
            iconv -f UTF-8 -t UTF-16LE
    } >Petisco.UDL
}

# demo_place_orders: a handful of orders at once, then a steady flow of about ten a minute (its progress in
# sim.log); sets sim_pid.
demo_place_orders() {
    "$sim" run cozinha.db --orders 6 --rate 0 --quiet
    "$sim" run cozinha.db --rate 10 >sim.log 2>&1 &
    sim_pid=$!
    demo_started "$sim_pid"
}

# demo_run_monitor: runs the monitor in the demo's folder and ends with its exit status.
demo_run_monitor() {
    local status=0
    "$monitor" || status=$?
    exit "$status"
}

# Shared set-up of the screen tests, sourced by each of them: tool checks, a private Xvfb, clean-up on
# exit, check reporting, polling and pixel reading.
# shellcheck shell=bash

# Ends the test with a failure unless every named command is installed.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "FAIL: $tool is not installed" >&2
            exit 1
        fi
    done
}

# Clean-up registry: the processes to end and the work folder to remove when the script exits.
cleanup_pids=()
cleanup_dir=""
kill_on_exit() { cleanup_pids+=("$1"); }
# Drops a process the script has already waited for, so that its number is not signalled again.
forget_pid() {
    local pid kept=()
    for pid in "${cleanup_pids[@]}"; do
        [[ "$pid" == "$1" ]] || kept+=("$pid")
    done
    cleanup_pids=("${kept[@]}")
}
remove_on_exit() { cleanup_dir=$1; }

# Ends the registered processes, newest first (the X server last), then removes the work folder.
# A stopped process is continued first, as it would not act on SIGTERM before.
cleanup() {
    local i pid
    for ((i = ${#cleanup_pids[@]} - 1; i >= 0; i--)); do
        pid=${cleanup_pids[i]}
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -CONT "$pid" 2>/dev/null
            kill -TERM "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    [[ -n "$cleanup_dir" ]] && rm -rf "$cleanup_dir"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Starts a private X server and points DISPLAY and Qt at it; $1 is the folder for its display number
# and log. Xvfb picks a free display number and writes it once it accepts connections.
start_xvfb() {
    local dir=$1 xvfb_pid
    # -noreset: the server stays up between programs (a reset when the last one leaves can refuse the next).
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    kill_on_exit "$xvfb_pid"
    for _ in $(seq 1 300); do
        [[ -s "$dir/display" ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -s "$dir/display" ]]; then
        echo "FAIL: Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        exit 1
    fi
    DISPLAY=":$(head -n1 "$dir/display")"
    export DISPLAY
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
    echo "Xvfb on $DISPLAY"
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    while ((SECONDS < deadline)); do
        "$@" && return 0
        sleep 0.2
    done
    "$@"
}

# Checks that window $1 is named exactly $2 as window managers and xdotool getwindowname read it
# (_NET_WM_NAME; a search by name reads the legacy WM_NAME instead); $3 says which window it is.
expect_window_name() {
    local got
    got=$(xdotool getwindowname "$1" 2>/dev/null)
    if [[ "$got" == "$2" ]]; then pass "$3 named '$got'"; else fail "$3 named '$got', expected exactly '$2'"; fi
}

# The names of the visible windows of process $1, separated by '|'.
window_names_of() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do printf '%s|' "$(xdotool getwindowname "$w" 2>/dev/null)"; done
}

# The colour of pixel ($2,$3) of image $1 as RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tail -n1 | tr a-f A-F; }

# Clicks the close button of a 1024x768 board (978,8 40x36) and checks that monitor $1, a child of this
# shell, ends with status 0 within 15 s.
close_monitor() {
    local pid=$1 status=0 deadline=$((SECONDS + 15))
    # Touches are ignored for 300 ms after a box closes.
    sleep 0.4
    xdotool mousemove 998 26 click 1
    while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the monitor still runs 15 s after its close button was clicked"
        return
    fi
    wait "$pid" || status=$?
    forget_pid "$pid"
    if ((status == 0)); then pass "close button ends the monitor with status 0"; else
        fail "the monitor ended with status $status"
    fi
}

# Reports the outcome as the test's last step: exits with status 1 if any check failed.
finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

#!/usr/bin/env bash
# Screen test of the board on a real X server.
#
#   board_e2e.sh FORNALHA FORNALHA_SIM
#
# 1. A kitchen with four orders whose times are set relative to now runs under the real monitor on a
#    private Xvfb. Once the monitor has acknowledged the new and cancelled lines, a screenshot must show
#    the ticket panels in order of their start time with their urgency colours, the cancelled line on
#    silver, the ready line in silver text, no panel for the order whose lines are all ready, and the
#    window at (0,0) in 1024x768, titled exactly "Pedidos de Cozinha" and of the window class "Fornalha".
#    Clicking the close button must end the program with status 0.
# 2. A data link naming a missing SQLite file: the error box titled exactly "Aviso" appears, Return
#    dismisses it and the program ends with a non-zero status without creating the file.
#
# Needs Xvfb, xdotool, ImageMagick and sqlite3.
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: board_e2e.sh FORNALHA FORNALHA_SIM" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool import convert sqlite3

work=$(mktemp -d)
remove_on_exit "$work"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" "$1" "$2"; }

# Waits up to $2 seconds for process $1 (a child of this shell) to end; sets exit_status to its exit
# status, or to "running". Runs in this shell, not a subshell, so that wait sees the child.
exit_status=""
wait_exit() {
    local pid=$1 deadline=$((SECONDS + $2))
    while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        exit_status=running
    else
        exit_status=0
        wait "$pid" || exit_status=$?
    fi
}

# How many pixels of colour $6 (RRGGBB) the rectangle x y w h of image $1 holds.
count_colour() { convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- | grep -ci "#$6"; }

colour_name() {
    case $1 in
    00FF00) echo lime ;;
    FFFF00) echo yellow ;;
    FF0000) echo red ;;
    C0C0C0) echo silver ;;
    *) echo "#$1" ;;
    esac
}

monitor_window() { xdotool search --onlyvisible --name '^Pedidos de Cozinha$' 2>/dev/null | head -n1; }

# ------------------------------------------------------------------------------------------
# Run 1: the board.
kitchen="$work/kitchen"
mkdir "$kitchen"
cd "$kitchen" || exit 1
"$sim" init cozinha.db || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >Petisco.UDL
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nPosicao inicial=0\r\n' >Fornalha.ini

# Order numbers run against start times, so the board must sort by start time, not by number.
#   11: started 40 min ago, due in 60 min  -> 60 of 100 min left: lime, first panel
#       lines: new, cancelled, ready, new
#   12: started 30 min ago, due 5 min ago  -> overdue: red, second panel
#   13: started 15 min ago, due in 5 min   -> 5 of 20 min left: yellow, third panel
#   14: started 35 min ago, every line ready -> no panel
t() { echo "datetime('now','localtime','$1 minutes')"; }
sql cozinha.db "
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES
  (11, $(t -40), $(t -40), $(t +60), 1, 0, 1),
  (12, $(t -30), $(t -30), $(t -5), 2, 0, 1),
  (13, $(t -15), $(t -15), $(t +5), 3, 0, 1),
  (14, $(t -35), $(t -35), $(t +20), 4, 0, 1);
INSERT INTO pedidosext (id, numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora) VALUES
  (101, 11, 1, 0, $(t -40), 201, 'Caldo verde', 1, '', 0, 0, 0, 1),
  (102, 11, 1, 0, $(t -40), 301, 'Bacalhau', 2, '', 2, 0, 0, 1),
  (103, 11, 1, 0, $(t -40), 401, 'Bitoque', 1, '', 1, 0, 0, 1),
  (104, 11, 1, 0, $(t -40), 202, 'Sopa', 1, '', 0, 0, 0, 1),
  (105, 12, 2, 0, $(t -30), 406, 'Francesinha', 1, '', 0, 0, 0, 1),
  (106, 13, 3, 0, $(t -15), 307, 'Arroz', 1, '', 0, 0, 0, 1),
  (107, 14, 4, 0, $(t -35), 402, 'Secretos', 1, '', 1, 0, 0, 1);
" || { echo "FAIL: could not insert the orders" >&2; exit 1; }

"$monitor" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"

acknowledged() {
    [[ "$(sql cozinha.db "SELECT group_concat(id || ':' || status, ' ') FROM (SELECT id, status FROM pedidosext ORDER BY id)")" == \
        "101:10 102:3 103:1 104:10 105:10 106:10 107:1" ]]
}
if wait_for 20 acknowledged; then
    pass "new lines acknowledged (0 -> 10), cancelled line acknowledged (2 -> 3), ready lines untouched"
else
    fail "statuses after 20 s: $(sql cozinha.db "SELECT group_concat(id || ':' || status, ' ') FROM pedidosext")," \
        "expected 101:10 102:3 103:1 104:10 105:10 106:10 107:1"
fi

# Panel tops/lefts of a 1024x768 board; the body point lies below the sixth line of a panel.
declare -a left=(6 216 426 636) expect=(00FF00 FF0000 FFFF00)
top=54
shot="$work/board.png"

# The board is drawn at the end of the cycle that wrote the statuses; poll a few screenshots for it.
board_drawn() {
    import -window root "$shot" 2>/dev/null || return 1
    local k
    for k in 0 1 2; do
        [[ "$(pixel "$shot" $((left[k] + 100)) $((top + 210)))" == "${expect[k]}" ]] || return 1
    done
    return 0
}
wait_for 15 board_drawn >/dev/null 2>&1
if [[ ! -s "$shot" ]]; then
    fail "no screenshot could be taken"
else
    for k in 0 1 2; do
        x=$((left[k] + 100)) y=$((top + 210))
        got=$(pixel "$shot" "$x" "$y")
        if [[ "$got" == "${expect[k]}" ]]; then
            pass "panel $((k + 1)) at ($x,$y) is $(colour_name "$got")"
        else
            fail "panel $((k + 1)) at ($x,$y) is $(colour_name "$got"), expected $(colour_name "${expect[k]}")"
        fi
        # The left margin, beside the fourth line slot, carries the same colour.
        got=$(pixel "$shot" $((left[k] + 8)) $((top + 140)))
        [[ "$got" == "${expect[k]}" ]] || fail "panel $((k + 1)) margin at ($((left[k] + 8)),$((top + 140))) is $(colour_name "$got")"
    done
    # The fourth slot stays empty: order 14 has nothing left to cook.
    for point in "736 264" "736 100" "316 488"; do
        read -r x y <<<"$point"
        got=$(pixel "$shot" "$x" "$y")
        case $got in
        00FF00 | FFFF00 | FF0000) fail "($x,$y), where no panel stands, shows panel colour $(colour_name "$got")" ;;
        *) pass "no panel at ($x,$y) ($(colour_name "$got"))" ;;
        esac
    done
    # Panel 1, slot 2 (the cancelled line): its label is painted silver. Its right end holds no text.
    x=$((left[0] + 200)) y=$((top + 26 + 32 + 3))
    got=$(pixel "$shot" "$x" "$y")
    if [[ "$got" == C0C0C0 ]]; then pass "cancelled line label on silver"; else
        fail "cancelled line label at ($x,$y) is $(colour_name "$got"), expected silver"
    fi
    # Slot 3 (the ready line) is written in silver on the panel colour; slot 1 (a new line) is not.
    ready=$(count_colour "$shot" $((left[0] + 60)) $((top + 26 + 64)) 140 32 C0C0C0)
    plain=$(count_colour "$shot" $((left[0] + 60)) $((top + 26)) 140 32 C0C0C0)
    if ((ready >= 20 && plain == 0)); then
        pass "ready line in silver text ($ready silver pixels; new line: $plain)"
    else
        fail "ready line label holds $ready silver pixels (expected at least 20), new line $plain (expected 0)"
    fi
    # Something must be written in the new line's label: pixels other than the panel colour.
    other=$((140 * 32 - $(count_colour "$shot" $((left[0] + 60)) $((top + 26)) 140 32 00FF00)))
    ((other >= 20)) && pass "new line label has text ($other pixels)" || fail "new line label at panel 1 slot 1 looks empty"
fi

wid=$(wait_for 10 monitor_window)
if [[ -z "$wid" ]]; then
    fail "no visible window named 'Pedidos de Cozinha'; windows: $(window_names_of "$monitor_pid")"
else
    expect_window_name "$wid" "Pedidos de Cozinha" "main window"
    # The program's name stays the window class (the desktop entry's name).
    if xdotool search --onlyvisible --class '^Fornalha$' 2>/dev/null | grep -qx "$wid"; then
        pass "main window of class Fornalha"
    else
        fail "the main window is not of the window class Fornalha"
    fi
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    if [[ "$X,$Y ${WIDTH}x$HEIGHT" == "0,0 1024x768" ]]; then
        pass "window at 0,0 size 1024x768"
    else
        fail "window at $X,$Y size ${WIDTH}x$HEIGHT, expected 0,0 1024x768"
    fi
fi

# Close button (978,8 40x36 on a 1024x768 window).
xdotool mousemove 998 26 click 1
wait_exit "$monitor_pid" 15
if [[ "$exit_status" == 0 ]]; then
    pass "close button ends the monitor with status 0"
else
    fail "after the close-button click the monitor's status is '$exit_status' (expected 0)"
    sed 's/^/  monitor: /' "$work/monitor.log" >&2
fi
[[ "$exit_status" == running ]] || forget_pid "$monitor_pid"

# ------------------------------------------------------------------------------------------
# Run 2: the database cannot be opened.
broken="$work/broken"
mkdir "$broken"
cd "$broken" || exit 1
printf '[oledb]\r\nProvider=SQLite;Data Source=missing.db\r\n' >Petisco.UDL

"$monitor" >"$work/monitor2.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"
error_box() { xdotool search --onlyvisible --name '^Aviso$' 2>/dev/null | head -n1; }
box=$(wait_for 20 error_box)
if [[ -z "$box" ]]; then
    fail "no error box titled 'Aviso' appeared for a missing database; windows: $(window_names_of "$monitor_pid")"
else
    expect_window_name "$box" "Aviso" "error box"
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
fi
wait_exit "$monitor_pid" 15
case $exit_status in
running) fail "the monitor is still running after its connection error was dismissed" ;;
0) fail "the monitor ended with status 0 after a connection error" ;;
*) pass "failed connection ends the monitor with status $exit_status" ;;
esac
[[ "$exit_status" == running ]] || forget_pid "$monitor_pid"
if [[ -e missing.db ]]; then
    fail "the failed connection created missing.db"
else
    pass "no database file created"
fi

finish

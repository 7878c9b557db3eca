#!/usr/bin/env bash
# Screen test of a language file on a real X server.
#
#   language_e2e.sh FORNALHA FORNALHA_SIM
#
# A copy of the monitor runs from a folder of its own, with EN.lng and FR.lng (from the build folder,
# beside FORNALHA) and a Fornalha.ini that chooses EN; the working directory's Fornalha.ini names FR,
# which must not count. The main window must carry the English title of EN.lng and not the Portuguese
# one; touching the order's line opens the chooser under its English title; its first button marks the
# line ready and prints a ticket whose place, seat and waiter texts are the English ones of EN.lng.
# The close button then ends the monitor with status 0. Window names are matched whole: nothing is added
# to a window's own title.
# A second copy, whose language file empties the caption of the error boxes, starts on a missing
# database: its connection error box carries an empty name, and Return on it ends the monitor.
#
# Needs Xvfb, xdotool, ImageMagick, sqlite3 and iconv.
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: language_e2e.sh FORNALHA FORNALHA_SIM" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")
lang_dir=$(dirname "$monitor")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool import convert sqlite3 iconv
for code in EN FR; do
    if [[ ! -f "$lang_dir/$code.lng" ]]; then
        echo "FAIL: $code.lng is not beside $monitor" >&2
        exit 1
    fi
done

work=$(mktemp -d)
remove_on_exit "$work"

# A value of a language file (Windows-1252, CRLF) as UTF-8: names match without regard to case,
# the value is trimmed and loses one pair of enclosing quotes.
lng_value() {
    iconv -f WINDOWS-1252 -t UTF-8 "$1" | tr -d '\r' | awk -v section="$2" -v key="$3" '
        /^[ \t]*\[/ { s = $0; gsub(/^[ \t]*\[[ \t]*|[ \t]*\].*$/, "", s); in_section = (tolower(s) == tolower(section)); next }
        in_section && index($0, "=") {
            k = substr($0, 1, index($0, "=") - 1); v = substr($0, index($0, "=") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v)
            if (tolower(k) == tolower(key)) {
                if (length(v) >= 2 && (substr(v, 1, 1) == "\"" || substr(v, 1, 1) == "'\''") && substr(v, length(v)) == substr(v, 1, 1))
                    v = substr(v, 2, length(v) - 2)
                print v; exit
            }
        }'
}
# A text as an extended regular expression that matches it literally.
literal_re() { printf '%s' "$1" | sed 's/[][\.|$(){}?+*^]/\\&/g'; }

en="$lang_dir/EN.lng"
main_title=$(lng_value "$en" main Caption)
chooser_title=$(lng_value "$en" opcoes Caption)
table_text=$(lng_value "$en" main Table)
seat_text=$(lng_value "$en" main Seat)
by_text=$(lng_value "$en" main RequestBy)
for name in main_title chooser_title table_text seat_text by_text; do
    if [[ -z "${!name}" ]]; then
        echo "FAIL: EN.lng has no text for $name" >&2
        exit 1
    fi
done

# --- the monitor's own folder: the program, two language files and the choice of EN.
exe_dir="$work/program"
mkdir "$exe_dir"
cp "$monitor" "$exe_dir/fornalha"
cp "$lang_dir/EN.lng" "$lang_dir/FR.lng" "$exe_dir/"
printf '[OPCOES]\r\nCountryCode=EN\r\n' >"$exe_dir/Fornalha.ini"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" cozinha.db "$1"; }

shot="$work/screen.png"
screen_pixel() { import -window root "$shot" 2>/dev/null && pixel "$shot" "$1" "$2"; }

# The first visible window named exactly the text (its legacy WM_NAME).
window_named() { xdotool search --onlyvisible --name "^$(literal_re "$1")\$" 2>/dev/null | head -n1; }

# --- the kitchen, in the working directory: one order of table 12, seat 2, by Ana, one new line.
kitchen="$work/kitchen"
mkdir "$kitchen"
cd "$kitchen" || exit 1
"$sim" init cozinha.db || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >Petisco.UDL
# CountryCode counts only beside the executable.
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=1\r\nCorte=0\r\nCountryCode=FR\r\n' \
    >Fornalha.ini

inicio=$(date -d '-5 minutes' '+%Y-%m-%d %H:%M:%S')
fim=$(date -d '+55 minutes' '+%Y-%m-%d %H:%M:%S')
sql "
INSERT INTO empregados (codigo, nome) VALUES (90, 'Ana');
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (31, '$inicio', '$inicio', '$fim', 12, 2, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (31, 12, 2, '$inicio', 401, 'Bitoque', 2, '', 0, 0, 0, 1);
" || { echo "FAIL: could not insert the order" >&2; exit 1; }
line_status() { sql "SELECT group_concat(status) FROM pedidosext WHERE numero = 31"; }
status_is() { [[ "$(line_status)" == "$1" ]]; }

LC_ALL=C.UTF-8 "$exe_dir/fornalha" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"

main_window=$(wait_for 20 window_named "$main_title")
if [[ -n "$main_window" ]]; then
    expect_window_name "$main_window" "$main_title" "main window"
else
    fail "no window titled '$main_title'; windows: $(window_names_of "$monitor_pid")"
fi
if [[ -n "$(window_named "Pedidos de Cozinha")" ]]; then fail "a window still has the Portuguese title"; fi

# Panel 1 of a 1024x768 board stands at (6,54); below its only line its body shows the urgency colour.
panel_is_lime() { [[ "$(screen_pixel 106 264)" == 00FF00 ]]; }
if wait_for 20 status_is 10 && wait_for 20 panel_is_lime; then
    pass "order on the board"
else
    fail "order not on the board (status '$(line_status)', panel body #$(pixel "$shot" 106 264))"
fi

# The description of line 1 of panel 1 is centred at (138,96).
xdotool mousemove 138 96 click 1
chooser=$(wait_for 20 window_named "$chooser_title")
if [[ -z "$chooser" ]]; then
    fail "no chooser '$chooser_title' after touching the line; windows: $(window_names_of "$monitor_pid")"
else
    expect_window_name "$chooser" "$chooser_title" "chooser"
    [[ -n "$(window_named "Seleccione a opção")" ]] && fail "a chooser with the Portuguese title is open"
    # Its first button (16,65 373 x 81 in the window) marks the line ready and prints its ticket.
    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    xdotool mousemove $((X + 16 + 186)) $((Y + 65 + 40)) click 1
    if wait_for 20 status_is 1; then pass "line marked ready"; else fail "line status is '$(line_status)', expected 1"; fi
    if [[ ! -f impressora.txt ]]; then
        fail "no ticket was printed"
    else
        ticket=$(iconv -f WINDOWS-1252 -t UTF-8 impressora.txt | tr -d '\r')
        for text in "$table_text 12" "$seat_text 2" "$by_text Ana"; do
            if grep -qF -- "$text" <<<"$ticket"; then pass "ticket holds '$text'"; else fail "ticket lacks '$text'"; fi
        done
    fi
fi

close_monitor "$monitor_pid"

# --- a language file that empties the caption of the error boxes, and a database that is not there.
exe_dir="$work/program-xx"
mkdir "$exe_dir"
cp "$monitor" "$exe_dir/fornalha"
printf '[main]\r\nWarning=\r\n' >"$exe_dir/XX.lng"
printf '[OPCOES]\r\nCountryCode=XX\r\n' >"$exe_dir/Fornalha.ini"
mkdir "$work/broken"
cd "$work/broken" || exit 1
printf '[oledb]\r\nProvider=SQLite;Data Source=missing.db\r\n' >Petisco.UDL
"$exe_dir/fornalha" >"$work/monitor-xx.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"

# The first visible window of the monitor whose name is empty (the board itself keeps its title).
untitled_window() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$monitor_pid" 2>/dev/null); do
        [[ -z "$(xdotool getwindowname "$w" 2>/dev/null)" ]] && { echo "$w"; return 0; }
    done
    return 1
}
box=$(wait_for 20 untitled_window)
if [[ -z "$box" ]]; then
    fail "no window with an empty name; the monitor's windows: $(window_names_of "$monitor_pid")"
else
    pass "the error box with an empty caption has an empty name"
    # It is the connection error box: answering it ends the monitor.
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
    deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)) && kill -0 "$monitor_pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$monitor_pid" 2>/dev/null; then
        fail "the monitor still runs after Return on the untitled box"
    else
        status=0
        wait "$monitor_pid" || status=$?
        forget_pid "$monitor_pid"
        if ((status != 0)); then pass "answering it ended the monitor (status $status)"; else
            fail "the monitor ended with status 0 after a connection error"
        fi
    fi
fi

if ((failures > 0)); then
    echo "  monitor output:" >&2
    sed 's/^/    /' "$work/monitor.log" >&2
fi
finish

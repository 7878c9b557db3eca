#!/usr/bin/env bash
# Screen test of the SQL Server path: the real monitor on a private Xvfb with a Provider=SQLOLEDB.1 data
# link that points at fornalha-tds, which serves a kitchen made by fornalha-sim.
#
#   tds_board_e2e.sh FORNALHA FORNALHA_SIM FORNALHA_TDS
#
# 1. A new line is acknowledged over TDS (status 0 -> 10) and its panel is drawn lime.
# 2. The server drops every connection: the monitor shows its error box once, and after it is
#    answered a line added later is acknowledged, so the monitor logged in again by itself.
# 3. The server is stopped (SIGSTOP): the statement times out, the board is marked stale (the red strip)
#    and the error box shows once; after it continues, a line added meanwhile is acknowledged and the
#    red strip goes away.
#
# Needs Xvfb, xdotool, ImageMagick and sqlite3.
set -uo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: tds_board_e2e.sh FORNALHA FORNALHA_SIM FORNALHA_TDS" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")
server=$(realpath "$3")

# shellcheck source-path=SCRIPTDIR source=../screen/screen_lib.sh
source "$(dirname "$0")/../screen/screen_lib.sh"
require_tools Xvfb xdotool import convert sqlite3

work=$(mktemp -d)
remove_on_exit "$work"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" "$work/cozinha.db" "$1"; }
status_of() { sql "SELECT status FROM pedidosext WHERE id = $1"; }
acknowledged() { [[ "$(status_of "$1")" == 10 ]]; }
add_line() {
    sql "INSERT INTO pedidosext (id, numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
         VALUES ($1, 11, 1, 0, datetime('now','localtime'), 201, '$2', 1, '', 0, 0, 0, 1)"
}

cd "$work" || exit 1
"$sim" init cozinha.db >/dev/null || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
"$server" cozinha.db --user cozinha --password 'Forno#24' >"$work/tds.out" 2>"$work/tds.log" &
server_pid=$!
kill_on_exit "$server_pid"
wait_for 10 test -s "$work/tds.out" || { echo "FAIL: fornalha-tds printed no port" >&2; exit 1; }
port=$(head -n1 "$work/tds.out")
printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLOLEDB.1;Persist Security Info=True;User ID=cozinha;Password=Forno#24;Initial Catalog=cozinha;Data Source=127.0.0.1,%s;Connect Timeout=3\r\n' "$port" >Petisco.UDL
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nPosicao inicial=0\r\n' >Fornalha.ini

# Order 11 started 40 minutes ago and is due in 60: lime.
sql "INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (11, datetime('now','localtime','-40 minutes'),
     datetime('now','localtime','-40 minutes'), datetime('now','localtime','+60 minutes'), 1, 0, 1)"
add_line 101 'Caldo verde'

"$monitor" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"

# --- 1. acknowledged and drawn over TDS
if wait_for 20 acknowledged 101; then
    pass "new line acknowledged over TDS"
else
    fail "line 101 has status $(status_of 101) after 20 s, expected 10"
fi
panel_lime() { import -window root "$work/board.png" 2>/dev/null && [[ "$(pixel "$work/board.png" 106 264)" == 00FF00 ]]; }
if wait_for 15 panel_lime; then
    pass "panel of order 11 drawn lime"
else
    fail "panel of order 11 at (106,264) is $(pixel "$work/board.png" 106 264), expected 00FF00"
fi

# --- 2. every connection dropped: one error box, then the monitor logs in again
kill -USR2 "$server_pid"
# The cycle's error box carries the program's name as its title.
error_box() { xdotool search --onlyvisible --name '^Fornalha$' 2>/dev/null | head -n1; }
box=$(wait_for 20 error_box)
if [[ -z "$box" ]]; then
    fail "no error box after the server dropped the connection"
else
    pass "error box shown after the connection was dropped"
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
fi
add_line 102 'Sopa'
if wait_for 20 acknowledged 102; then
    pass "line added after the drop acknowledged: the monitor reconnected"
else
    fail "line 102 has status $(status_of 102) after 20 s, expected 10"
fi

# --- 3. server stopped and continued
kill -STOP "$server_pid"
add_line 103 'Bitoque'
# The outage strip covers the header from the left edge; it is drawn red (200, 0, 0).
stale_mark() { import -window root "$work/stale.png" 2>/dev/null && [[ "$(pixel "$work/stale.png" 600 10)" == C80000 ]]; }
box=$(wait_for 40 error_box)
if [[ -z "$box" ]]; then
    fail "no error box while the server was stopped"
else
    pass "error box shown while the server was stopped"
    if wait_for 10 stale_mark; then
        pass "board marked stale while the server was stopped"
    else
        fail "no red outage strip at (600,10) while the server was stopped: $(pixel "$work/stale.png" 600 10)"
    fi
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
fi
[[ "$(status_of 103)" == 0 ]] || fail "line 103 was acknowledged while the server was stopped"
kill -CONT "$server_pid"
if wait_for 40 acknowledged 103; then
    pass "line added while the server was stopped acknowledged once it continued"
else
    fail "line 103 has status $(status_of 103) 40 s after the server continued, expected 10"
fi
fresh() { import -window root "$work/fresh.png" 2>/dev/null && [[ "$(pixel "$work/fresh.png" 600 10)" != C80000 ]]; }
if wait_for 15 fresh; then
    pass "outage strip gone after the server came back"
else
    fail "the red outage strip is still shown after the server came back"
fi
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor is no longer running"

if ((failures > 0)); then
    echo "--- monitor log" >&2
    cat "$work/monitor.log" >&2
    echo "--- server log" >&2
    cat "$work/tds.log" >&2
fi
finish

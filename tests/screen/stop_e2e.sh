#!/usr/bin/env bash
# The real monitor stopped by SIGTERM on a real X server while a ticket waits on a slow printer and a write waits
# on a held database.
#
#   stop_e2e.sh FORNALHA FORNALHA_SIM
#
# Order 31 (one line) is made ready by touch; its ticket goes to a serial printer (a pseudo-terminal) that has
# sent XOFF, so the ticket waits. Order 41's close button is touched while another program holds the kitchen
# database's write lock, so the delete waits. Then SIGTERM: the board says it is closing, the printer sends XON a
# moment later and the lock goes. The monitor must end by itself with status 0 within 20 s, with the ticket
# printed, order 31's line ready, order 41 deleted, the log ending with the stop line and nothing of its own left
# in its runtime folder. A second run shows that a second SIGTERM ends a stopping monitor at once.
#
# Needs Xvfb, xdotool, ImageMagick, sqlite3 and python3.
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: stop_e2e.sh FORNALHA FORNALHA_SIM" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool import convert sqlite3 python3

work=$(mktemp -d)
remove_on_exit "$work"
start_xvfb "$work"

kitchen="$work/kitchen"
mkdir "$kitchen" "$work/run"
chmod 700 "$work/run"
cd "$kitchen" || exit 1
sql() { sqlite3 -cmd ".timeout 5000" cozinha.db "$1"; }
"$sim" init cozinha.db || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >Petisco.UDL

# The printer: a pseudo-terminal whose far end sends XOFF at once, XON when the file "release" appears, and
# then copies what arrives to printed.bin until the file "done" appears.
cat >"$work/printer.py" <<'EOF'
import os, pty, select, sys, time
master, slave = pty.openpty()
path = os.ttyname(slave)
os.write(master, b"\x13")
with open(sys.argv[1], "w") as f:
    f.write(path)
while not os.path.exists("release"):
    time.sleep(0.05)
os.write(master, b"\x11")
with open("printed.bin", "wb") as out:
    while not os.path.exists("done"):
        if select.select([master], [], [], 0.1)[0]:
            out.write(os.read(master, 4096))
            out.flush()
EOF
python3 "$work/printer.py" "$work/printer.path" &
printer_pid=$!
kill_on_exit "$printer_pid"
has_path() { [[ -s "$work/printer.path" ]]; }
wait_for 10 has_path || { echo "FAIL: no pseudo-terminal for the printer" >&2; exit 1; }
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=0\r\nCorte=0\r\nImpressora=%s\r\n' \
    "$(cat "$work/printer.path")" >Fornalha.ini

inicio=$(date -d '-5 minutes' '+%Y-%m-%d %H:%M:%S')
later=$(date -d '-2 minutes' '+%Y-%m-%d %H:%M:%S')
fim=$(date -d '+55 minutes' '+%Y-%m-%d %H:%M:%S')
sql "
INSERT INTO empregados (codigo, nome) VALUES (90, 'Ana');
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (31, '$inicio', '$inicio', '$fim', 12, 2, 90),
  (41, '$later', '$later', '$fim', 14, 0, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (31, 12, 2, '$inicio', 401, 'Bitoque', 2, '', 0, 0, 0, 1), (41, 14, 0, '$later', 401, 'Sopa', 1, '', 0, 0, 0, 1);
" || { echo "FAIL: could not insert the orders" >&2; exit 1; }
statuses() { sql "SELECT group_concat(status) FROM (SELECT status FROM pedidosext ORDER BY numero)"; }

start_monitor() {
    XDG_RUNTIME_DIR="$work/run" LC_ALL=C.UTF-8 "$monitor" >"$work/monitor.log" 2>&1 &
    monitor_pid=$!
    kill_on_exit "$monitor_pid"
}
start_monitor
both_seen() { [[ "$(statuses)" == "10,10" ]]; }
wait_for 20 both_seen || fail "the lines were not acknowledged: '$(statuses)'"
sleep 1.5

# Order 31's line (panel 1, its description's centre at (138,96)): "Linha pronta" in the chooser.
xdotool mousemove 138 96 click 1
chooser_window() { xdotool search --onlyvisible --name '^Seleccione a opção$' 2>/dev/null | head -n1; }
chooser=$(wait_for 20 chooser_window)
if [[ -z "$chooser" ]]; then
    fail "no chooser after touching order 31's line"
else
    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    xdotool mousemove $((X + 16 + 186)) $((Y + 65 + 40)) click 1
fi
sleep 1
[[ "$(statuses)" == "10,10" ]] || fail "the line changed before the printer took its ticket: '$(statuses)'"

# Another program takes the database's write lock for 2.2 s, within the 2 s a statement waits for a lock once
# the delete has begun; order 41's close button (panel 2's, at (231,66)) is touched meanwhile, so the delete waits.
python3 - "$kitchen/cozinha.db" <<'EOF' &
import sqlite3, sys, time, os
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
c.execute("BEGIN EXCLUSIVE")
open("locked", "w").close()
time.sleep(2.2)
c.execute("COMMIT")
EOF
locker_pid=$!
kill_on_exit "$locker_pid"
is_locked() { [[ -e locked ]]; }
wait_for 10 is_locked || fail "the database was not locked"
sleep 0.4
xdotool mousemove 231 66 click 1
sleep 0.3

stop_asked_at=$SECONDS
kill -TERM "$monitor_pid"
closing_shown() { grep -q 'stop asked (SIGTERM)' "$work/monitor.log"; }
wait_for 5 closing_shown || fail "the monitor did not log the stop it was asked for"
sleep 1
kill -0 "$monitor_pid" 2>/dev/null || fail "the monitor ended before its ticket was printed"
touch release

status=0
ended() { ! kill -0 "$monitor_pid" 2>/dev/null; }
if wait_for 25 ended; then
    wait "$monitor_pid" || status=$?
    forget_pid "$monitor_pid"
    ((status == 0)) && pass "the monitor ended by itself with status 0" || fail "the monitor ended with status $status"
    ((SECONDS - stop_asked_at <= 21)) || fail "the stop took $((SECONDS - stop_asked_at)) s"
else
    fail "the monitor still runs 25 s after SIGTERM"
fi
touch done
wait "$locker_pid" 2>/dev/null

if grep -aq 'Bitoque' printed.bin 2>/dev/null; then pass "the ticket reached the printer"; else fail "no ticket reached the printer"; fi
line31=$(sql "SELECT status FROM pedidosext WHERE numero = 31")
[[ "$line31" == 1 ]] && pass "order 31's line is ready" || fail "order 31's line has status '$line31' after the stop, expected 1"
left41=$(sql "SELECT count(*) FROM pedidos WHERE numero = 41")
[[ "$left41" == 0 ]] && pass "the delete queued behind the lock was made" || fail "order 41 is still in the database"
last=$(tail -n1 "$work/monitor.log")
[[ "$last" == *"INFO  monitor stopped" ]] && pass "the log ends with the stop line" || fail "the log's last line is '$last'"
grep -q 'not made' "$work/monitor.log" && fail "the log says something was not made: $(grep 'not made' "$work/monitor.log")"
leftovers=$(find "$work/run" -mindepth 1 | head -n5)
[[ -z "$leftovers" ]] && pass "nothing left in the runtime folder" || fail "left in the runtime folder: $leftovers"

# A second signal while the monitor stops ends it at once: the printer holds a ticket again and never lets go.
rm -f release done printed.bin
python3 "$work/printer.py" "$work/printer.path" &
kill_on_exit $!
sleep 0.5
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=0\r\nCorte=0\r\nImpressora=%s\r\n' \
    "$(cat "$work/printer.path")" >Fornalha.ini
sql "INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (51, '$inicio', '$inicio', '$fim', 16, 0, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (51, 16, 0, '$inicio', 401, 'Prego', 1, '', 0, 0, 0, 1);"
start_monitor
seen51() { [[ "$(sql "SELECT status FROM pedidosext WHERE numero = 51")" == 10 ]]; }
wait_for 20 seen51 || fail "order 51 was not acknowledged"
sleep 1.5
xdotool mousemove 138 96 click 1
chooser=$(wait_for 20 chooser_window)
if [[ -n "$chooser" ]]; then
    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    xdotool mousemove $((X + 16 + 186)) $((Y + 65 + 40)) click 1
else
    fail "no chooser after touching order 51's line"
fi
sleep 1
kill -TERM "$monitor_pid"
wait_for 5 closing_shown || fail "the second monitor did not log the stop it was asked for"
kill -TERM "$monitor_pid"
if wait_for 3 ended; then
    status=0
    wait "$monitor_pid" || status=$?
    forget_pid "$monitor_pid"
    ((status == 143)) && pass "a second SIGTERM ended the monitor at once (status 143)" ||
        fail "after a second SIGTERM the monitor ended with status $status, expected 143"
    leftovers=$(find "$work/run" -mindepth 1 | head -n5)
    [[ -z "$leftovers" ]] && pass "nothing left in the runtime folder after the sudden end" ||
        fail "left in the runtime folder after a second SIGTERM: $leftovers"
else
    fail "the monitor still runs 3 s after a second SIGTERM"
fi

if ((failures > 0)); then
    echo "  monitor output:" >&2
    sed 's/^/    /' "$work/monitor.log" >&2
fi
finish

#!/usr/bin/env bash
# Screen test of `fornalha --data-link` on a real X server, against fornalha-tds serving a kitchen made by
# fornalha-sim.
#
#   datalink_e2e.sh FORNALHA FORNALHA_SIM FORNALHA_TDS
#
# 1. In an empty station folder the dialog opens under its title; the server, database, user and a wrong
#    password are typed in with the keyboard, and Return tests them: the login is refused, as the log says.
# 2. The right password is typed over the wrong one: Return tests it and it connects; Return again saves,
#    the dialog ends with status 0, and Petisco.UDL is UTF-16LE with a byte-order mark, the two header lines
#    and the init string on CRLF lines, of mode 0600.
# 3. The monitor started in that folder logs in over TDS: its window appears and a new line is acknowledged.
# 4. The dialog opened again reads the file back: Return at once tests what it read and connects (so the
#    password came back too); Escape ends it with status 1 and leaves the file as it was.
# 5. A data link that does not read opens the dialog with a note in the log, and stays as it was.
#
# Needs Xvfb, xdotool, sqlite3 and iconv.
set -uo pipefail

if [[ $# -ne 3 ]]; then
    echo "usage: datalink_e2e.sh FORNALHA FORNALHA_SIM FORNALHA_TDS" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")
server=$(realpath "$3")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool sqlite3 iconv od stat cmp

work=$(mktemp -d)
remove_on_exit "$work"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" "$work/cozinha.db" "$1"; }
status_of() { sql "SELECT status FROM pedidosext WHERE id = $1"; }
acknowledged() { [[ "$(status_of "$1")" == 10 ]]; }

cd "$work" || exit 1
"$sim" init cozinha.db >/dev/null || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
"$server" cozinha.db --user cozinha --password 'Forno#24' >"$work/tds.out" 2>"$work/tds.log" &
server_pid=$!
kill_on_exit "$server_pid"
wait_for 10 test -s "$work/tds.out" || { echo "FAIL: fornalha-tds printed no port" >&2; exit 1; }
port=$(head -n1 "$work/tds.out")
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nPosicao inicial=0\r\n' >Fornalha.ini

dialog_pid=""
dialog_log=""
# Starts the dialog in the work folder, its log in $1; waits for its window and gives it the keyboard.
open_dialog() {
    dialog_log=$1
    "$monitor" --data-link >"$dialog_log" 2>&1 &
    dialog_pid=$!
    kill_on_exit "$dialog_pid"
    local window
    window=$(wait_for 20 dialog_window)
    if [[ -z "$window" ]]; then
        fail "no data-link window appeared"
        return 1
    fi
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    # The fields are filled once the file has been read.
    wait_for 10 grep -q 'data link' "$dialog_log"
    dialog_window_id=$window
}
dialog_window() { xdotool search --onlyvisible --pid "$dialog_pid" 2>/dev/null | head -n1; }
logged() { grep -qE "$1" "$dialog_log"; }
# Waits for the dialog to end and sets status to its exit status ("running" when it has not ended). It runs in
# this shell, not in a command substitution: only the shell that started the dialog can wait for it.
dialog_status() {
    local deadline=$((SECONDS + 15))
    status=0
    while ((SECONDS < deadline)) && kill -0 "$dialog_pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$dialog_pid" 2>/dev/null; then
        status=running
        return
    fi
    wait "$dialog_pid" || status=$?
    forget_pid "$dialog_pid"
}
keys() { xdotool key --clearmodifiers --delay 30 "$@"; }
type_text() { xdotool type --clearmodifiers --delay 30 -- "$1"; }

# --- 1. typed in, a wrong password refused
open_dialog "$work/dialog1.log" || finish
expect_window_name "$dialog_window_id" "Ligação à base de dados" "data-link dialog"
# The focus starts in the server's field; Tab goes on to the database, the user and the password.
type_text "127.0.0.1,$port"
keys Tab
type_text cozinha
keys Tab
type_text cozinha
keys Tab
type_text 'Forno#25'
keys Return
if wait_for 20 logged 'data link test: .*user cozinha: login refused'; then
    pass "a wrong password is refused as a refused login"
else
    fail "no refused login in the log after testing a wrong password"
fi
[[ -e Petisco.UDL ]] && fail "Petisco.UDL written before it was saved"

# --- 2. the right password connects; Return saves
keys ctrl+a
type_text 'Forno#24'
keys Return
if wait_for 20 logged 'data link test: .*: connected'; then
    pass "the right password connects"
else
    fail "no connection in the log after testing the right password"
fi
keys Return
dialog_status
if [[ "$status" == 0 ]]; then pass "saving ends the dialog with status 0"; else fail "the dialog ended with $status after saving"; fi
if logged 'data link written: '; then pass "the save is in the log"; else fail "no save in the log"; fi
mode=$(stat -c %a Petisco.UDL 2>/dev/null)
if [[ "$mode" == 600 ]]; then pass "Petisco.UDL has mode 0600"; else fail "Petisco.UDL has mode '$mode', expected 600"; fi
bom=$(od -An -tx1 -N2 Petisco.UDL 2>/dev/null | tr -d ' ')
if [[ "$bom" == fffe ]]; then pass "the file starts with the UTF-16LE byte-order mark"; else fail "the file starts with '$bom'"; fi
expected=$(printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLOLEDB.1;Password=Forno#24;Persist Security Info=True;User ID=cozinha;Initial Catalog=cozinha;Data Source=127.0.0.1,%s\r\n' "$port" | od -An -tx1)
got=$(tail -c +3 Petisco.UDL | iconv -f UTF-16LE -t UTF-8 | od -An -tx1)
if [[ "$got" == "$expected" ]]; then
    pass "the file holds the header lines and the init string on CRLF lines"
else
    fail "the file holds: $(tail -c +3 Petisco.UDL | iconv -f UTF-16LE -t UTF-8 | cat -A)"
fi
cp Petisco.UDL saved.udl

# --- 3. the monitor on the saved file
sql "INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (11, datetime('now','localtime','-40 minutes'),
     datetime('now','localtime','-40 minutes'), datetime('now','localtime','+60 minutes'), 1, 0, 1)"
sql "INSERT INTO pedidosext (id, numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
     VALUES (101, 11, 1, 0, datetime('now','localtime'), 201, 'Caldo verde', 1, '', 0, 0, 0, 1)"
"$monitor" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"
board_window() { xdotool search --onlyvisible --pid "$monitor_pid" 2>/dev/null | head -n1; }
if [[ -n "$(wait_for 20 board_window)" ]]; then pass "the monitor's window appears"; else fail "no monitor window"; fi
if wait_for 20 acknowledged 101; then
    pass "the monitor on the saved data link acknowledges a new line over TDS"
else
    fail "line 101 has status $(status_of 101) after 20 s, expected 10"
fi
close_monitor "$monitor_pid"

# --- 4. the file read back into the dialog
open_dialog "$work/dialog2.log" || finish
if logged 'data link read: '; then pass "the dialog reads the saved file"; else fail "the dialog did not read the file"; fi
keys Return
if wait_for 20 logged 'data link test: .*user cozinha: connected'; then
    pass "what was read back connects at once: server, database, user and password came back"
else
    fail "what was read back did not connect: $(grep 'data link test' "$dialog_log")"
fi
keys Escape
dialog_status
if [[ "$status" == 1 ]]; then pass "Escape ends the dialog with status 1"; else fail "the dialog ended with $status after Escape"; fi
if cmp -s Petisco.UDL saved.udl; then pass "the file is left as it was"; else fail "the file changed without a save"; fi

# --- 5. a file that does not read
printf 'Provider=MSDASQL;DSN=cozinha\r\n' >Petisco.UDL
cp Petisco.UDL bad.udl
open_dialog "$work/dialog3.log" || finish
if logged 'cannot read the data link: .*MSDASQL'; then pass "an unreadable file is noted"; else fail "no note for an unreadable file"; fi
keys Escape
dialog_status
[[ "$status" == 1 ]] || fail "the dialog ended with $status after Escape"
if cmp -s Petisco.UDL bad.udl; then pass "the unreadable file is left as it was"; else fail "the unreadable file changed"; fi

if ((failures > 0)); then
    for log in dialog1 dialog2 dialog3 monitor; do
        echo "--- $log log" >&2
        cat "$work/$log.log" >&2 2>/dev/null
    done
    grep -v 'XDG_RUNTIME_DIR' "$work/tds.log" >&2
fi
finish

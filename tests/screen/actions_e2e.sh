#!/usr/bin/env bash
# Screen test of the kitchen actions on a real X server.
#
#   actions_e2e.sh FORNALHA FORNALHA_SIM
#
# One order (table 12, seat 2, by Ana) with one new line "2 Bitoque", comment "sem ovo", runs under the
# real monitor on a private Xvfb. Once the line is acknowledged, touching its description opens the
# chooser; "Linha pronta" must write the line's ticket to impressora.txt byte for byte (two feed lines,
# paper cut), mark the line ready in the database, close the chooser and take the order off the board.
# A touch on a close button that spans a refresh closes nothing. A ticket for a printer that cannot be opened
# leaves its warning in the monitor's log; the window's close button then ends the monitor with status 0.
#
# Needs Xvfb, xdotool, ImageMagick, sqlite3 and cmp.
set -uo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: actions_e2e.sh FORNALHA FORNALHA_SIM" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool import convert sqlite3 cmp od

work=$(mktemp -d)
remove_on_exit "$work"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" cozinha.db "$1"; }

shot="$work/screen.png"
screen_pixel() { import -window root "$shot" 2>/dev/null && pixel "$shot" "$1" "$2"; }

# --- the kitchen: the catalogue from the simulator, one employee and one order started 5 minutes ago.
kitchen="$work/kitchen"
mkdir "$kitchen"
cd "$kitchen" || exit 1
"$sim" init cozinha.db || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >Petisco.UDL
printf '[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=2\r\nCorte=1\r\n' >Fornalha.ini

# Local times as the monitor reads them; 55 of 60 minutes left keeps the panel lime.
inicio=$(date -d '-5 minutes' '+%Y-%m-%d %H:%M:%S')
fim=$(date -d '+55 minutes' '+%Y-%m-%d %H:%M:%S')
# The catalogue's employees have full names; a code of its own keeps "Ana" unambiguous.
sql "
INSERT INTO empregados (codigo, nome) VALUES (90, 'Ana');
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (31, '$inicio', '$inicio', '$fim', 12, 2, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (31, 12, 2, '$inicio', 401, 'Bitoque', 2, 'sem ovo', 0, 0, 0, 1);
" || { echo "FAIL: could not insert the order" >&2; exit 1; }
line_status() { sql "SELECT group_concat(status) FROM pedidosext WHERE numero = 31"; }

LC_ALL=C.UTF-8 "$monitor" >"$work/monitor.log" 2>&1 &
monitor_pid=$!
kill_on_exit "$monitor_pid"

status_is() { [[ "$(line_status)" == "$1" ]]; }
if wait_for 20 status_is 10; then
    pass "new line acknowledged (0 -> 10)"
else
    fail "line status after 20 s is '$(line_status)', expected 10"
fi

# Panel 1 of a 1024x768 board stands at (6,54), 208 x 220; below its last line its body shows the
# urgency colour. Touching the line only makes sense once the panel is drawn.
body_x=106 body_y=264
panel_is_lime() { [[ "$(screen_pixel $body_x $body_y)" == 00FF00 ]]; }
if wait_for 20 panel_is_lime; then
    pass "panel 1 drawn in lime"
else
    fail "panel 1 body at ($body_x,$body_y) is #$(pixel "$shot" $body_x $body_y), expected lime 00FF00"
fi
[[ -e impressora.txt ]] && fail "impressora.txt exists before any action"

# Description of line 1 (C01_1): panel 1 at (6,54) plus the label's rectangle in the panel,
# (60,26) 145 x 32 (after the quantity box 20+40), so x 66..210, y 80..111; its centre is (138,96).
xdotool mousemove 138 96 click 1

chooser_window() { xdotool search --onlyvisible --name '^Seleccione a opção$' 2>/dev/null | head -n1; }
chooser=$(wait_for 20 chooser_window)
if [[ -z "$chooser" ]]; then
    fail "no chooser 'Seleccione a opção' after touching the line's description; windows: $(window_names_of "$monitor_pid")"
else
    expect_window_name "$chooser" "Seleccione a opção" "chooser"
    # Without a window manager the window's position is its client area's. "Linha pronta" (btok) lies
    # at (16,65) 373 x 81 in it; click its centre.
    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    clicked_at=$(date +%s)
    xdotool mousemove $((X + 16 + 186)) $((Y + 65 + 40)) click 1
    if wait_for 20 status_is 1; then
        pass "line marked ready (status 1)"
    else
        aviso=$(xdotool search --onlyvisible --name '^Aviso' 2>/dev/null | head -n1)
        fail "line status 20 s after 'Linha pronta' is '$(line_status)', expected 1${aviso:+ (an 'Aviso' box is open)}"
    fi
    done_at=$(date +%s)
    chooser_closed() { [[ -z "$(chooser_window)" ]]; }
    if wait_for 10 chooser_closed; then pass "chooser closed"; else fail "the chooser is still open after 'Linha pronta'"; fi

    # The ticket, byte for byte. The request time is the order's start; the served time must be a
    # second between the click and the ready status.
    ticket=impressora.txt
    if [[ ! -f "$ticket" ]]; then
        fail "no $ticket was written"
    else
        served=$(LC_ALL=C grep -a -o 'Servido as: [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' "$ticket" | head -n1)
        served=${served#Servido as: }
        allowed=" "
        for ((s = clicked_at; s <= done_at; s++)); do allowed+="$(date -d "@$s" +%T) "; done
        if [[ -n "$served" && "$allowed" == *" $served "* ]]; then
            pass "served time $served is the time of the action"
        else
            fail "served time '${served}' is not one of the seconds of the action:$allowed"
            served="HH:MM:SS"
        fi
        printf '\033!\020MESA 12\r\n\r\nLugar: 2\r\n\033@Pedido por: Ana\r\nPedido as: %s Servido as: %s\r\n\033!\020\r\n2 Bitoque\r\n\033@\r\nsem ovo\r\n\n\r\n\n\r\n\033i\n\n' \
            "${inicio#* }" "$served" >"$work/expected.txt"
        if cmp "$work/expected.txt" "$ticket"; then
            pass "ticket bytes as expected ($(wc -c <"$ticket") bytes)"
        else
            fail "ticket differs from the expected bytes"
            echo "  expected:" >&2
            od -c "$work/expected.txt" | sed 's/^/    /' >&2
            echo "  written:" >&2
            od -c "$ticket" | sed 's/^/    /' >&2
        fi
    fi

    # With its only line ready the order leaves the board at the next refresh.
    panel_gone() {
        case $(screen_pixel $body_x $body_y) in
        00FF00 | FFFF00 | FF0000 | "") return 1 ;;
        esac
    }
    if wait_for 20 panel_gone; then
        pass "order left the board (panel 1 body now #$(pixel "$shot" $body_x $body_y))"
    else
        fail "panel 1 still shows the ticket colour #$(pixel "$shot" $body_x $body_y) 20 s after the line was ready"
    fi
fi

# A touch that spans a refresh: the finger goes down on panel 1's close button (B1, at (0,0) 30 x 25 in the
# panel, so its centre is (21,66) on the screen) while order 41 is there; order 41 is closed at another
# station, order 42 moves into the panel, and the finger comes up: nothing may happen to order 42. A plain
# touch on the same spot then closes order 42, which shows the touch was aimed right.
early=$(date -d '-10 minutes' '+%Y-%m-%d %H:%M:%S')
late=$(date -d '-2 minutes' '+%Y-%m-%d %H:%M:%S')
sql "
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (41, '$early', '$early', '$fim', 14, 0, 90);
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (42, '$late', '$late', '$fim', 15, 0, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (41, 14, 0, '$early', 401, 'Sopa', 1, '', 0, 0, 0, 1), (42, 15, 0, '$late', 401, 'Bife', 1, '', 0, 0, 0, 1);
" || fail "could not insert orders 41 and 42"
both_shown() { [[ "$(sql "SELECT group_concat(status) FROM pedidosext WHERE numero IN (41, 42)")" == "10,10" ]]; }
wait_for 20 both_shown || fail "orders 41 and 42 were not acknowledged"
sleep 1.5
orders_left() { sql "SELECT group_concat(numero) FROM pedidos WHERE numero IN (41, 42)"; }
xdotool mousemove 21 66 mousedown 1
sql "DELETE FROM pedidos WHERE numero = 41; DELETE FROM pedidosext WHERE numero = 41;"
sleep 2.5 # at least two refreshes: order 42 is now in panel 1
xdotool mouseup 1
sleep 1.5
if [[ "$(orders_left)" == "42" ]]; then
    pass "a touch that spans a refresh closed nothing"
else
    fail "after a touch begun on order 41 and ended on order 42 the orders left are '$(orders_left)', expected 42"
fi
xdotool mousemove 21 66 click 1
closed() { [[ -z "$(orders_left)" ]]; }
if wait_for 10 closed; then pass "a plain touch on the same close button closes order 42"; else fail "order 42 was not closed by a plain touch"; fi

# A printer that cannot be opened (impressora.txt is now a folder): "Linha pronta" leaves the line as it was, shows
# the print error and leaves a warning with the printer's path in the monitor's log.
rm -f impressora.txt && mkdir impressora.txt
sql "
INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (51, '$late', '$late', '$fim', 16, 0, 90);
INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
  VALUES (51, 16, 0, '$late', 401, 'Prego', 1, '', 0, 0, 0, 1);
" || fail "could not insert order 51"
order51_status() { sql "SELECT status FROM pedidosext WHERE numero = 51"; }
order51_shown() { [[ "$(order51_status)" == 10 ]] && panel_is_lime; }
wait_for 20 order51_shown || fail "order 51 was not acknowledged and drawn"
sleep 1.5
xdotool mousemove 138 96 click 1
chooser=$(wait_for 20 chooser_window)
if [[ -z "$chooser" ]]; then
    fail "no chooser for order 51; windows: $(window_names_of "$monitor_pid")"
else
    eval "$(xdotool getwindowgeometry --shell "$chooser")"
    xdotool mousemove $((X + 16 + 186)) $((Y + 65 + 40)) click 1
    printer_logged() { grep -Eq '^[0-9-]{10} [0-9:]{8} WARN  printer impressora.txt: not opened: ' "$work/monitor.log"; }
    if wait_for 20 printer_logged; then
        pass "the failed ticket left its warning in the log"
    else
        fail "no warning for the printer impressora.txt in the monitor's log"
    fi
    [[ "$(order51_status)" == 10 ]] || fail "order 51's line has status $(order51_status) after a failed ticket, expected 10"
    aviso_box() { xdotool search --onlyvisible --name '^Aviso$' 2>/dev/null | head -n1; }
    box=$(wait_for 10 aviso_box)
    if [[ -z "$box" ]]; then
        fail "no 'Aviso' box after the failed ticket"
    else
        xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
        xdotool key --clearmodifiers Return
        box_gone() { [[ -z "$(aviso_box)" ]]; }
        wait_for 10 box_gone || fail "the 'Aviso' box stayed open after Return"
    fi
fi

close_monitor "$monitor_pid"

if ((failures > 0)); then
    echo "  monitor output:" >&2
    sed 's/^/    /' "$work/monitor.log" >&2
fi
finish

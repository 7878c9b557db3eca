#!/usr/bin/env bash
# Screen test of the board's keys and of recall on a real X server.
#
#   keys_e2e.sh FORNALHA FORNALHA_SIM [--write-reference FILE]
#
# Fourteen orders (two pages of twelve panels at 1024x768) run under the real monitor on a private Xvfb:
# orders 51-62 on page 1 (51 and 52 with two lines each, 52 overdue and red, the rest lime), 63 and 64 on
# page 2 in yellow. Worked with xdotool keys only, unless said:
#  - before any key the board is pixel for pixel the reference picture keys_board_1024x768.png (the
#    panels' clocks blanked), so the selection and the recall button add nothing to an untouched board;
#  - the first key (Return) only shows the selection on panel 1 and writes nothing;
#  - Page Down / Page Up change the page, and the selection follows to panel 1 of the page shown; 0 selects
#    panel 10; Right past panel 12 shows page 2 and selects its panel 1; Left from there goes back to
#    panel 12 of page 1;
#  - 1, Down, Return print the second line's ticket byte for byte and make it ready; 2, Space complete
#    order 52 (its ticket byte for byte) and take it off the board;
#  - Backspace (with a selection shown) takes the order back (its lines new again, its red panel back),
#    a click on the recall button takes the line back and hides the selection; neither prints; the button
#    goes once nothing is left;
#  - a line bumped with the keypad's Enter and then cancelled by the point of sale is not taken back: it
#    keeps the cancel and a box titled "Aviso" says so;
#  - Insert opens the chooser, whose key 3 deletes the line;
#  - restarted with [TECLADO] LinhaPronta=F5, PedidoCompleto= (off) and PainelSeguinte=NoSuchKey: Right
#    still moves on (with a warning on stderr), F5 makes a line ready, and Return and Space do nothing at
#    all (no line made ready, no page turned: a key no operation holds presses no button of the board).
# The window's close button then ends the monitor with status 0.
#
# With --write-reference the script only starts the monitor on the kitchen, saves the untouched board
# as FILE (the clocks blanked) and ends: the reference was taken so from the program as it was before
# it had keys. It holds the fonts of the machine it was taken on.
#
# Needs Xvfb, xdotool, ImageMagick (import, convert, compare), sqlite3, cmp and od.
set -uo pipefail

if [[ $# -ne 2 && ! ($# -eq 4 && "$3" == --write-reference) ]]; then
    echo "usage: keys_e2e.sh FORNALHA FORNALHA_SIM [--write-reference FILE]" >&2
    exit 2
fi
monitor=$(realpath "$1")
sim=$(realpath "$2")
reference=$(realpath "$(dirname "$0")/keys_board_1024x768.png")
write_reference=""
[[ $# -eq 4 ]] && write_reference=$(realpath "$4")

# shellcheck source-path=SCRIPTDIR source=screen_lib.sh
source "$(dirname "$0")/screen_lib.sh"
require_tools Xvfb xdotool import convert compare sqlite3 cmp od

work=$(mktemp -d)
remove_on_exit "$work"

start_xvfb "$work"

sql() { sqlite3 -cmd ".timeout 5000" cozinha.db "$1"; }
# The statuses of the lines named, in the order of their ids, separated by commas.
statuses() { sql "SELECT group_concat(status) FROM (SELECT status FROM pedidosext WHERE id IN ($1) ORDER BY id)"; }
statuses_are() { [[ "$(statuses "$1")" == "$2" ]]; }

# --- the kitchen: fourteen orders, times relative to one moment.
kitchen="$work/kitchen"
mkdir "$kitchen"
cd "$kitchen" || exit 1
"$sim" init cozinha.db || { echo "FAIL: fornalha-sim init failed" >&2; exit 1; }
printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >Petisco.UDL
settings='[OPCOES]\r\nResolucao horizontal=1024\r\nResolucao vertical=768\r\nEspacos=2\r\nCorte=1\r\n'
# shellcheck disable=SC2059 # the settings hold printf's escapes
printf "$settings" >Fornalha.ini

base=$(date +%s)
at() { date -d "@$((base + $1 * 60))" '+%Y-%m-%d %H:%M:%S'; }
# Order 50+k starts 40-k minutes ago (so the board shows them by k), table k. Lime: due in 60 minutes,
# more than half its time left; 52 was due 5 minutes ago (red); 63 and 64 are due in 10 minutes, less
# than half their time left (yellow). Order 51 has a seat, so its tickets print one.
declare -a inicio
rows="INSERT INTO empregados (codigo, nome) VALUES (90, 'Ana');"
for k in $(seq 1 14); do
    inicio[k]=$(at $((k - 40)))
    fim=$(at 60)
    ((k == 2)) && fim=$(at -5)
    ((k >= 13)) && fim=$(at 10)
    lugar=0
    ((k == 1)) && lugar=2
    rows+="INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp)
             VALUES ($((50 + k)), '${inicio[k]}', '${inicio[k]}', '$fim', $k, $lugar, 90);"
done
line() { echo "INSERT INTO pedidosext (id, numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, id2, impressora)
                VALUES ($1, $2, $3, $4, '$5', 401, '$6', $7, '$8', 0, 0, 0, 1);"; }
rows+=$(line 101 51 1 2 "${inicio[1]}" Sopa 1 "")
rows+=$(line 102 51 1 2 "${inicio[1]}" Bitoque 2 "sem ovo")
rows+=$(line 201 52 2 0 "${inicio[2]}" Arroz 1 "")
rows+=$(line 202 52 2 0 "${inicio[2]}" Bife 2 "mal passado")
for k in $(seq 3 14); do rows+=$(line $((100 * k + 1)) $((50 + k)) "$k" 0 "${inicio[k]}" "Prato $k" 1 ""); done
sql "$rows" || { echo "FAIL: could not insert the orders" >&2; exit 1; }

# --- the screen of a 1024x768 board.
shot="$work/screen.png"
shoot() { import -window root "$shot" 2>/dev/null; }
# The colours (RRGGBB) of the points "x,y" of the last screenshot, separated by blanks.
pixels() {
    local format="" point
    for point in "$@"; do format+="%[hex:p{$point}] "; done
    convert "$shot" -format "${format% }" info: 2>/dev/null
}
# Panel k (1-12) stands at panel_x[k],panel_y[k], 208 x 220; its line j (0-5) is the row from y 26+32j.
declare -a panel_x panel_y
for k in $(seq 1 12); do
    panel_x[k]=$((6 + 210 * ((k - 1) % 4)))
    panel_y[k]=$((54 + 224 * ((k - 1) / 4)))
done
body() { echo "$((panel_x[$1] + 100)),$((panel_y[$1] + 210))"; }
# The panel and line (k:j) of every selection outline in the last screenshot, separated by blanks. The
# outline is 1 px white, 3 px black, 1 px white from 2 px outside line j's row (y 26+32j in the panel, 32
# high, the panel's whole width); it is read at its top, inside the panel, and on its left and right
# bands, from three columns of pixels of each column of panels.
outlines() {
    local k x crops=()
    for k in 1 2 3 4; do
        x=${panel_x[k]}
        for x in $((x + 100)) $((x - 1)) $((x + 207)); do crops+=("(" mpr:shot -crop "1x768+$x+0" +repage ")"); done
    done
    convert "$shot" -write mpr:shot +delete "${crops[@]}" +append -depth 8 rgb:- | od -An -v -tx1 -w36 |
        awk '{ for (i = 0; i < 12; i++) c[NR - 1, i] = $(3 * i + 1) $(3 * i + 2) $(3 * i + 3) }
            END {
                for (k = 1; k <= 12; k++) for (j = 0; j < 6; j++) {
                    b = ((k - 1) % 4) * 3; top = 54 + 224 * int((k - 1) / 4) + 26 + 32 * j
                    if (c[top - 2, b] == "ffffff" && c[top, b] == "000000" && c[top + 2, b] == "ffffff" &&
                        c[top + 16, b + 1] == "000000" && c[top + 16, b + 2] == "000000")
                        found = found (found == "" ? "" : " ") k ":" j
                }
                print found
            }'
}
# The page shown: 1 while panel 1 is lime and panel 2 red; 2 while panel 1 is yellow and slot 3 holds
# no panel (the background there).
page_shown() {
    local one two three
    # shellcheck disable=SC2046
    read -r one two three <<<"$(pixels $(body 1) $(body 2) $(body 3))"
    if [[ "$one $two $three" == "00FF00 FF0000 00FF00" ]]; then
        echo 1
    elif [[ "$one $two" == "FFFF00 FFFF00" && ! "$three" =~ ^(00FF00|FFFF00|FF0000)$ ]]; then
        echo 2
    fi
}
# The page label's box in the header, as a digest of its pixels: it differs from page to page. A page key
# or button sets the label at once, before the refresh that shows the page's panels.
page_label() { convert "$shot" -crop 196x43+645+3 +repage -depth 8 rgb:- | md5sum; }
label_of_page() {
    if (($1 == 1)); then [[ "$(page_label)" == "$page1_label" ]]; else [[ "$(page_label)" != "$page1_label" ]]; fi
}
# The page shown is $1 (its panels and its label) and only line $3 of panel $2 is outlined.
board_at() { shoot && [[ "$(page_shown)" == "$1" && "$(outlines)" == "$2:$3" ]] && label_of_page "$1"; }
# Only line $2 of panel $1 is outlined, and the label says page 1 (whatever the panels' colours).
selected() { shoot && [[ "$(outlines)" == "$1:$2" ]] && label_of_page 1; }
# The recall button (246,726 170x38) is white inside while it shows; the background is dark.
recall_points=("260,744" "300,735" "400,752")
recall_shown() { shoot && [[ "$(pixels "${recall_points[@]}")" == "FFFFFF FFFFFF FFFFFF" ]]; }
recall_hidden() { shoot && [[ "$(pixels "${recall_points[@]}")" != *FFFFFF* ]]; }
# The untouched board: panels 1 and 2 drawn in their colours, the last lime, no outline, no recall button.
untouched() {
    recall_hidden || return 1
    # shellcheck disable=SC2046
    [[ "$(pixels $(body 1) $(body 2) $(body 12))" == "00FF00 FF0000 00FF00" && -z "$(outlines)" ]]
}
# The screen's 1024x768 corner with each panel's clock (the time left, 82 x 21 at (34,3) in the panel)
# painted black: the rest of an untouched board does not change with time.
blanked_board() {
    local k x y boxes=()
    for k in $(seq 1 12); do
        x=$((panel_x[k] + 34)) y=$((panel_y[k] + 3))
        boxes+=(-draw "rectangle $x,$y $((x + 81)),$((y + 20))")
    done
    convert "$shot" -crop 1024x768+0+0 +repage -fill black "${boxes[@]}" "$1"
}

# Starts the monitor, stdout and stderr to files of their own; waits for page 1's lines acknowledged and
# its panels drawn, parks the pointer on the window's left margin and gives the window the keyboard.
monitor_window() { xdotool search --onlyvisible --name '^Pedidos de Cozinha$' 2>/dev/null | head -n1; }
start_monitor() {
    LC_ALL=C.UTF-8 "$monitor" >"$work/monitor$1.out" 2>"$work/monitor$1.err" &
    monitor_pid=$!
    kill_on_exit "$monitor_pid"
    page1_acknowledged() { [[ "$(sql "SELECT count(*) FROM pedidosext WHERE numero <= 62 AND status = 0")" == 0 ]]; }
    wait_for 20 page1_acknowledged || fail "page 1's lines were not acknowledged within 20 s"
    # Keys count once the board is up: panel 1 (order 51) lime, panel 2 (order 52) red.
    drawn() { shoot && [[ "$(pixels "$(body 1)" "$(body 2)")" == "00FF00 FF0000" ]]; }
    wait_for 20 drawn || fail "panels 1 and 2 are not drawn lime and red: $(pixels "$(body 1)" "$(body 2)")"
    wid=$(wait_for 10 monitor_window)
    if [[ -z "$wid" ]]; then
        fail "no main window; windows: $(window_names_of "$monitor_pid")"
        finish
    fi
    xdotool mousemove 2 400
    xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
}
key() { xdotool key --delay 40 "$@"; }

# A ticket written between $3 and $4 (seconds since the epoch) as printf format $2 makes it from the
# request time $5 and the served time; $1 names it. The served time must be one of those seconds.
check_ticket() {
    local what=$1 format=$2 from=$3 to=$4 requested=$5 served allowed=" " s
    if [[ ! -f impressora.txt ]]; then
        fail "no ticket was written for $what"
        return
    fi
    served=$(LC_ALL=C grep -a -o 'Servido as: [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' impressora.txt | head -n1)
    served=${served#Servido as: }
    for ((s = from; s <= to; s++)); do allowed+="$(date -d "@$s" +%T) "; done
    if [[ -z "$served" || "$allowed" != *" $served "* ]]; then
        fail "$what: served time '$served' is not one of the seconds of the action:$allowed"
    fi
    # shellcheck disable=SC2059 # the format is the ticket's
    printf "$format" "$requested" "$served" >"$work/expected.txt"
    if cmp -s "$work/expected.txt" impressora.txt; then
        pass "$what: ticket bytes as expected ($(wc -c <impressora.txt) bytes)"
    else
        fail "$what: ticket differs from the expected bytes"
        echo "  expected:" >&2
        od -c "$work/expected.txt" | sed 's/^/    /' >&2
        echo "  written:" >&2
        od -c impressora.txt | sed 's/^/    /' >&2
    fi
}

# ------------------------------------------------------------------------------------------
start_monitor 1
if wait_for 20 untouched; then
    pass "board drawn: panel 1 lime, panel 2 red, no selection, no recall button"
else
    fail "the untouched board is not drawn as expected (panel bodies $(pixels "$(body 1)" "$(body 2)" "$(body 12)"), outlines '$(outlines)')"
fi

if [[ -n "$write_reference" ]]; then
    blanked_board "$write_reference"
    echo "reference written"
    close_monitor "$monitor_pid"
    finish
    exit 0
fi

# The untouched board against the reference; a repaint caught half-way is taken again.
same_as_reference() {
    shoot && blanked_board "$work/board.png" &&
        [[ "$(compare -metric AE "$work/board.png" "$reference" null: 2>&1)" == 0 ]]
}
if [[ ! -f "$reference" ]]; then
    fail "the reference picture $(basename "$reference") is missing"
elif wait_for 3 same_as_reference; then
    pass "untouched board identical to the reference picture"
else
    compare "$work/board.png" "$reference" "$work/difference.png" 2>/dev/null
    fail "untouched board differs from the reference in $(compare -metric AE "$work/board.png" "$reference" null: 2>&1) pixels" \
        "(differences within $(convert "$work/board.png" "$reference" -compose difference -composite -threshold 0 -trim -format '%wx%h%O' info: 2>/dev/null))"
fi
shoot
page1_label=$(page_label)

# --- the first key only shows the selection: Return on the untouched board bumps nothing.
page1_lines="SELECT group_concat(status) FROM pedidosext WHERE numero <= 62"
key Return
if wait_for 10 board_at 1 1 0; then pass "first key (Return) shows the selection on panel 1, line 1, and nothing else"; else
    fail "after the first key the outlines are '$(outlines)', expected 1:0 only"
fi
if [[ "$(sql "$page1_lines")" =~ ^(10,)*10$ && ! -e impressora.txt ]]; then
    pass "the first key wrote nothing"
else
    fail "the first key changed something: statuses $(sql "$page1_lines"), impressora.txt $([[ -e impressora.txt ]] && echo written)"
fi

# --- paging.
key Next
if wait_for 10 board_at 2 1 0; then pass "Page Down shows page 2 and selects its panel 1"; else
    fail "after Page Down the page is '$(page_shown)' and the outlines '$(outlines)', expected page 2 and 1:0"
fi
key Prior
if wait_for 10 board_at 1 1 0; then pass "Page Up shows page 1 and selects its panel 1"; else
    fail "after Page Up the page is '$(page_shown)' and the outlines '$(outlines)', expected page 1 and 1:0"
fi
key 0
if wait_for 10 board_at 1 10 0; then pass "0 selects panel 10"; else fail "after 0 the outlines are '$(outlines)', expected 10:0"; fi
key Right Right
if wait_for 10 board_at 1 12 0; then pass "Right moves the selection to panel 12"; else fail "after Right Right the outlines are '$(outlines)', expected 12:0"; fi
key Right
if wait_for 10 board_at 2 1 0; then pass "Right past the last panel shows page 2 and selects its panel 1"; else
    fail "after Right on panel 12 the page is '$(page_shown)' and the outlines '$(outlines)', expected page 2 and 1:0"
fi
key Left
if wait_for 10 board_at 1 12 0; then pass "Left before the first panel shows page 1 and selects its panel 12"; else
    fail "after Left on page 2's panel 1 the page is '$(page_shown)' and the outlines '$(outlines)', expected page 1 and 12:0"
fi

# --- Return makes the selected line ready and prints its ticket. Paging took several refreshes: had
# the first key acted, its ticket and status would be there by now.
[[ -e impressora.txt ]] && fail "a ticket was printed before any action key: $(od -c impressora.txt | head -n3)"
key 1 Down
if wait_for 10 board_at 1 1 1; then pass "1, Down select panel 1's second line"; else fail "after 1 Down the outlines are '$(outlines)', expected 1:1"; fi
from=$(date +%s)
key Return
if wait_for 10 statuses_are 101,102 10,1; then pass "Return made the selected line ready (101:10, 102:1)"; else
    fail "after Return order 51's statuses are $(statuses 101,102), expected 10,1"
fi
to=$(date +%s)
check_ticket "line 102" '\033!\020MESA 1\r\n\r\nLugar: 2\r\n\033@Pedido por: Ana\r\nPedido as: %s Servido as: %s\r\n\033!\020\r\n2 Bitoque\r\n\033@\r\nsem ovo\r\n\n\r\n\n\r\n\033i\n\n' \
    "$from" "$to" "${inicio[1]#* }"

# --- Space completes the selected line's order: every line ready, the order's ticket.
rm -f impressora.txt
key 2
wait_for 10 board_at 1 2 0 || fail "after 2 the outlines are '$(outlines)', expected 2:0"
from=$(date +%s)
key space
if wait_for 10 statuses_are 201,202 1,1; then pass "Space completed order 52 (201:1, 202:1)"; else
    fail "after Space order 52's statuses are $(statuses 201,202), expected 1,1"
fi
to=$(date +%s)
check_ticket "order 52" '\033!\020MESA 2\r\n\r\n\033@Pedido por: Ana\r\nPedido as: %s Servido as: %s\r\n\033!\020\r\n1 Arroz\r\n2 Bife\r\n\033@\r\nmal passado\r\n\033!\020\r\n\033@\r\n\n\r\n\n\r\n\033i\n\n' \
    "$from" "$to" "${inicio[2]#* }"
order52_gone() { shoot && [[ "$(pixels "$(body 2)")" == 00FF00 ]] && recall_shown; }
if wait_for 10 order52_gone; then pass "order 52 left the board (panel 2 lime) and the recall button shows"; else
    fail "panel 2's body is #$(pixels "$(body 2)") (expected lime: order 53), recall button points $(pixels "${recall_points[@]}")"
fi

# --- recall: Backspace takes the order back, a click on the button the line; neither prints. Backspace
# counts once a selection shows: 1 shows one on panel 1 whether or not the selection went with order 52.
rm -f impressora.txt
key 1
wait_for 10 selected 1 0 || fail "after 1 the outlines are '$(outlines)', expected 1:0"
key BackSpace
order52_back() { shoot && [[ "$(pixels "$(body 2)")" == FF0000 ]] && recall_shown; }
if wait_for 10 statuses_are 201,202 10,10; then pass "Backspace took order 52 back (201:10, 202:10)"; else
    fail "after Backspace order 52's statuses are $(statuses 201,202), expected 10,10"
fi
statuses_are 102 1 || fail "Backspace took back more than the newest action: line 102 has status $(statuses 102)"
if wait_for 10 order52_back; then pass "order 52's red panel is back; the recall button still shows"; else
    fail "panel 2's body is #$(pixels "$(body 2)") (expected red), recall button points $(pixels "${recall_points[@]}")"
fi
selected=$(outlines)
[[ -n "$selected" ]] || fail "no selection shows before the recall button is clicked"
xdotool mousemove 330 744 click 1
if wait_for 10 statuses_are 101,102 10,10; then pass "the recall button took line 102 back (101:10, 102:10)"; else
    fail "after the recall button order 51's statuses are $(statuses 101,102), expected 10,10"
fi
xdotool mousemove 2 400
if wait_for 10 recall_hidden; then pass "recall button gone with nothing left to recall"; else
    fail "the recall button still shows with nothing left to recall"
fi
if [[ -z "$(outlines)" ]]; then pass "the click hid the selection (was $selected)"; else fail "after a click the outlines are '$(outlines)'"; fi
[[ "$(statuses 201,202)" == 10,10 ]] || fail "the second recall changed order 52 as well: $(statuses 201,202)"
if [[ -e impressora.txt ]]; then fail "a recall printed: $(od -c impressora.txt | head -n2)"; else pass "the recalls printed nothing"; fi

# --- a recall refused: the point of sale cancels the bumped line meanwhile.
key 3
if wait_for 10 selected 3 0; then pass "the first key after the click (3) shows the selection on panel 3"; else
    fail "after 3 the outlines are '$(outlines)', expected 3:0"
fi
key KP_Enter
if wait_for 10 statuses_are 301 1; then pass "the keypad's Enter made line 301 ready"; else fail "after the keypad's Enter line 301 has status $(statuses 301)"; fi
wait_for 10 recall_shown || fail "no recall button after line 301 was made ready"
sql "UPDATE pedidosext SET status = 2 WHERE id = 301"
key 1
wait_for 10 selected 1 0 || fail "after 1 the outlines are '$(outlines)', expected 1:0"
key BackSpace
note_box() { xdotool search --onlyvisible --name '^Aviso$' 2>/dev/null | head -n1; }
box=$(wait_for 10 note_box)
if [[ -n "$box" ]]; then pass "a box titled 'Aviso' tells of the line left alone"; else
    fail "no box 'Aviso' after a refused recall; windows: $(window_names_of "$monitor_pid")"
fi
if grep -qF '1 de 1 linhas não puderam ser recuperadas' "$work/monitor1.err"; then pass "the box says '1 de 1 linhas não puderam ser recuperadas' (as logged)"; else
    fail "the log holds no box text '1 de 1 linhas não puderam ser recuperadas'"
fi
case $(statuses 301) in
2 | 3) pass "line 301 keeps the point of sale's cancel (status $(statuses 301))" ;;
*) fail "line 301 has status $(statuses 301) after the refused recall, expected the cancel (2, or 3 once acknowledged)" ;;
esac
if [[ -n "$box" ]]; then
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    key Return
    box_closed() { [[ -z "$(note_box)" ]]; }
    wait_for 10 box_closed || fail "the 'Aviso' box is still open after Return"
    xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
fi
if wait_for 10 recall_hidden; then pass "recall button gone after the refused recall"; else fail "the recall button shows after the refused recall"; fi

# --- Insert opens the chooser; its key 3 deletes the line (panel 1 is still selected).
key Insert
chooser_window() { xdotool search --onlyvisible --name '^Seleccione a opção$' 2>/dev/null | head -n1; }
chooser=$(wait_for 10 chooser_window)
if [[ -z "$chooser" ]]; then
    fail "Insert opened no chooser; windows: $(window_names_of "$monitor_pid")"
else
    xdotool windowfocus --sync "$chooser" 2>/dev/null || xdotool windowfocus "$chooser"
    key 3
    if wait_for 10 statuses_are 101,102 5,10; then pass "the chooser's key 3 deleted line 101 (status 5)"; else
        fail "after the chooser's key 3 order 51's statuses are $(statuses 101,102), expected 5,10"
    fi
    chooser_closed() { [[ -z "$(chooser_window)" ]]; }
    wait_for 10 chooser_closed || fail "the chooser is still open after its key 3"
fi

close_monitor "$monitor_pid"

# ------------------------------------------------------------------------------------------
# A key map of its own: LinhaPronta on F5, PedidoCompleto off, PainelSeguinte unreadable.
# shellcheck disable=SC2059
printf "$settings"'[TECLADO]\r\nLinhaPronta=F5\r\nPedidoCompleto=\r\nPainelSeguinte=NoSuchKey\r\n' >Fornalha.ini
rm -f impressora.txt
start_monitor 2
if grep -q 'PainelSeguinte=NoSuchKey' "$work/monitor2.err"; then pass "warning on stderr: $(grep 'PainelSeguinte' "$work/monitor2.err")"; else
    fail "no warning about PainelSeguinte=NoSuchKey on stderr"
fi
# Panel 1 (order 51) shows line 102 first now (101 is deleted); panel 2 is order 52 (201, 202).
key 1
wait_for 10 selected 1 0 || fail "after 1 the outlines are '$(outlines)', expected 1:0"
key Right
if wait_for 10 selected 2 0; then pass "Right still moves to panel 2"; else fail "after Right the outlines are '$(outlines)', expected 2:0"; fi
key F5
if wait_for 10 statuses_are 201 1; then pass "F5 made panel 2's first line ready"; else fail "after F5 line 201 has status $(statuses 201)"; fi
# Return and Space on panel 1 must do nothing at all: no action, no page turned, no button of the board
# pressed. F5 on line 202 comes after them on the same queues: had they acted, they would be done by then.
key Left Return space Right Down
if wait_for 10 selected 2 1; then
    pass "after Return and Space, Right and Down select panel 2's second line on page 1"
    key F5
    wait_for 10 statuses_are 202 1 || fail "after F5 on panel 2's second line, line 202 has status $(statuses 202)"
else
    fail "after Left, Return, Space, Right, Down the outlines are '$(outlines)' and the page label" \
        "$(label_of_page 1 && echo "page 1's" || echo "not page 1's"), expected 2:1 on page 1" \
        "$(kill -0 "$monitor_pid" 2>/dev/null || echo "(the monitor has ended)")"
fi
if statuses_are 102 10; then pass "Return and Space no longer act (102:10)"; else
    fail "with LinhaPronta=F5 and PedidoCompleto off, Return and Space changed line 102 to $(statuses 102)"
fi

close_monitor "$monitor_pid"

if ((failures > 0)); then
    for f in "$work"/monitor*.err; do
        echo "  $(basename "$f"):" >&2
        sed 's/^/    /' "$f" >&2
    done
fi
finish

#!/usr/bin/env bash
# Pictures of the board for the documentation.
#
#   tools/screenshots.sh BUILD_DIR [OUT_DIR]
#
# For each screen size (1024x768, 1280x1024, 800x600) builds a kitchen database with fornalha-sim init,
# adds fourteen orders with times relative to now (all three urgency colours, cancelled, ready and
# commented lines, one order longer than a panel), runs the monitor with family colours on a private
# Xvfb of that size, waits until it has acknowledged the orders and saves OUT_DIR/board-WxH.png
# (OUT_DIR defaults to docs). Then the English board at 1024x768, with a product sold out so that its
# button shows too, as OUT_DIR/board-en-1024x768.png. Each picture comes from a copy of the monitor in a
# folder of its own, so a Fornalha.ini beside BUILD_DIR/fornalha does not change its language.
# Needs Xvfb, ImageMagick and sqlite3.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: tools/screenshots.sh BUILD_DIR [OUT_DIR]" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
out_dir=$(mkdir -p "${2:-docs}" && cd "${2:-docs}" && pwd)
monitor="$build_dir/fornalha"
sim="$build_dir/fornalha-sim"
for program in "$monitor" "$sim"; do
    [[ -x "$program" ]] || { echo "screenshots: $program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
monitor_pid=""
stop() {
    local pid
    for pid in "$monitor_pid" "$xvfb_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    monitor_pid="" xvfb_pid=""
}
trap 'stop; rm -rf "$work"' EXIT

sql() { sqlite3 -cmd ".timeout 5000" "$1" "$2"; }
t() { echo "datetime('now','localtime','$1 minutes')"; }

# Products of the simulator's catalogue: code and description.
products=(
    "101|Pão e manteiga" "201|Caldo verde" "301|Bacalhau à Brás" "401|Bitoque" "108|Pastéis de bacalhau"
    "307|Arroz de marisco" "406|Francesinha" "202|Sopa de legumes" "304|Dourada grelhada" "409|Arroz de pato"
    "105|Pica-pau" "501|Imperial" "302|Bacalhau com natas" "402|Secretos de porco preto" "203|Canja de galinha"
)
comments=("Sem cebola" "Bem passado" "Molho à parte" "Sem glúten")

# Fourteen orders: start and due minutes from now, table, seat and number of lines.
#   start due  table seat lines
orders=(
    "-50 -10 12 0 3"  "-42 +30 5 2 4"   "-38 -3 7 0 7"   "-30 +10 3 1 2"   "-26 +40 21 0 5"
    "-22 -1 9 0 3"    "-18 +4 14 3 4"   "-14 +30 2 0 6"  "-11 +6 30 0 2"   "-8 +25 17 2 3"
    "-6 -1 4 0 4"     "-4 +3 11 0 2"    "-2 +40 8 1 5"   "0 +20 6 0 3"
)

make_kitchen() {
    local dir=$1 width=$2 height=$3
    mkdir -p "$dir"
    "$sim" init "$dir/cozinha.db"
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=cozinha.db\r\n' \
        >"$dir/Petisco.UDL"
    printf '[OPCOES]\r\nResolucao horizontal=%s\r\nResolucao vertical=%s\r\nCor da familia=1\r\n' "$width" "$height" \
        >"$dir/Fornalha.ini"
    local script="BEGIN;" numero=0 line=0 o start due mesa lugar count k codigo descricao status comentario
    for o in "${orders[@]}"; do
        read -r start due mesa lugar count <<<"$o"
        numero=$((numero + 1))
        script+="INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES
            ($numero, $(t "$start"), $(t "$start"), $(t "$due"), $mesa, $lugar, 1);"
        for ((k = 0; k < count; k++)); do
            IFS='|' read -r codigo descricao <<<"${products[line % ${#products[@]}]}"
            # New lines mostly; every fifth line cancelled, every seventh ready, every fourth commented.
            status=0
            ((line % 5 == 3)) && status=2
            ((line % 7 == 5)) && status=1
            comentario=""
            ((line % 4 == 1)) && comentario=${comments[line % ${#comments[@]}]}
            script+="INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status,
                obs, id2, impressora) VALUES ($numero, $mesa, $lugar, $(t "$start"), $codigo, '$descricao',
                $((1 + line % 3)), '$comentario', $status, 0, 0, 1);"
            line=$((line + 1))
        done
    done
    sql "$dir/cozinha.db" "$script COMMIT;"
}

# shoot WIDTH HEIGHT [COUNTRY_CODE]: without a code the board shows its built-in Portuguese texts.
shoot() {
    local width=$1 height=$2 code=${3:-}
    local dir="$work/${width}x$height${code:+-$code}" picture="$out_dir/board-${code:+${code,,}-}${width}x$height.png"
    make_kitchen "$dir" "$width" "$height"
    # The language file and the Fornalha.ini that chooses it lie beside the executable.
    local program="$dir/program"
    mkdir -p "$program"
    cp "$monitor" "$program/fornalha"
    if [[ -n "$code" ]]; then
        cp "$build_dir/$code.lng" "$program/"
        printf '[OPCOES]\r\nCountryCode=%s\r\n' "$code" >"$program/Fornalha.ini"
    fi

    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local i
    for ((i = 0; i < 300; i++)); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    [[ -s "$work/display" ]] || { echo "screenshots: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb

    (cd "$dir" && exec "$program/fornalha") >"$work/monitor.log" 2>&1 &
    monitor_pid=$!
    # One cycle acknowledges every line on show at once (lines of later pages and of later line blocks
    # stay new); once the count of new and cancelled lines has dropped, two more cycles settle the board.
    local pending="SELECT count(*) FROM pedidosext WHERE status IN (0, 2)" before
    before=$(sql "$dir/cozinha.db" "$pending")
    for ((i = 0; i < 300; i++)); do
        [[ "$(sql "$dir/cozinha.db" "$pending")" != "$before" ]] && break
        kill -0 "$monitor_pid" 2>/dev/null || { echo "screenshots: the monitor ended" >&2; cat "$work/monitor.log" >&2; exit 1; }
        sleep 0.1
    done
    # A product sold out after start-up shows the sold-out button without the start-up question.
    [[ -n "$code" ]] && sql "$dir/cozinha.db" "INSERT INTO esgotados (codigo) VALUES (406);"
    sleep 2.5
    import -window root "$picture"
    echo "screenshots: $picture"
    stop
}

shoot 1024 768
shoot 1280 1024
shoot 800 600
shoot 1024 768 EN

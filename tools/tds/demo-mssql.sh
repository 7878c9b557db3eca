#!/usr/bin/env bash
# Demo of the SQL Server path: the kitchen monitor talks TDS through QODBC, unixODBC and FreeTDS to
# fornalha-tds, which keeps the kitchen in an SQLite file that the point-of-sale simulator fills.
#
#   tools/tds/demo-mssql.sh BUILD_DIR
#
# Works in BUILD_DIR/demo-mssql: creates cozinha.db when it is missing, starts fornalha-tds on a free
# loopback port with a demo login, writes the data link Petisco.UDL for that port, places a few orders,
# keeps placing about ten a minute, and runs the monitor there. Closing the monitor stops the server and
# the simulator. Their output goes to tds.log and sim.log. fornalha-tds is a test fixture, never a
# kitchen's database server.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: tools/tds/demo-mssql.sh BUILD_DIR" >&2
    exit 2
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo-mssql: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "demo-mssql: to run it on a virtual screen use: xvfb-run make demo-mssql" >&2
    exit 1
fi

build_dir=$(cd "$1" && pwd)
sim="$build_dir/fornalha-sim"
server="$build_dir/fornalha-tds"
monitor="$build_dir/fornalha"
for program in "$sim" "$server" "$monitor"; do
    if [[ ! -x "$program" ]]; then
        echo "demo-mssql: $program is missing; build first (make build)" >&2
        exit 1
    fi
done

demo_dir="$build_dir/demo-mssql"
mkdir -p "$demo_dir"
cd "$demo_dir"
[[ -f cozinha.db ]] || "$sim" init cozinha.db
[[ -f Fornalha.ini ]] || printf '[OPCOES]\r\nCor da familia=1\r\n' >Fornalha.ini

server_pid=""
sim_pid=""
stop_all() {
    for pid in "$sim_pid" "$server_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server prints the port it took as its first line.
coproc TDS { exec "$server" cozinha.db --port 0 --user cozinha --password demo 2>tds.log; }
server_pid=$TDS_PID
if ! read -r -t 10 port <&"${TDS[0]}" || [[ ! "$port" =~ ^[0-9]+$ ]]; then
    echo "demo-mssql: fornalha-tds did not start (see $demo_dir/tds.log)" >&2
    exit 1
fi

# The data link as Windows writes it: UTF-16LE with a byte-order mark and CRLF line ends.
{
    printf '\xff\xfe'
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLOLEDB.1;Persist Security Info=True;User ID=cozinha;Password=demo;Initial Catalog=cozinha;Data Source=127.0.0.1,%s\r\n' "$port" |
        iconv -f UTF-8 -t UTF-16LE
} >Petisco.UDL

"$sim" run cozinha.db --orders 6 --rate 0 --quiet
"$sim" run cozinha.db --rate 10 >sim.log 2>&1 &
sim_pid=$!

echo "demo-mssql: monitor running in $demo_dir over TDS on 127.0.0.1:$port (logs: tds.log, sim.log)"
echo "demo-mssql: kill -USR1 $server_pid makes the server silent (again to resume), kill -USR2 $server_pid drops the link"
status=0
"$monitor" || status=$?
exit "$status"

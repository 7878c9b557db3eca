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

demo_name=demo-mssql
demo_usage=tools/tds/demo-mssql.sh
. "$(dirname "${BASH_SOURCE[0]}")/../demo-lib.sh"
demo_open "$@"
server="$build_dir/fornalha-tds"
demo_require "$sim" "$server" "$monitor"
demo_enter "$build_dir/demo-mssql"

# The server prints the port it took as its first line.
coproc TDS { exec "$server" cozinha.db --port 0 --user cozinha --password demo 2>tds.log; }
server_pid=$TDS_PID
demo_started "$server_pid"
if ! read -r -t 10 port <&"${TDS[0]}" || [[ ! "$port" =~ ^[0-9]+$ ]]; then
    echo "demo-mssql: fornalha-tds did not start (see $demo_dir/tds.log)" >&2
    exit 1
fi

demo_write_link "Provider=SQLOLEDB.1;Persist Security Info=True;User ID=cozinha;Password=demo;Initial Catalog=cozinha;Data Source=127.0.0.1,$port"
demo_place_orders

echo "demo-mssql: monitor running in $demo_dir over TDS on 127.0.0.1:$port (logs: tds.log, sim.log)"
echo "demo-mssql: kill -USR1 $server_pid makes the server silent (again to resume), kill -USR2 $server_pid drops the link"
demo_run_monitor

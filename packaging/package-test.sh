#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the installed monitor as a kitchen PC would, and
# removes the package again.
#
#   packaging/package-test.sh fornalha_<version>_<arch>.deb
#
# 1. lintian reports no error on the package.
# 2. apt-get installs it with its dependencies; the menu entry's command and icon are in place.
# 3. The installed fornalha-sim makes a demo kitchen database with a few new orders; a fresh folder
#    holding only a data link to it is the working folder of the installed fornalha, started by its
#    name on the PATH under a private Xvfb. The board window "Pedidos de Cozinha" must appear, the
#    monitor must mark new lines shown in the database, and its close button must end it.
# 4. With CountryCode=EN in /etc/fornalha/Fornalha.ini the same start shows "Kitchen orders": the
#    monitor finds its language file and that setting beside its executable through the link on the
#    PATH.
# 5. apt-get purge removes the package and the packages it brought in, and leaves none of its files.
#
# Needs root, lintian, Xvfb, xdotool and sqlite3. Whatever happens, the packages that the test installed
# are purged on exit; it refuses to run where fornalha is already installed or has settings left.
set -uo pipefail

if [[ $# -ne 1 || ! -f "$1" ]]; then
    echo "usage: package-test.sh PACKAGE.deb" >&2
    exit 2
fi
deb=$(realpath "$1")
if [[ $(id -u) -ne 0 ]]; then
    echo "FAIL: installing a package needs root" >&2
    exit 1
fi
# dpkg's abbreviated status: the second letter is the current state, "n" for not installed.
installed() { [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) =~ ^.[^n] ]]; }
if installed fornalha; then
    echo "FAIL: fornalha is already installed (or its settings remain); purge it first" >&2
    exit 1
fi

# shellcheck source-path=SCRIPTDIR source=../tests/screen/screen_lib.sh
source "$(dirname "$0")/../tests/screen/screen_lib.sh"
require_tools lintian apt-get Xvfb xdotool sqlite3 iconv
export LC_ALL=C.UTF-8

# The packages this installation adds: the package itself and what it pulls in.
mapfile -t planned < <(apt-get install -s "$deb" 2>/dev/null | awk '/^Inst /{print $2}')
if [[ ! " ${planned[*]} " =~ " fornalha " ]]; then
    echo "FAIL: apt-get cannot install $deb:" >&2
    apt-get install -s "$deb" >&2
    exit 1
fi

# Purges whichever of the planned packages are installed. Quiet unless it fails.
uninstall() {
    local p present=()
    for p in "${planned[@]}"; do
        installed "$p" && present+=("$p")
    done
    ((${#present[@]} == 0)) && return 0
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${present[@]}" >"$work/purge.log" 2>&1 ||
        { cat "$work/purge.log" >&2; return 1; }
}

work=$(mktemp -d)
on_exit() {
    cleanup
    uninstall
    rm -rf "$work"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ------------------------------------------------------------------------------------------
# 1. lintian
if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian reports no error"
else
    fail "lintian reports errors:"
    cat "$work/lintian.log" >&2
fi
grep -E '^[WIP]: ' "$work/lintian.log" | sed 's/^/  lintian: /'

# ------------------------------------------------------------------------------------------
# 2. Install
echo "installing: ${planned[*]}"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAIL: apt-get install $deb failed" >&2
    exit 1
fi
pass "apt-get installs the package"

entry=/usr/share/applications/fornalha.desktop
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" 2>/dev/null)
icon=$(sed -n 's/^Icon=//p' "$entry" 2>/dev/null)
if [[ -n "$exec_cmd" && $(command -v "$exec_cmd") == /usr/bin/fornalha && -n "$icon" &&
    -f /usr/share/icons/hicolor/48x48/apps/$icon.png ]]; then
    pass "the menu entry runs fornalha from the PATH with the fornalha icon"
else
    fail "menu entry: Exec '$exec_cmd' is not /usr/bin/fornalha on the PATH, or icon '$icon' is missing"
fi

# ------------------------------------------------------------------------------------------
# 3. The monitor in a folder holding only a data link
kitchen="$work/kitchen"
station="$work/station"
mkdir "$kitchen" "$station"
db="$kitchen/cozinha.db"
if ! fornalha-sim init "$db" >/dev/null || ! fornalha-sim run "$db" --orders 3 --rate 0 --quiet; then
    echo "FAIL: the installed fornalha-sim could not make the demo kitchen" >&2
    exit 1
fi
# The data link as Windows writes it: UTF-16LE with a byte-order mark and CRLF line ends.
{
    printf '\xff\xfe'
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\nProvider=SQLite;Data Source=%s\r\n' "$db" |
        iconv -f UTF-8 -t UTF-16LE
} >"$station/Petisco.UDL"

# Lines in status $1. The monitor marks the new lines (0) it shows as shown (10); lines past the sixth
# of an order wait for their turn on the panel, so not every new line is marked at once.
lines_in() { sqlite3 -cmd ".timeout 5000" "$db" "SELECT count(*) FROM pedidosext WHERE status = $1"; }
acknowledged() { (($(lines_in 10) > 0)); }
if (($(lines_in 0) == 0 || $(lines_in 10) > 0)); then
    echo "FAIL: the demo kitchen should hold only new lines ($(lines_in 0) new, $(lines_in 10) shown)" >&2
    exit 1
fi

start_xvfb "$work"

# Starts the installed monitor by its name in the station folder and waits for a window titled $1;
# sets monitor_pid. $2 names the run for the log file.
monitor_pid=""
start_monitor() {
    local title=$1 log="$work/monitor-$2.log"
    (cd "$station" && exec fornalha) >"$log" 2>&1 &
    monitor_pid=$!
    kill_on_exit "$monitor_pid"
    if wait_for 30 xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
        pass "$2: the board window '$title' is shown"
        return 0
    fi
    fail "$2: no window titled '$title' within 30 s; the monitor's windows (visible or not):"
    local w
    for w in $(xdotool search --pid "$monitor_pid" 2>/dev/null); do
        echo "  $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    sed 's/^/  monitor: /' "$log" >&2
    return 1
}

if start_monitor "Pedidos de Cozinha" portuguese; then
    if wait_for 20 acknowledged; then
        pass "the monitor reads the data link in its working folder and marks $(lines_in 10) new lines shown"
    else
        fail "the monitor marked none of the $(lines_in 0) new lines shown within 20 s"
    fi
    close_monitor "$monitor_pid"
fi

# ------------------------------------------------------------------------------------------
# 4. The language chosen beside the executable
printf '[OPCOES]\r\nCountryCode=EN\r\n' >/etc/fornalha/Fornalha.ini
if start_monitor "Kitchen orders" english; then
    close_monitor "$monitor_pid"
fi

# ------------------------------------------------------------------------------------------
# 5. Purge
if uninstall; then
    left=()
    for f in /usr/lib/fornalha /etc/fornalha /usr/bin/fornalha /usr/bin/fornalha-sim /usr/share/doc/fornalha \
        /usr/share/applications/fornalha.desktop; do
        [[ -e "$f" || -L "$f" ]] && left+=("$f")
    done
    if installed fornalha; then
        fail "dpkg still knows fornalha after the purge"
    elif ((${#left[@]} > 0)); then
        fail "the purge left ${left[*]}"
    else
        pass "apt-get purge removes the package, what it brought in, and its files"
    fi
else
    fail "apt-get purge failed"
fi

finish

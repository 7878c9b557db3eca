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
# 5. The installed systemd units, the user service and the kiosk template, pass systemd-analyze verify.
# 6. The kiosk unit's command runs as a throwaway user under cage on a headless Wayland output: grim's
#    screenshot shows the whole board filling the output, and an order placed then as a new panel.
# 7. apt-get purge removes the package and the packages it brought in, and leaves none of its files.
#
# Needs root, lintian, Xvfb, xdotool, sqlite3, systemd-analyze, grim and ImageMagick; cage comes with the
# package. Whatever happens, the packages that the test installed are purged and the throwaway user is
# removed on exit; it refuses to run where fornalha is already installed or has settings left.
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
require_tools lintian apt-get Xvfb xdotool sqlite3 iconv systemd-analyze grim convert identify setpriv useradd userdel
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
kiosk_user=fornalha-kiosk-test
kiosk_user_made=""
on_exit() {
    cleanup
    [[ -n "$kiosk_user_made" ]] && userdel "$kiosk_user"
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
# 5. The systemd units as installed. systemd-analyze verify also looks for the programs they start and
#    the manual page they name; any output (an unknown key is only a warning) fails them too. The kiosk
#    template is checked as an instance of itself.
verify_unit() {
    local what=$1 log="$work/verify-$2.log"
    shift 2
    if "$@" >"$log" 2>&1 && [[ ! -s "$log" ]]; then
        pass "systemd-analyze verify: $what"
    else
        fail "systemd-analyze verify: $what:"
        sed 's/^/  /' "$log" >&2
    fi
}
mkdir -m 700 "$work/verify-runtime"
verify_unit "the user service" user env XDG_RUNTIME_DIR="$work/verify-runtime" \
    systemd-analyze --user verify /usr/lib/systemd/user/fornalha.service
verify_unit "the kiosk template" kiosk systemd-analyze verify /usr/lib/systemd/system/fornalha-kiosk@.service

# ------------------------------------------------------------------------------------------
# 6. The kiosk: the kiosk unit's command and environment run as a throwaway user (cage refuses root) on
#    a headless output of 1280 x 720, in a station folder whose Fornalha.ini gives that size and whose
#    database is a copy of the demo kitchen (three orders). grim's screenshot must show the whole board:
#    the header, three panel bodies, the totals grid at the output's right edge and the centre list at
#    its bottom; an order placed then must show as a fourth panel.
#
#    cage 0.1.4 hands a window that covers its whole output straight to the output (direct scan-out). On
#    the headless backend that works with the monitor's shared-memory buffers, and a screenshot then gets
#    a frame that cage redraws only where the latest change lies, over an old one: the header and the
#    clocks without the panel bodies, or nothing. Turned half a turn (-r -r), the output's transform is
#    not the window's, so cage draws every frame itself; grim turns the picture back upright.
kiosk_unit=/usr/lib/systemd/system/fornalha-kiosk@.service
kiosk_home="$work/kiosk-home"
kiosk_station="$kiosk_home/fornalha"
kiosk_run="$work/kiosk-run"
shot="$work/kiosk.png"

# Runs a command as the kiosk user with only the environment given (set once the user exists).
kiosk_setpriv=()
as_kiosk_user() { "${kiosk_setpriv[@]}" "$@"; }
kiosk_screenshot() {
    as_kiosk_user WAYLAND_DISPLAY=wayland-0 grim "$kiosk_run/board.png" 2>>"$work/grim.log" &&
        cp "$kiosk_run/board.png" "$shot"
}
# Whether pixel ($1,$2) of the screenshot is light grey or white (each channel at least 200).
light() {
    local c
    c=$(pixel "$shot" "$1" "$2")
    [[ -n "$c" ]] && ((16#${c:0:2} >= 200 && 16#${c:2:2} >= 200 && 16#${c:4:2} >= 200))
}
# Whether pixel ($1,$2) is the close button's red.
red() {
    local c
    c=$(pixel "$shot" "$1" "$2")
    [[ -n "$c" ]] && ((16#${c:0:2} >= 180 && 16#${c:2:2} < 90 && 16#${c:4:2} < 90))
}
# Whether panel $1 (1 to 4, the first row of a 1280 x 720 board) shows its body: at least two fifths of
# its lines' area in a panel colour (lime, yellow or red).
panel_drawn() {
    local left=$((6 + 210 * ($1 - 1))) body
    body=$(convert "$shot" -crop "200x180+$((left + 4))+84" +repage -depth 8 txt:- | grep -ciE '#(00FF00|FFFF00|FF0000)')
    ((body >= 200 * 180 * 2 / 5))
}
# Passes or fails check $1 by whether the command in the remaining arguments succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
three_panels() { kiosk_screenshot && panel_drawn 1 && panel_drawn 2 && panel_drawn 3; }
fourth_panel() { kiosk_screenshot && panel_drawn 4; }

kiosk() {
    if ! command -v cage >/dev/null; then
        fail "kiosk: cage is not installed (the package recommends it)"
        return
    fi
    if id "$kiosk_user" >/dev/null 2>&1; then
        fail "kiosk: user $kiosk_user exists, left by an earlier run? (userdel $kiosk_user)"
        return
    fi
    useradd --system --no-create-home --home-dir "$kiosk_home" --shell /usr/sbin/nologin "$kiosk_user" ||
        { fail "kiosk: useradd $kiosk_user failed"; return; }
    kiosk_user_made=1
    kiosk_setpriv=(setpriv --reuid="$(id -u "$kiosk_user")" --regid="$(id -g "$kiosk_user")" --init-groups
        env -i PATH=/usr/bin:/bin HOME="$kiosk_home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$kiosk_run")
    chmod 711 "$work"
    mkdir -p "$kiosk_station" "$kiosk_run"
    cp "$db" "$kiosk_station/cozinha.db"
    printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >"$kiosk_station/Petisco.UDL"
    printf '[OPCOES]\r\nResolucao horizontal=1280\r\nResolucao vertical=720\r\n' >"$kiosk_station/Fornalha.ini"
    chown -R "$kiosk_user:" "$kiosk_home" "$kiosk_run"
    chmod 700 "$kiosk_run"

    local unit_cmd unit_env cage_pid monitor_pid=""
    read -ra unit_cmd <<<"$(sed -n 's/^ExecStart=//p' "$kiosk_unit")"
    mapfile -t unit_env < <(sed -n 's/^Environment=//p' "$kiosk_unit")
    if [[ "${unit_cmd[0]}" != */cage ]]; then
        fail "kiosk: the kiosk unit does not start cage: ${unit_cmd[*]}"
        return
    fi
    (cd "$kiosk_station" && exec "${kiosk_setpriv[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        "${unit_env[@]}" "${unit_cmd[0]}" -r -r "${unit_cmd[@]:1}") >"$work/kiosk.log" 2>&1 &
    cage_pid=$!
    kill_on_exit "$cage_pid"
    if wait_for 20 test -S "$kiosk_run/wayland-0"; then
        monitor_pid=$(ps -o pid=,comm= --ppid "$cage_pid" | awk '$2 == "fornalha" { print $1 }')
    fi
    if [[ -z "$monitor_pid" ]]; then
        fail "kiosk: cage did not start the monitor:"
        sed 's/^/  kiosk: /' "$work/kiosk.log" >&2
        return
    fi
    kill_on_exit "$monitor_pid"

    if wait_for 30 three_panels; then
        pass "kiosk: the board under cage shows three panel bodies"
        check "kiosk: the screenshot is the output's 1280 x 720" [ "$(identify -format '%wx%h' "$shot")" = 1280x720 ]
        check "kiosk: the header's page box is drawn at (650,25)" light 650 25
        check "kiosk: the close button stands at the output's top right corner (1234-1274, 8-44)" red 1240 14
        if light 1275 60 && light 1275 655 && ! light 1095 300; then
            pass "kiosk: the totals grid runs down the output's right edge"
        else
            fail "kiosk: the totals grid is not at the output's right edge (1104-1280, 50-662)"
        fi
        if light 1100 698 && ! light 905 698 && ! light 1200 672; then
            pass "kiosk: the centre list sits at the output's foot"
        else
            fail "kiosk: the centre list is not at the output's foot (917-1278, 685-712)"
        fi
        if panel_drawn 4; then
            fail "kiosk: a fourth panel shows before a fourth order was placed"
        elif ! as_kiosk_user fornalha-sim run "$kiosk_station/cozinha.db" --orders 1 --rate 0 --quiet; then
            fail "kiosk: fornalha-sim could not place an order"
        elif wait_for 20 fourth_panel; then
            pass "kiosk: an order placed while it runs shows as a fourth panel"
        else
            fail "kiosk: the order placed did not show as a fourth panel within 20 s"
        fi
    else
        fail "kiosk: no screenshot with three panel bodies within 30 s; cage and the monitor said:"
        sed 's/^/  kiosk: /' "$work/kiosk.log" | tail -n 20 >&2
    fi

    # The monitor ending ends cage, as it ends the kiosk service.
    kill -TERM "$monitor_pid"
    local deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)) && kill -0 "$cage_pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$cage_pid" 2>/dev/null; then
        fail "kiosk: cage still runs 10 s after the monitor ended"
    else
        wait "$cage_pid"
        forget_pid "$cage_pid"
        pass "kiosk: cage ends with the monitor"
    fi
    forget_pid "$monitor_pid"
}
kiosk

# ------------------------------------------------------------------------------------------
# 7. Purge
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

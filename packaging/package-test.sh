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
# 6. The kiosk unit's command runs as a throwaway user under cage on a headless Wayland output, in the unit's
#    working directory and inside the file-system sandbox the unit asks for (read-only but for its
#    ReadWritePaths=, a private /tmp, no new privileges): grim's screenshot shows the whole board filling
#    the output, and an order placed then as a new panel. The unit's ExecStop= (kiosk-stop) then ends the
#    monitor while cage still shows it, and cage after it.
# 7. An administrator enables a kiosk instance and the user service for every user (systemctl enable works
#    on the unit files without systemd running). apt-get remove keeps those links, as Debian's packages do,
#    and apt-get purge removes them with deb-systemd-helper's records of them. systemd is not running
#    here, so the scripts' reload and the stop of running instances are left out, as the scripts do.
# 8. apt-get purge removes the packages it brought in, and leaves none of the package's files.
#
# Needs root, lintian, Xvfb, xdotool, sqlite3, systemd-analyze, systemctl, grim, ImageMagick, unshare and
# findmnt; cage comes with the package. Whatever happens, the packages that the test installed are purged,
# and the throwaway user, its home and its runtime folder are removed on exit; it refuses to run where
# fornalha is already installed or has settings left.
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
require_tools lintian apt-get Xvfb xdotool sqlite3 iconv systemd-analyze systemctl grim convert identify setpriv useradd \
    userdel unshare findmnt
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
kiosk_home=/home/$kiosk_user
kiosk_run=""
# The enable links step 7 makes, removed on exit if the purge left them.
enable_links=("/etc/systemd/system/graphical.target.wants/fornalha-kiosk@$kiosk_user.service"
    /etc/systemd/user/graphical-session.target.wants/fornalha.service)
links_made=""
on_exit() {
    cleanup
    if [[ -n "$kiosk_user_made" ]]; then
        userdel "$kiosk_user"
        rm -rf "$kiosk_home" "$kiosk_run"
    fi
    [[ -n "$links_made" ]] && rm -f "${enable_links[@]}"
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
#    a headless output of 1280 x 720, in the unit's working directory (the user's /home/<user>/fornalha),
#    a station folder whose Fornalha.ini gives that size and whose database is a copy of the demo kitchen
#    (three orders), with the user's runtime folder in /run/user as logind makes it. grim's screenshot must
#    show the whole board: the header, three panel bodies, the totals grid at the output's right edge and
#    the centre list at its bottom; an order placed then must show as a fourth panel. The unit's ExecStop=
#    run as systemd runs it must end the monitor and then cage, without cage's end breaking the monitor's
#    display.
#
#    systemd, which would build the unit's sandbox, is not running, so util-linux builds the part of it
#    that concerns files (see kiosk_sandbox): a monitor or cage that writes where the unit forbids it
#    fails here as it would on a kiosk PC. The device and seat handling of the real unit (logind, DRM)
#    cannot be run here.
#
#    cage 0.1.4 hands a window that covers its whole output straight to the output (direct scan-out). On
#    the headless backend that works with the monitor's shared-memory buffers, and a screenshot then gets
#    a frame that cage redraws only where the latest change lies, over an old one: the header and the
#    clocks without the panel bodies, or nothing. Turned half a turn (-r -r), the output's transform is
#    not the window's, so cage draws every frame itself; grim turns the picture back upright.
kiosk_unit=/usr/lib/systemd/system/fornalha-kiosk@.service
kiosk_station=""
shot="$work/kiosk.png"

# The value of setting $1 in the kiosk unit, the kiosk user standing for %i.
unit_setting() { sed -n "s/^$1=//p" "$kiosk_unit" | sed "s/%i/$kiosk_user/g"; }

# Runs the remaining arguments in the file-system part of the sandbox the kiosk unit asks systemd for, in
# a mount namespace of its own: ProtectSystem=strict makes every mount read-only but /dev and /proc (with
# ProtectKernelTunables= and ProtectControlGroups=, /sys stays read-only too), then the unit's
# ReadWritePaths= that exist are made writable, PrivateTmp= gives an empty /tmp and /var/tmp, and the
# unit's WorkingDirectory= is entered inside (a folder entered before would stay on the read-only mount).
# NoNewPrivileges= is setpriv's --no-new-privs, in the command given. The command replaces the shell that
# runs this, so that its process number is the one the caller started in the background.
kiosk_sandbox() {
    local strict="" private_tmp="" writable=() p
    [[ $(unit_setting ProtectSystem) == strict ]] && strict=1
    [[ $(unit_setting PrivateTmp) == yes ]] && private_tmp=1
    for p in $(unit_setting ReadWritePaths); do
        p=${p#-}
        [[ -e "$p" ]] && writable+=("$p")
    done
    # shellcheck disable=SC2016 # expanded by the shell inside the namespace
    exec unshare --mount --propagation private bash -euc '
        strict=$1 private_tmp=$2 workdir=$3 count=$4
        shift 4
        if [[ -n "$strict" ]]; then
            findmnt -rn -o TARGET | sort -u | while read -r target; do
                target=$(printf "%b" "$target")
                case $target in /dev | /dev/* | /proc | /proc/*) continue ;; esac
                mount -o remount,bind,ro "$target"
            done
        fi
        for p in "${@:1:count}"; do
            mount --bind "$p" "$p"
            mount -o remount,bind,rw "$p"
        done
        shift "$count"
        if [[ -n "$private_tmp" ]]; then
            mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
            mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
        fi
        cd "$workdir"
        exec "$@"
    ' kiosk-sandbox "$strict" "$private_tmp" "$(unit_setting WorkingDirectory)" "${#writable[@]}" "${writable[@]}" "$@"
}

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
# Whether process $1 has ended (or only waits to be collected by its parent).
ended() { [[ "$(ps -o stat= -p "$1")" != [^Z]* ]]; }
three_panels() { kiosk_screenshot && panel_drawn 1 && panel_drawn 2 && panel_drawn 3; }
fourth_panel() { kiosk_screenshot && panel_drawn 4; }

kiosk() {
    if ! command -v cage >/dev/null; then
        fail "kiosk: cage is not installed (the package recommends it)"
        return
    fi
    if id "$kiosk_user" >/dev/null 2>&1 || [[ -e "$kiosk_home" ]]; then
        fail "kiosk: user $kiosk_user or $kiosk_home exists, left by an earlier run? (userdel -r $kiosk_user)"
        return
    fi
    useradd --system --no-create-home --home-dir "$kiosk_home" --shell /usr/sbin/nologin "$kiosk_user" ||
        { fail "kiosk: useradd $kiosk_user failed"; return; }
    kiosk_user_made=1
    kiosk_run=/run/user/$(id -u "$kiosk_user")
    kiosk_station=$(unit_setting WorkingDirectory)
    if [[ "$kiosk_station" != "$kiosk_home"/* || -e "$kiosk_run" ]]; then
        fail "kiosk: the unit's working directory '$kiosk_station' is not in $kiosk_home, or $kiosk_run exists"
        kiosk_run=""
        return
    fi
    kiosk_setpriv=(setpriv --reuid="$(id -u "$kiosk_user")" --regid="$(id -g "$kiosk_user")" --init-groups
        env -i PATH=/usr/bin:/bin HOME="$kiosk_home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$kiosk_run")
    mkdir -p "$kiosk_station" "$kiosk_run"
    cp "$db" "$kiosk_station/cozinha.db"
    printf '[oledb]\r\nProvider=SQLite;Data Source=cozinha.db\r\n' >"$kiosk_station/Petisco.UDL"
    printf '[OPCOES]\r\nResolucao horizontal=1280\r\nResolucao vertical=720\r\n' >"$kiosk_station/Fornalha.ini"
    chown -R "$kiosk_user:" "$kiosk_home" "$kiosk_run"
    chmod 700 "$kiosk_run"

    local unit_cmd unit_env no_new_privs=() cage_pid monitor_pid=""
    read -ra unit_cmd <<<"$(unit_setting ExecStart)"
    mapfile -t unit_env < <(unit_setting Environment)
    [[ $(unit_setting NoNewPrivileges) == yes ]] && no_new_privs=(--no-new-privs)
    if [[ "${unit_cmd[0]}" != */cage ]]; then
        fail "kiosk: the kiosk unit does not start cage: ${unit_cmd[*]}"
        return
    fi
    kiosk_sandbox "${kiosk_setpriv[0]}" "${no_new_privs[@]}" "${kiosk_setpriv[@]:1}" WLR_BACKENDS=headless \
        WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${unit_env[@]}" "${unit_cmd[0]}" -r -r "${unit_cmd[@]:1}" \
        >"$work/kiosk.log" 2>&1 &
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

    # The unit's stop: its ExecStop= as systemd runs it, as the unit's user with cage in MAINPID, within the
    # unit's TimeoutStopSec=. The monitor must end, and cage must end on its own after it, with status 0:
    # cage ends so only once its client has ended (a cage that is sent SIGTERM itself, as systemd would
    # without ExecStop=, aborts here, and its client loses its display).
    local stop_cmd stop_timeout started elapsed status=""
    read -ra stop_cmd <<<"$(unit_setting ExecStop)"
    stop_timeout=$(unit_setting TimeoutStopSec)
    if [[ -z "${stop_cmd[*]}" || ! "$stop_timeout" =~ ^[0-9]+$ ]]; then
        fail "kiosk: the kiosk unit has no ExecStop= ('${stop_cmd[*]}') or no TimeoutStopSec= in seconds ('$stop_timeout')"
    else
        started=$SECONDS
        as_kiosk_user MAINPID="$cage_pid" timeout "$stop_timeout" "${stop_cmd[@]}" 2>"$work/kiosk-stop.log"
        elapsed=$((SECONDS - started))
        sed 's/^/  /' "$work/kiosk-stop.log"
        if ended "$cage_pid"; then
            wait "$cage_pid"
            status=$?
            forget_pid "$cage_pid"
        fi
        if ! ended "$monitor_pid"; then
            fail "kiosk: the monitor still runs after the unit's ExecStop= (${elapsed} s)"
        elif [[ -z "$status" ]]; then
            fail "kiosk: cage still runs after the unit's ExecStop= (${elapsed} s)"
        elif ((status != 0)); then
            fail "kiosk: cage ended with status $status after the unit's ExecStop=, not on its own:"
            grep -v 'Basic output test failed' "$work/kiosk.log" | sed 's/^/  kiosk: /' | tail -n 5 >&2
        else
            pass "kiosk: the unit's ExecStop= ends the monitor, and cage ends after it on its own, in ${elapsed} s"
        fi
        # The monitor stopped in order (SIGTERM handled, its log's last word), not killed.
        if grep -q 'stop asked (SIGTERM)' "$work/kiosk.log" && grep -q 'INFO  monitor stopped' "$work/kiosk.log"; then
            pass "kiosk: the monitor stopped in order on the stop command's SIGTERM"
        else
            fail "kiosk: no orderly stop in the monitor's log"
        fi
        # ExecStop= runs also after the monitor was closed and cage has ended: MAINPID is then empty.
        check "kiosk: the unit's ExecStop= after cage has ended does nothing" as_kiosk_user "${stop_cmd[@]}"
    fi
    forget_pid "$monitor_pid"
}
kiosk

# ------------------------------------------------------------------------------------------
# 7. Enabled by an administrator, removed, purged
present_links() {
    local link
    for link in "${enable_links[@]}"; do
        [[ -L "$link" ]] && echo "$link"
    done
}
helper_records() {
    find /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-user-helper-enabled \
        -name '*fornalha*' 2>/dev/null
}
new_dirs=()
for link in "${enable_links[@]}"; do
    [[ -d "${link%/*}" ]] || new_dirs+=("${link%/*}")
done
links_made=1
if systemctl enable "${enable_links[0]##*/}" >"$work/enable.log" 2>&1 &&
    systemctl --global enable fornalha.service >>"$work/enable.log" 2>&1 &&
    (($(present_links | wc -l) == ${#enable_links[@]})); then
    pass "systemctl enable links a kiosk instance and, for every user, the user service"
else
    fail "systemctl enable did not make the links ${enable_links[*]}:"
    sed 's/^/  /' "$work/enable.log" >&2
fi
if [[ -z "$(helper_records)" ]]; then
    fail "the installed package's postinst did not record the user service with deb-systemd-helper"
fi

if ! DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq fornalha >"$work/remove.log" 2>&1; then
    fail "apt-get remove fornalha failed:"
    sed 's/^/  /' "$work/remove.log" >&2
elif [[ -e "$kiosk_unit" ]] || (($(present_links | wc -l) != ${#enable_links[@]})); then
    fail "apt-get remove left the kiosk unit, or took enable links (left: $(present_links | xargs))"
else
    pass "apt-get remove takes the units and keeps their enable links for a reinstall"
fi

if ! DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq fornalha >"$work/purge-fornalha.log" 2>&1; then
    fail "apt-get purge fornalha failed:"
    sed 's/^/  /' "$work/purge-fornalha.log" >&2
else
    left=$(present_links; helper_records; for dir in "${new_dirs[@]}"; do [[ -e "$dir" ]] && echo "$dir"; done)
    if [[ -n "$left" ]]; then
        fail "apt-get purge left enable links, deb-systemd-helper's records or their folders: $(echo "$left" | xargs)"
    else
        pass "apt-get purge removes the enable links of the kiosk instance and of the user service, and their records"
    fi
fi

# ------------------------------------------------------------------------------------------
# 8. Purge what it brought in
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
        pass "apt-get purge removes what the package brought in, and the package's files are gone"
    fi
else
    fail "apt-get purge failed"
fi

finish

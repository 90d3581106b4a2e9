#!/usr/bin/env bash
# Installs the package that scripts/package.sh built (build/deb/), tries the installed program as
# a user would, then removes and purges it and checks that nothing of it is left. Changes the
# system, so it runs only as root (CI); elsewhere it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "test-package: skipped: installing a package needs root (CI runs it as root)"
    exit 0
fi
deb=$(ls build/deb/freshtrack_*.deb)
work=$(mktemp -d)
agent=""
cleanup() {
    [ -n "$agent" ] && kill "$agent" 2> /dev/null || true
    ft_x_stop 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

echo "== install $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^/$' > "$work/files"

echo "== versions"
for program in freshtrack freshtrack-tool freshtrack-elv; do
    line=$("/usr/bin/$program" --version) || fail "$program --version"
    echo "$line"
    [[ $line == "$program 1."* ]] || fail "$program --version printed '$line'"
done

echo "== the group and the all-users folder"
getent group freshtrack-admins || fail "no group freshtrack-admins"
stat -c '%U:%G %a %n' /var/lib/Veltrax/Freshtrack
[ "$(stat -c '%U:%G %a' /var/lib/Veltrax/Freshtrack)" = "root:freshtrack-admins 2775" ] ||
    fail "the all-users folder is not root:freshtrack-admins 2775"

echo "== the common settings: weekly checks, kept on upgrade"
ini=/var/lib/Veltrax/Freshtrack/Freshtrack.INI
[ "$(/usr/bin/freshtrack-tool ini getint "$ini" Config CheckPeriod 3)" = 0 ] ||
    fail "the installed $ini does not set CheckPeriod=0"
# Root's alone, as trusted keys added to it later must be.
[ "$(stat -c '%U %a' "$ini")" = "root 644" ] || fail "the installed $ini is not root's with mode 644"
/usr/bin/freshtrack-tool ini set "$ini" Config CheckPeriod 1 || fail "cannot change $ini"
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" > /dev/null || fail "the package cannot be installed again"
[ "$(/usr/bin/freshtrack-tool ini getint "$ini" Config CheckPeriod 3)" = 1 ] ||
    fail "installing again replaced the administrator's $ini"

echo "== polkit action"
# pkaction asks the polkit daemon on the system bus; a container has neither running.
if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId > /dev/null 2>&1; then
    mkdir -p /run/dbus
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
    dbus-daemon --system --fork --print-pid=3 3> "$work/system-bus.pid"
    started_bus=$(cat "$work/system-bus.pid")
fi
if ! pgrep -x polkitd > /dev/null; then
    /usr/lib/polkit-1/polkitd --no-debug > "$work/polkitd.log" 2>&1 &
    started_polkitd=$!
fi
for _ in $(seq 50); do
    pkaction > /dev/null 2>&1 && break
    sleep 0.2
done
pkaction --action-id com.veltrax.freshtrack.helper --verbose || fail "the polkit action is not in place"
[ -n "${started_polkitd:-}" ] && kill "$started_polkitd" 2> /dev/null || true
[ -n "${started_bus:-}" ] && kill "$started_bus" 2> /dev/null && rm -f /run/dbus/system_bus_socket /run/dbus/pid || true

echo "== a desktop with a tray host"
source tests/tools/xsession.sh
ft_x_start "$work/x"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"

echo "== bus activation answers IsUpdateAvailable"
answer=$(timeout 60 gdbus call --session --dest VeltraxFreshtrack.Application \
    --object-path /VeltraxFreshtrack/Application \
    --method VeltraxFreshtrack.Application.IsUpdateAvailable "") || fail "no answer from the activated agent"
echo "$answer"
[[ $answer =~ ^\(-?[0-9]+,\ [0-9]+,\ [0-9]+\)$ ]] || fail "unexpected answer $answer"
# The answer came from the agent the bus started from the installed service file; with its only
# client gone it ends by itself.
grep -q '^Exec=/usr/bin/freshtrack -Automation$' /usr/share/dbus-1/services/VeltraxFreshtrack.Application.service ||
    fail "the installed service file does not start /usr/bin/freshtrack"
for _ in $(seq 50); do
    pgrep -f 'freshtrack -Automation' > /dev/null || break
    sleep 0.2
done
! pgrep -f 'freshtrack -Automation' > /dev/null || fail "the activated agent did not end after its client left"

echo "== freshtrack -autorun rests in the tray without the browser engine"
/usr/bin/freshtrack -autorun > "$work/autorun.log" 2>&1 &
agent=$!
sleep 8
kill -0 "$agent" 2> /dev/null || { cat "$work/autorun.log"; fail "freshtrack -autorun ended"; }
if grep -q -i webengine "/proc/$agent/maps"; then
    fail "freshtrack -autorun loaded the browser engine"
fi
echo "running as $agent, no browser engine mapped"
kill "$agent"
wait "$agent" 2> /dev/null || true
agent=""
ft_x_stop

echo "== remove and purge"
DEBIAN_FRONTEND=noninteractive apt-get remove -y freshtrack
DEBIAN_FRONTEND=noninteractive apt-get purge -y freshtrack
left=()
while read -r path; do
    # Folders the package shares with others (which hold files, or which another package owns)
    # stay.
    if [ -d "$path" ]; then
        [ -n "$(ls -A "$path" 2> /dev/null)" ] && continue
        dpkg -S "$path" > /dev/null 2>&1 && continue
    fi
    [ -e "$path" ] && left+=("$path")
done < "$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
! getent group freshtrack-admins > /dev/null || fail "the group freshtrack-admins is left"
[ ! -e /var/lib/Veltrax ] || fail "/var/lib/Veltrax is left"
dpkg -s freshtrack > /dev/null 2>&1 && fail "dpkg still knows freshtrack"
echo "test-package: nothing of the package is left"

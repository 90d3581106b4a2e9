#!/usr/bin/env bash
# A second start of the agent on a desktop with a tray (a private X server with a tray host):
# the running agent's window comes forward with its page loaded.
#   second_start_with_tray.sh PROGRAM SOURCE_DIR
set -euo pipefail
# The lines compared below are the English ones.
export LC_ALL=C.UTF-8
program=$1
source_dir=$2
work=$(mktemp -d)
agent=""
cleanup() {
    [ -n "$agent" ] && kill "$agent" 2> /dev/null || true
    ft_x_stop 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    echo "--- events:" >&2; cat "$work/events.log" >&2 || true
    echo "--- agent:" >&2; cat "$work/first.txt" >&2 || true
    exit 1
}

source "$source_dir/tests/tools/xsession.sh"
ft_x_start "$work/x"
export FRESHTRACK_COMMON_APPDATA="$work/common" XDG_DATA_HOME="$work/user" XDG_STATE_HOME="$work/state"
export FRESHTRACK_LOAD_LOG="$work/events.log" QTWEBENGINE_DISABLE_SANDBOX=1
: > "$work/events.log"

"$program" -autorun > "$work/first.txt" 2>&1 &
agent=$!
# Resting in the tray: the tray host holds the agent's icon. Without it the second start below
# would go the way of a desktop without a tray, and this test would prove nothing more.
for _ in $(seq 150); do
    [ -n "$(ft_x_tray_icons | awk -v pid="$agent" '$2 == pid')" ] && break
    sleep 0.2
done
sleep 2
kill -0 "$agent" 2> /dev/null || fail "the agent ended at its start"
[ -n "$(ft_x_tray_icons | awk -v pid="$agent" '$2 == pid')" ] ||
    fail "the tray host holds no icon of the agent: $(ft_x_tray_icons | tr '\n' ' ')"
grep -q " shown" "$work/events.log" && fail "an -autorun start showed its window"

"$program" > "$work/second.txt" 2>&1 || fail "the second start ended with status $?"
grep -qx "freshtrack: Freshtrack is already running for this user; its window was asked to come back." \
    "$work/second.txt" || { cat "$work/second.txt" >&2; fail "the second start did not say it asked the agent"; }
for _ in $(seq 150); do
    grep -q " loaded file://$work/user/Veltrax/Freshtrack/Page1.html" "$work/events.log" && break
    sleep 0.2
done
grep -q " shown" "$work/events.log" || fail "the window was not shown"
grep -q " loaded file://$work/user/Veltrax/Freshtrack/Page1.html" "$work/events.log" || fail "the page was not loaded"
echo "the running agent's window came forward with its page"

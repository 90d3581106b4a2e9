#!/usr/bin/env bash
# The check after Finish runs in the window's process; when it fails, the agent's tray says
# "Could not check for updates" as it does after a failed check of its own. On a private X
# server with a tray host, the example's tool registered and its site unreachable.
#   check_after_finish_with_tray.sh PROGRAM SOURCE_DIR
# PROGRAM's folder holds freshtrack-tool too.
set -euo pipefail
program=$1
source_dir=$2
bin_dir=$(cd "$(dirname "$program")" && pwd)
work=$(mktemp -d)
agent=""
title="Veltrax Freshtrack Wizard"
no_updates_state=134
check_failed_state=246

source "$source_dir/tests/tools/xsession.sh"
source "$source_dir/examples/sample/example.sh"

cleanup() {
    local pid tree=""
    if [ -n "$agent" ]; then
        tree=$(ft_descendants "$agent")
        kill "$agent" 2> /dev/null || true
        wait "$agent" 2> /dev/null || true
    fi
    for pid in $tree; do
        kill "$pid" 2> /dev/null || true
    done
    ft_x_stop 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    echo "--- events:" >&2; cat "$work/events.log" >&2 || true
    echo "--- agent:" >&2; cat "$work/agent.txt" >&2 || true
    exit 1
}

count_events() {
    awk -v e="$1" '$2 == e { n++ } END { print n + 0 }' "$work/events.log"
}
last_event_detail() {
    awk -v e="$1" '$2 == e { d = $3 } END { print d }' "$work/events.log"
}

ft_example_setup "$work/example" "$bin_dir"
unset FRESHTRACK_WINVER
export XDG_STATE_HOME="$work/state" QTWEBENGINE_DISABLE_SANDBOX=1
# Nothing listens on port 1: every check of the tool fails at once.
freshtrack-tool ini set "$FT_EXAMPLE_COMMON/Freshtrack.INI" Config RPL_URL "http://127.0.0.1:1/"
ft_x_start "$work/x"
export FRESHTRACK_LOAD_LOG="$work/events.log"
: > "$work/events.log"

# A plain start: the agent with its tray, and the window in its own process (no scheduled
# check at start, so only the wizard's checks run).
"$program" > "$work/agent.txt" 2>&1 &
agent=$!
for _ in $(seq 300); do
    grep -q " loaded .*/Page1.html" "$work/events.log" && break
    sleep 0.1
done
grep -q " loaded .*/Page1.html" "$work/events.log" || fail "the first page did not load"
[ "$(last_event_detail tray)" = "$no_updates_state" ] ||
    fail "the tray state at start is \"$(last_event_detail tray)\", not $no_updates_state"
window=$(ft_x_wait_window "$title" 30) || fail "no visible window \"$title\""

# Next through the pages (the retrieval fails, the completion page says so) until Finish hides
# the window; a page whose worker runs keeps Next disabled, so a click may do nothing.
for _ in $(seq 20); do
    [ "$(count_events hidden)" -gt 0 ] && break
    ft_x_click "$window" 475 427 # Next (1009)
    sleep 1.5
done
[ "$(count_events hidden)" -gt 0 ] || fail "Finish did not hide the window"

# The window's process ends once its check after Finish is done (it is not idle before).
for _ in $(seq 300); do
    [ "$(count_events window-end)" -gt 0 ] && break
    sleep 0.1
done
[ "$(count_events window-end)" -gt 0 ] || fail "the window's process did not end after Finish"
grep -q "failure" "$work/state/Veltrax/Freshtrack/freshtrack.log" 2> /dev/null ||
    fail "the user's log records no failed check"
tray=$(last_event_detail tray)
[ "$tray" = "$check_failed_state" ] ||
    fail "after the failed check after Finish the tray state is \"$tray\", not $check_failed_state"
kill -0 "$agent" 2> /dev/null || fail "the agent ended"
echo "the failed check after Finish reached the agent's tray"

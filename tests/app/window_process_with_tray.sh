#!/usr/bin/env bash
# The agent keeps the tray, the bus and the lock, and never loads the page engine; the wizard
# window lives in a child process that comes when the window is asked for and goes soon after
# it is hidden. On a private X server with a tray host and the working example's data (the
# sample tool has updates, so the tray shows the updates state).
#   window_process_with_tray.sh PROGRAM SOURCE_DIR
# PROGRAM's folder holds freshtrack-tool too.
set -euo pipefail
# The lines compared below are the English ones.
export LC_ALL=C.UTF-8
program=$1
source_dir=$2
bin_dir=$(cd "$(dirname "$program")" && pwd)
work=$(mktemp -d)
agent=""
title="Veltrax Freshtrack Wizard"
# The icon state with updates known (the orange icon).
updates_state=135

source "$source_dir/tests/tools/xsession.sh"
source "$source_dir/examples/sample/example.sh"

cleanup() {
    local pid tree="" helpers=""
    if [ -n "$agent" ]; then
        tree=$(ft_descendants "$agent")
        kill "$agent" 2> /dev/null || true
        wait "$agent" 2> /dev/null || true
    fi
    # Programs the bus started for a call are its children.
    for pid in "${ft_x_pids[@]}"; do
        helpers="$helpers $(ft_descendants "$pid")"
    done
    for pid in $tree $helpers; do
        kill "$pid" 2> /dev/null || true
    done
    ft_example_stop 2> /dev/null || true
    ft_x_stop 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    echo "--- events:" >&2; cat "$work/events.log" >&2 || true
    echo "--- agent:" >&2; cat "$work/agent.txt" >&2 || true
    local f
    for f in "$work"/second-*.txt; do
        [ -e "$f" ] || continue
        echo "--- $(basename "$f"):" >&2; cat "$f" >&2
    done
    echo "--- processes of the agent:" >&2
    if [ -n "$agent" ]; then
        for pid in "$agent" $(ft_descendants "$agent"); do
            echo "$pid $(tr '\0' ' ' < /proc/"$pid"/cmdline 2> /dev/null)" >&2
        done
    fi
    echo "--- session bus:" >&2; cat "$work/x/dbus.log" >&2 || true
    exit 1
}

# Lines of the event log whose event is EVENT (the detail may follow).
count_events() {
    awk -v e="$1" '$2 == e { n++ } END { print n + 0 }' "$work/events.log"
}
last_event_detail() {
    awk -v e="$1" '$2 == e { d = $3 } END { print d }' "$work/events.log"
}
# Waits up to SECONDS for more than COUNT lines of EVENT.
wait_events_above() {
    local event=$1 count=$2 seconds=${3:-30}
    for _ in $(seq $((seconds * 10))); do
        [ "$(count_events "$event")" -gt "$count" ] && return 0
        sleep 0.1
    done
    return 1
}

# The processes of the agent's tree that map the engine's library, or are the engine's helper.
engine_holders() {
    local pid
    for pid in "$agent" $(ft_descendants "$agent"); do
        if grep -q libQt6WebEngineCore /proc/"$pid"/maps 2> /dev/null ||
            # The kernel keeps 15 characters of the name.
            [ "$(cat /proc/"$pid"/comm 2> /dev/null)" = QtWebEngineProc ]; then
            echo "$pid"
        fi
    done
}

# The client windows embedded in the tray host (the icons), each as "ID PID", sorted.
tray_icons() {
    ft_x_tray_icons
}

visible_windows() {
    local id n=0
    for id in $(xdotool search --onlyvisible --name '.*' 2> /dev/null); do
        [ "$(xdotool getwindowname "$id" 2> /dev/null)" = "$title" ] && n=$((n + 1))
    done
    echo "$n"
}

ask_counts() {
    timeout 30 gdbus call --session --dest VeltraxFreshtrack.Application --object-path /VeltraxFreshtrack/Application \
        --method VeltraxFreshtrack.Application.IsUpdateAvailable "" 2>&1 || true
}
check_counts() {
    local answer=$1 when=$2
    # gdbus leaves out the type of int32, the default for a number.
    [[ "$answer" =~ ^\((int32\ )?([0-9]+),\ (int32\ )?-?[0-9]+,\ (int32\ )?-?[0-9]+\)$ ]] ||
        fail "IsUpdateAvailable $when answered \"$answer\""
    [ "${BASH_REMATCH[2]}" -ge 1 ] || fail "IsUpdateAvailable $when counted no update: $answer"
}

second_start() {
    local name=$1
    "$program" > "$work/second-$name.txt" 2>&1 || fail "the second start ($name) ended with status $?"
    grep -qx "freshtrack: Freshtrack is already running for this user; its window was asked to come back." \
        "$work/second-$name.txt" || fail "the second start ($name) did not say it asked the agent"
}

# Clicks Cancel in the visible window; click_ms is the time of the click (ms since the epoch).
click_cancel() {
    local window
    window=$(ft_x_find_window "$title") || fail "no window to cancel"
    click_ms=$(date +%s%3N)
    ft_x_click "$window" 574 427
}

# The window hidden at CLICK (ms since the epoch): its process ends within 10 s of the hide,
# and with it the engine.
check_engine_goes() {
    local click=$1 ends=$2 what=$3 hidden ended
    while [ "$(count_events window-end)" -le "$ends" ] && [ $(($(date +%s%3N) - click)) -le 10000 ]; do
        sleep 0.1
    done
    [ "$(count_events window-end)" -gt "$ends" ] || fail "$what: no window-end within 10 s of the hide"
    local holders
    holders=$(engine_holders)
    [ -z "$holders" ] || fail "$what: the window process ended, and these still hold the engine: $holders"
    # The same measured by the agent's clock, in case this script was slow to look.
    hidden=$(awk '$2 == "hidden" { t = $1 } END { print t }' "$work/events.log")
    ended=$(awk '$2 == "window-end" { t = $1 } END { print t }' "$work/events.log")
    [ $((ended - hidden)) -le 10000 ] || fail "$what: window-end came $((ended - hidden)) ms after hidden"
}

wait_page() {
    local loads=$1 what=$2
    wait_events_above loaded "$loads" 30 || fail "$what: no page loaded"
    local url
    url=$(awk -v n="$((loads + 1))" '$2 == "loaded" && ++i == n { print $3 }' "$work/events.log")
    [ "$url" = "file://$XDG_DATA_HOME/Veltrax/Freshtrack/Page1.html" ] ||
        fail "$what: the page loaded is \"$url\", not Page1.html of the user's data"
}

# The example first: the bus started below reads its service files from XDG_DATA_HOME and
# passes this environment to programs it starts for a call.
ft_example_setup "$work/example" "$bin_dir"
# The agent's default behaviour on Linux: per-user copies, elevation through the helper.
unset FRESHTRACK_WINVER
export XDG_STATE_HOME="$work/state" QTWEBENGINE_DISABLE_SANDBOX=1
ft_x_start "$work/x"
# Only the agent and its window write the event log, not a program the bus starts for a call.
export FRESHTRACK_LOAD_LOG="$work/events.log"
ft_example_serve
freshtrack-tool check > "$work/check.txt" 2>&1 || { cat "$work/check.txt" >&2; fail "the sample check failed"; }
: > "$work/events.log"

# 1. Resting in the tray: the icon in the updates state, and no engine anywhere.
"$program" -autorun > "$work/agent.txt" 2>&1 &
agent=$!
for _ in $(seq 150); do
    [ -e "$XDG_DATA_HOME/dbus-1/services/VeltraxFreshtrack.Application.service" ] && [ -n "$(tray_icons)" ] &&
        [ "$(last_event_detail tray)" = "$updates_state" ] && break
    sleep 0.2
done
kill -0 "$agent" 2> /dev/null || fail "the agent ended at its start"
[ -e "$XDG_DATA_HOME/dbus-1/services/VeltraxFreshtrack.Application.service" ] || fail "the agent wrote no service file"
icons=$(tray_icons)
[ -n "$icons" ] || fail "the tray host holds no icon"
while read -r id pid; do
    [ "$pid" = "$agent" ] || fail "tray icon $id belongs to process \"$pid\", not to the agent $agent"
done <<< "$icons"
tray=$(last_event_detail tray)
[ "$tray" = "$updates_state" ] || fail "the tray state is \"$tray\", not the updates state $updates_state"
sleep 1
[ "$(count_events shown)" -eq 0 ] || fail "an -autorun start showed its window"
[ "$(count_events window-start)" -eq 0 ] || fail "an -autorun start started a window process"
holders=$(engine_holders)
[ -z "$holders" ] || fail "the resting agent's tree holds the engine: $holders"

# 2. A second start: a window process with the engine, one window with the first page.
second_start show
wait_events_above window-start 0 30 || fail "no window process was started"
wait_page 0 "first show"
child=$(last_event_detail window-start)
[ "$(awk '/^PPid:/ { print $2 }' /proc/"$child"/status 2> /dev/null)" = "$agent" ] ||
    fail "the window process $child is not the agent's child"
ft_x_wait_window "$title" 30 > /dev/null || fail "no visible window \"$title\""
holders=$(engine_holders)
grep -qx "$child" <<< "$holders" || fail "the window process $child does not map the engine (holders: $holders)"
grep -qx "$agent" <<< "$holders" && fail "the agent itself maps the engine"
[ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) visible windows \"$title\", not one"

# 3. Hidden: the bus is answered during the hand-over and after, the engine goes within 10 s,
# and the tray did not change.
ends=$(count_events window-end)
click_cancel
answer=$(ask_counts)
check_counts "$answer" "during the hand-over"
check_engine_goes "$click_ms" "$ends" "hidden with Cancel"
[ "$(visible_windows)" -eq 0 ] || fail "a window \"$title\" is still visible after Cancel"
[ "$(tray_icons)" = "$icons" ] || fail "the tray's icons changed: before \"$icons\", now \"$(tray_icons)\""
[ "$(last_event_detail tray)" = "$tray" ] || fail "the tray state changed from $tray to $(last_event_detail tray)"
check_counts "$(ask_counts)" "after the window process ended"

# How the window came back after line MARK: "reused" (its process had not yet been told to
# end), "kept" (the request came while the process ended, and waited for the next one) or "new"
# (the request came after the process had ended).
comeback() {
    tail -n +"$(($1 + 1))" "$work/events.log" | awk '
        $2 == "restore" && !r { r = $1 }
        $2 == "window-end" && !e { e = $1 }
        END { print !e ? "reused" : (r < e ? "kept" : "new") }'
}

# 4. A second start while the window process ends: the window comes back exactly once. The
# request follows the hide at once, then at times around the process's end (about a second
# after the hide), then after it. Where none of them met the end itself, a few more aim
# between the last request that found the process still there and the first that found it gone.
comeback_after() {
    local delay=$1 what="second start $1 s after the hide" shown hidden loads from
    if [ "$(visible_windows)" -eq 0 ]; then
        loads=$(count_events loaded)
        second_start "before-$delay"
        wait_page "$loads" "$what (showing first)"
        ft_x_wait_window "$title" 30 > /dev/null || fail "$what: the window did not show first"
    fi
    shown=$(count_events shown)
    hidden=$(count_events hidden)
    loads=$(count_events loaded)
    from=$(wc -l < "$work/events.log")
    click_cancel
    wait_events_above hidden "$hidden" 30 || fail "$what: Cancel did not hide the window"
    sleep "$delay"
    second_start "during-$delay"
    wait_events_above shown "$shown" 30 || fail "$what: the window did not come back"
    wait_page "$loads" "$what"
    ft_x_wait_window "$title" 30 > /dev/null || fail "$what: no visible window"
    # Time for a second window or a second show to appear, were one on its way.
    sleep 3
    [ "$(count_events shown)" -eq $((shown + 1)) ] ||
        fail "$what: $(($(count_events shown) - shown)) shows after the click, not one"
    [ "$(visible_windows)" -eq 1 ] || fail "$what: $(visible_windows) visible windows \"$title\", not one"
    how=$(comeback "$from")
    echo "$what: shown once ($how)"
}
kept=0 last_reused="" first_new=""
for delay in 0 0.5 0.7 0.75 0.8 0.85 0.9 1 1.1 1.5; do
    comeback_after "$delay"
    case $how in
    reused) last_reused=$delay ;;
    kept) kept=$((kept + 1)) ;;
    new) [ -n "$first_new" ] || first_new=$delay ;;
    esac
done
if [ "$kept" -eq 0 ] && [ -n "$last_reused" ] && [ -n "$first_new" ]; then
    for step in 1 2 3 4; do
        comeback_after "$(awk -v a="$last_reused" -v b="$first_new" -v i="$step" 'BEGIN { printf "%.3f", a + (b - a) * i / 5 }')"
        [ "$how" = kept ] && kept=$((kept + 1))
    done
fi
# Whether the request met the process's end depends on the machine's pace; not a failure.
echo "requests kept while the window process ended: $kept"
ends=$(count_events window-end)
click_cancel
check_engine_goes "$click_ms" "$ends" "hidden again after the second starts"
[ "$(tray_icons)" = "$icons" ] || fail "the tray's icons changed: before \"$icons\", now \"$(tray_icons)\""
[ "$(last_event_detail tray)" = "$tray" ] || fail "the tray state changed from $tray to $(last_event_detail tray)"

# 5. One agent throughout.
kill -0 "$agent" 2> /dev/null || fail "the agent ended"
[ "$(count_events window-start)" -eq "$(count_events window-end)" ] ||
    fail "$(count_events window-start) window processes started, $(count_events window-end) ended"
echo "the window came and went in a process of its own; the agent kept the tray and held no engine"

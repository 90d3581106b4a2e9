#!/usr/bin/env bash
# Prints the desktop agent's memory and start time against bare Qt programs measured in the same
# run, on a private X server with a tray host (Xvfb, trayer) and the working example's data:
#   (a) `freshtrack -autorun` resting in the tray against a bare Qt tray process (target: at
#       most 1.5 x);
#   (b) the agent with a wizard page shown (and, for scale, a bare Qt WebEngine view showing
#       the same page);
#   (c) the agent hidden again after a page was shown: 10 s after Cancel, against (a) (target:
#       at most 2 x), and the time from the click to the end of the window's process;
#   (d) start to the first page loaded against a bare Qt WebEngine view loading the same page
#       (target: at most 1.5 x);
#   (e) showing the window again (a second start) in the agent of (c), its window process gone:
#       the request to the page loaded, against the bare view's start to loaded (target: at
#       most 1.1 x);
#   (f) the window's process opened for the settings alone (`-config` beside a resting agent),
#       which shows no page, against the resting agent (target: at most 1.5 x).
# Memory is PSS summed over a process and all its descendants, read once it has settled.
# Each figure with a goal is a ratio of pairs measured side by side: ours and the bare program
# one after the other, in alternating order from run to run (ours first in odd runs), so that a
# machine growing slower or faster weighs on both. The goal is judged at the median of the
# pairs' ratios, printed with their spread (the middle half and the whole range); when the
# middle half of the pairs lies on both sides of the goal, the run says it cannot judge.
# Called by scripts/bench.sh with the built programs:
#   scripts/bench-desktop.sh AGENT_DIR BENCH_DIR [RUNS]
# AGENT_DIR holds freshtrack, freshtrack-tool and libfreshtrack-browser.so, BENCH_DIR
# ft_bare_tray and ft_bare_webview.
set -euo pipefail
cd "$(dirname "$0")/.."
agent_dir=$(cd "$1" && pwd)
bench_dir=$(cd "$2" && pwd)
runs=${3:-9}

work=$(mktemp -d "${TMPDIR:-/tmp}/ft-desktop-bench-XXXXXX")
source tests/tools/xsession.sh
source examples/sample/example.sh
running=()
stop_tree() {
    local pid=$1 tree
    # The engine's helper processes go with the program; any left over are ended by id.
    tree=$(ft_descendants "$pid")
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    for p in $tree; do
        kill "$p" 2> /dev/null || true
    done
}
cleanup() {
    local pid
    for pid in "${running[@]}"; do
        stop_tree "$pid"
    done
    ft_x_stop
    rm -rf "$work"
}
trap cleanup EXIT

ft_x_start "$work/x"
ft_example_setup "$work/example" "$agent_dir"
# The agent's default behaviour on Linux: per-user copies, elevation through the helper.
unset FRESHTRACK_WINVER
user_page="$XDG_DATA_HOME/Veltrax/Freshtrack/Page1.html"
pss=tests/tools/pss.py

# Prints the PSS (KiB) of PID's tree once it has stopped changing: six readings half a second
# apart within 1 % of each other, after at least 2 s; at most 40 s.
settled_pss() {
    local pid=$1 values=() v lo hi
    sleep 2
    for _ in $(seq 80); do
        v=$("$pss" "$pid" | cut -d' ' -f1)
        values+=("$v")
        if [ "${#values[@]}" -ge 6 ]; then
            read -r lo hi < <(printf '%s\n' "${values[@]: -6}" | sort -n | sed -n '1p;$p' | paste -sd' ')
            if [ $((hi - lo)) -le $((hi / 100)) ]; then
                echo "$v"
                return 0
            fi
        fi
        sleep 0.5
    done
    echo "$v"
}

# Waits up to SECONDS for a line matching PATTERN in FILE.
wait_line() {
    local file=$1 pattern=$2 seconds=${3:-60}
    for _ in $(seq $((seconds * 10))); do
        grep -q -- "$pattern" "$file" 2> /dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for \"$pattern\" in $file" >&2
    return 1
}

# Milliseconds since PID started, on the clock of the load log (boot time, 10 ms steps).
ms_since_start() {
    local up
    read -r up _ < /proc/uptime
    awk -v up="$up" -v hz="$(getconf CLK_TCK)" '{
        sub(/.*\) /, ""); split($0, f, " "); printf "%d\n", up * 1000 - f[20] * 1000 / hz }' /proc/"$1"/stat
}

# Lines in a log so far; the searches below look only at lines after such a mark.
mark() { wc -l < "$1" 2> /dev/null || echo 0; }
# The time (first field) of the first EVENT after line MARK of FILE.
event_after() {
    local file=$1 from=$2 event=$3
    tail -n +"$((from + 1))" "$file" | awk -v e="$event" '$2 == e { print $1; exit }'
}

start_agent() {
    local log=$1
    shift
    rm -f "$log"
    FRESHTRACK_LOAD_LOG="$log" "$agent_dir/freshtrack" "$@" > "$work/agent.out" 2>&1 &
    agent_pid=$!
    running+=("$agent_pid")
}

end() {
    local pid left=()
    stop_tree "$1"
    for pid in "${running[@]}"; do
        [ "$pid" = "$1" ] || left+=("$pid")
    done
    running=("${left[@]}")
}

resting=() bare_tray=() shown=() bare_view_mem=() hidden=() hide_end_ms=() again_ms=() start_ms=() bare_ms=()

# A page for the bare view: the agent's first page, written by a first run (not counted).
start_agent "$work/warmup.log"
wait_line "$work/warmup.log" " loaded "
end "$agent_pid"
if [ ! -f "$user_page" ]; then
    echo "the agent wrote no first page at $user_page" >&2
    exit 1
fi
"$bench_dir/ft_bare_webview" "$user_page" > /dev/null 2>> "$work/view.err"

# Runs the two commands in the order of this run: ours first in odd runs, the bare one first in
# even ones.
in_turn() {
    if [ $((run % 2)) -eq 1 ]; then
        "$1"
        "$2"
    else
        "$2"
        "$1"
    fi
}

measure_resting() {
    start_agent "$work/a.log" -autorun
    resting+=("$(settled_pss "$agent_pid")")
    # (f) then its settings, in a window's process of their own.
    local from
    from=$(mark "$work/a.log")
    "$agent_dir/freshtrack" -config > "$work/config.out" 2>&1
    wait_line "$work/a.log" " settings" 30
    window_pid=$(tail -n +"$((from + 1))" "$work/a.log" | awk '$2 == "window-start" { print $3; exit }')
    settings_only+=("$(settled_pss "$window_pid")")
    end "$agent_pid"
}
measure_bare_tray() {
    "$bench_dir/ft_bare_tray" 2>> "$work/tray.err" &
    pid=$!
    running+=("$pid")
    bare_tray+=("$(settled_pss "$pid")")
    end "$pid"
}

# (b) a page shown, then (c) hidden again with Cancel: the window's process should be gone
# within 10 s, so the agent is measured from then on; then (e) the window asked for again by a
# second start, its process started anew.
measure_use() {
    start_agent "$work/b.log"
    wait_line "$work/b.log" " loaded "
    shown+=("$(settled_pss "$agent_pid")")
    window=$(ft_x_wait_window "Veltrax Freshtrack Wizard" 30)
    from=$(mark "$work/b.log")
    click=$(ms_since_start "$agent_pid")
    ft_x_click "$window" 574 427 # Cancel
    sleep 10
    hidden+=("$(settled_pss "$agent_pid")")
    wait_line "$work/b.log" " window-end" 30
    hide_end_ms+=("$(($(event_after "$work/b.log" "$from" window-end) - click))")

    from=$(mark "$work/b.log")
    "$agent_dir/freshtrack" > "$work/again.out" 2>&1
    for _ in $(seq 300); do
        [ -n "$(event_after "$work/b.log" "$from" loaded)" ] && break
        sleep 0.1
    done
    restore=$(event_after "$work/b.log" "$from" restore)
    loaded=$(event_after "$work/b.log" "$from" loaded)
    if [ -z "$restore" ] || [ -z "$loaded" ]; then
        echo "the second start gave no restore and loaded lines:" >&2
        cat "$work/again.out" "$work/b.log" >&2
        exit 1
    fi
    again_ms+=("$((loaded - restore))")
    end "$agent_pid"
}
# The bare view's start to its page loaded, the partner of (e), and its memory with the page.
measure_bare_view() {
    "$bench_dir/ft_bare_webview" "$user_page" --stay > "$work/view.out" 2>> "$work/view.err" &
    pid=$!
    running+=("$pid")
    wait_line "$work/view.out" " loaded"
    bare_again_ms+=("$(awk '$2 == "loaded" { print $1; exit }' "$work/view.out")")
    bare_view_mem+=("$(settled_pss "$pid")")
    end "$pid"
}

# (d) start to the first page loaded.
measure_start() {
    start_agent "$work/d.log"
    wait_line "$work/d.log" " loaded "
    start_ms+=("$(awk '$2 == "loaded" { print $1; exit }' "$work/d.log")")
    end "$agent_pid"
}
measure_bare_start() {
    bare_ms+=("$("$bench_dir/ft_bare_webview" "$user_page" 2>> "$work/view.err" | awk '$2 == "loaded" { print $1; exit }')")
}

bare_again_ms=() settings_only=()
for run in $(seq "$runs"); do
    echo "run $run of $runs" >&2
    in_turn measure_resting measure_bare_tray
    in_turn measure_use measure_bare_view
    in_turn measure_start measure_bare_start
done

# min and median of a list of numbers
stats() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "min %8.0f   median %8.0f", v[1], m }'
}
# The ratios A[i]/B[i] of the pairs, sorted.
pair_ratios() {
    local -n first=$1 second=$2
    local i
    for i in "${!first[@]}"; do
        awk -v a="${first[$i]}" -v b="${second[$i]}" 'BEGIN { printf "%.4f\n", a / b }'
    done | sort -g
}
# "median M x (middle half L-H, range A-B; goal at most G: holds|missed|...)" of the pairs'
# ratios. The middle half runs from the lower to the upper quartile (nearest rank).
pair_verdict() {
    local goal=$3
    pair_ratios "$1" "$2" | awk -v goal="$goal" '{ v[NR] = $1 } END {
        n = NR
        m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        lo = v[int((n + 3) / 4)]; hi = v[n + 1 - int((n + 3) / 4)]
        if (lo <= goal && hi > goal) verdict = "spread too wide to judge: the middle half lies on both sides of the goal"
        else verdict = (m <= goal) ? "holds" : "missed"
        printf "median of %d pairs %.2f x (middle half %.2f-%.2f, range %.2f-%.2f); goal at most %s: %s",
            n, m, lo, hi, v[1], v[n], goal, verdict }'
}

echo "memory, PSS of the process and all its descendants (KiB), $runs runs"
printf '  %-50s %s\n' "agent resting in the tray (-autorun)" "$(stats "${resting[@]}")"
printf '  %-50s %s\n' "bare Qt tray process" "$(stats "${bare_tray[@]}")"
printf '  %-50s %s\n' "resting / bare tray" "$(pair_verdict resting bare_tray 1.5)"
printf '  %-50s %s\n' "window's process for the settings alone" "$(stats "${settings_only[@]}")"
printf '  %-50s %s\n' "settings alone / resting" "$(pair_verdict settings_only resting 1.5)"
printf '  %-50s %s\n' "agent with a page shown" "$(stats "${shown[@]}")"
printf '  %-50s %s\n' "bare Qt WebEngine view, same page" "$(stats "${bare_view_mem[@]}")"
printf '  %-50s %s\n' "agent hidden again after use (10 s after hiding)" "$(stats "${hidden[@]}")"
printf '  %-50s %s\n' "hidden after use / resting" "$(pair_verdict hidden resting 2)"
echo "hiding: the Cancel click to the end of the window's process (ms), $runs runs"
printf '  %-50s %s\n' "click to window-end" "$(stats "${hide_end_ms[@]}")"
echo "start to the first page loaded (ms since process start), $runs runs"
printf '  %-50s %s\n' "agent" "$(stats "${start_ms[@]}")"
printf '  %-50s %s\n' "bare Qt WebEngine view, same page" "$(stats "${bare_ms[@]}")"
printf '  %-50s %s\n' "agent / bare view" "$(pair_verdict start_ms bare_ms 1.5)"
echo "showing the window again: the request to the page loaded (ms), $runs runs"
printf '  %-50s %s\n' "agent, second start (restore to loaded)" "$(stats "${again_ms[@]}")"
printf '  %-50s %s\n' "bare Qt WebEngine view, start to loaded" "$(stats "${bare_again_ms[@]}")"
printf '  %-50s %s\n' "show again / bare view" "$(pair_verdict again_ms bare_again_ms 1.1)"

# A private desktop for scripts that drive or measure the agent: an X server (Xvfb) with a tray
# host (trayer), a session bus of its own and a runtime folder of its own, so that neither the
# user's session nor an agent already running for the user is touched. Sourced.
#
#   ft_x_start WORK_DIR   starts them and exports DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                         XDG_RUNTIME_DIR and QT_QPA_PLATFORM=xcb
#   ft_x_stop             stops them
#   ft_x_find_window NAME             prints the id of the visible window titled NAME
#   ft_x_wait_window NAME [SECONDS]   the same, waiting for it
#   ft_x_click WINDOW X Y [BUTTON]    clicks at X,Y inside WINDOW
#   ft_x_shot FILE        saves the whole screen as a PNG
#   ft_descendants PID    prints the ids of PID's descendants, one a line
#   ft_x_tray_icons       prints the client windows embedded in the tray host (the icons), each
#                         as "ID PID", sorted

ft_x_pids=()

ft_x_start() {
    local work=$1 display=""
    mkdir -p "$work"
    rm -f "$work/display"
    # -displayfd picks a free display number and writes it once the server accepts clients.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$work/display" 2> "$work/xvfb.log" &
    ft_x_pids+=($!)
    for _ in $(seq 100); do
        display=$(head -n1 "$work/display" 2> /dev/null || true)
        [ -n "$display" ] && break
        sleep 0.1
    done
    if [ -z "$display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$display"
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"

    dbus-daemon --session --nofork --print-address=3 3> "$work/bus" 2> "$work/dbus.log" &
    ft_x_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/bus" ] && break
        sleep 0.1
    done
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS

    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --expand false --transparent false --tint 0xd0d0d0 > "$work/trayer.log" 2>&1 &
    ft_x_pids+=($!)
    for _ in $(seq 50); do
        xdotool search --class trayer > /dev/null 2>&1 && break
        sleep 0.1
    done
}

ft_x_stop() {
    local pid
    for pid in "${ft_x_pids[@]}"; do
        kill "$pid" 2> /dev/null || true
    done
    for pid in "${ft_x_pids[@]}"; do
        wait "$pid" 2> /dev/null || true
    done
    ft_x_pids=()
}

# Window titles are compared as the window manager would show them (_NET_WM_NAME, else
# WM_NAME): xdotool's own name search reads only WM_NAME, which Qt leaves out for some windows.
ft_x_find_window() {
    local name=$1 id
    for id in $(xdotool search --onlyvisible --name '.*' 2> /dev/null); do
        if [ "$(xdotool getwindowname "$id" 2> /dev/null)" = "$name" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

ft_x_wait_window() {
    local name=$1 seconds=${2:-30}
    for _ in $(seq $((seconds * 5))); do
        ft_x_find_window "$name" && return 0
        sleep 0.2
    done
    echo "no window \"$name\" within $seconds s" >&2
    return 1
}

ft_x_click() {
    xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"
}

ft_x_shot() {
    import -window root "$1"
}

ft_descendants() {
    local pid=$1 child
    for child in $(cat /proc/"$pid"/task/*/children 2> /dev/null); do
        echo "$child"
        ft_descendants "$child"
    done
}

ft_x_tray_icons() {
    local panel id
    for panel in $(xdotool search --class trayer 2> /dev/null); do
        # Client windows carry a class; the host's own sockets show "()".
        for id in $(xwininfo -tree -id "$panel" 2> /dev/null | awk '/^ +0x[0-9a-f]+ .*: \("/ { print $1 }'); do
            echo "$id $(xprop -id "$id" _NET_WM_PID 2> /dev/null | grep -o '[0-9]*$' || true)"
        done
    done | sort -u
}

#!/usr/bin/env bash
# Saves a PNG of every wizard page, the settings and proxy dialogs, the about box and the tray
# menu, taken from the agent running on the working example (examples/sample) on a private X
# server with a tray host, once per look: build/screenshots/ja/ (Japanese), en/ (English) and
# en-dark/ (English on a dark desktop theme). Each run really installs the sample updates; a
# check afterwards must find nothing left to install.
#   bash scripts/screenshots.sh [ja|en|en-dark]...   (default: all three)
# FT_SKIP_BUILD=1 FT_BIN_DIR=DIR take the programs from another build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${FT_SKIP_BUILD:-0}" != 1 ]; then
    bash scripts/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON
    cmake --build build/release -j"$(nproc)" --target freshtrack freshtrack-elv freshtrack-tool
fi
bin=${FT_BIN_DIR:-build/release/app}

looks=("$@")
[ "${#looks[@]}" -gt 0 ] || looks=(ja en en-dark)
for look in "${looks[@]}"; do
    case $look in
    ja | en | en-dark) ;;
    *)
        echo "unknown look '$look': ja, en or en-dark" >&2
        exit 2
        ;;
    esac
done

source tests/tools/xsession.sh
source examples/sample/example.sh
agent=""
cleanup() {
    if [ -n "$agent" ] && kill -0 "$agent" 2> /dev/null; then
        kill "$agent" 2> /dev/null || true
        wait "$agent" 2> /dev/null || true
    fi
    ft_example_stop
    ft_x_stop
}
trap cleanup EXIT
missing=()

# Lines in the event log so far; waits below look only at lines after such a mark.
mark() { wc -l < "$log"; }

# Waits until the log is quiet for 1.5 s, so that a worker's last page is the one on screen.
settle() {
    local size=-1 now
    for _ in $(seq 100); do
        now=$(stat -c %s "$log")
        [ "$now" = "$size" ] && return 0
        size=$now
        sleep 1.5
    done
}

# Waits up to SECONDS for an event after line MARK matching PATTERN.
wait_event() {
    local from=$1 pattern=$2 seconds=${3:-30}
    for _ in $(seq $((seconds * 10))); do
        tail -n +"$((from + 1))" "$log" | grep -q -- "$pattern" && return 0
        sleep 0.1
    done
    return 1
}

shot_window() {
    local file=$1 id=$2
    import -window "$id" "$out/$file"
    echo "saved $out/$file"
}

# Presses Next until page N is shown: a page whose worker still runs keeps Next disabled.
next_to() {
    local n=$1 from
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        from=$(mark)
        ft_x_click "$main" 475 427 # Next (1009)
        if wait_event "$from" "loaded .*/Page$n.html" 5; then
            settle
            return 0
        fi
    done
    echo "page $n did not appear" >&2
    return 1
}

# Opens the tray icon's menu with a right click on the tray host, which holds only our icon;
# true once the menu is on screen.
open_tray_menu() {
    local panel id
    panel=$(xdotool search --onlyvisible --class trayer | head -n1)
    [ -n "$panel" ] || { echo "no tray host" >&2; return 1; }
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    xdotool mousemove "$((X + WIDTH / 2))" "$((Y + HEIGHT / 2))" click 3
    for _ in $(seq 30); do
        sleep 0.1
        for id in $(xdotool search --onlyvisible --name '.*'); do
            [ "$(xdotool getwindowname "$id")" = Freshtrack ] || continue
            eval "$(xdotool getwindowgeometry --shell "$id")"
            [ "$WIDTH" -gt 64 ] && { sleep 0.5; return 0; }
        done
    done
    echo "the tray menu did not open" >&2
    return 1
}

# Closes a dialog the way the keyboard does (Escape: Cancel) and waits until it is gone.
close_dialog() {
    local id=$1 title=$2
    xdotool windowfocus "$id" 2> /dev/null || true
    sleep 0.2
    xdotool key Escape
    for _ in $(seq 50); do
        ft_x_find_window "$title" > /dev/null || return 0
        sleep 0.1
    done
    echo "the dialog \"$title\" did not close on Escape" >&2
    return 1
}

# Dialogs open on the main window's buttons and on the tray menu; a missing one is reported
# at the end and the rest of the run goes on.
dialog() {
    local title=$1 id
    if id=$(ft_x_wait_window "$title" 10); then
        echo "$id"
    else
        return 1
    fi
}

# Takes every picture of one look: its own example data, site and desktop.
take_look() {
    local look=$1 title_settings title_proxy title_about main settings proxy about from
    out=build/screenshots/$look
    work=build/screenshots-work/$look
    rm -rf "$out" "$work"
    mkdir -p "$out" "$work"
    case $look in
    ja)
        export LC_ALL=ja_JP.UTF-8
        title_settings="Freshtrack設定" title_proxy="プロキシ設定" title_about="Freshtrackについて"
        ;;
    en*)
        export LC_ALL=C.UTF-8
        title_settings="Freshtrack Settings" title_proxy="Proxy Settings" title_about="About Freshtrack"
        ;;
    esac
    # A dark desktop theme as a desktop without its own Qt theme sets one: the qt6ct theme
    # plugin with its dark colour scheme.
    unset QT_QPA_PLATFORMTHEME XDG_CONFIG_HOME
    if [ "$look" = en-dark ]; then
        export QT_QPA_PLATFORMTHEME=qt6ct XDG_CONFIG_HOME="$work/config"
        mkdir -p "$XDG_CONFIG_HOME/qt6ct"
        # The font stays the one the other looks get, so that only the colours differ.
        printf '%s\n' '[Appearance]' 'color_scheme_path=/usr/share/qt6ct/colors/darker.conf' \
            'custom_palette=true' 'style=Fusion' '[Fonts]' \
            'general="Sans Serif,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"' \
            'fixed="Monospace,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"' > "$XDG_CONFIG_HOME/qt6ct/qt6ct.conf"
    fi
    ft_x_start "$work/x"
    ft_example_setup "$work/example" "$bin"
    ft_example_serve
    log="$work/agent.log"
    export FRESHTRACK_LOAD_LOG="$log"
    : > "$log"

    "$bin/freshtrack" > "$work/agent.out" 2>&1 &
    agent=$!
    main=$(ft_x_wait_window "Veltrax Freshtrack Wizard" 60)
    wait_event 0 "loaded .*/Page1.html" 60
    settle
    shot_window 01-welcome.png "$main"

    # Settings and proxy dialogs from the Configure button; closed with their Cancel buttons.
    ft_x_click "$main" 292 427 # Configure (32773)
    if settings=$(dialog "$title_settings"); then
        sleep 0.5
        shot_window 08-settings.png "$settings"
        ft_x_click "$settings" 304 104 # proxy settings (1010)
        if proxy=$(dialog "$title_proxy"); then
            sleep 0.5
            shot_window 09-proxy.png "$proxy"
            close_dialog "$proxy" "$title_proxy"
        else
            missing+=($look/09-proxy.png)
        fi
        close_dialog "$settings" "$title_settings"
    else
        missing+=($look/08-settings.png $look/09-proxy.png)
    fi

    # The tray menu, then the about box from its entry (mnemonic A).
    if open_tray_menu; then
        import -window root -crop 400x140+624+0 +repage "$out/11-tray-menu.png"
        echo "saved $out/11-tray-menu.png"
        xdotool key a
        if about=$(dialog "$title_about"); then
            sleep 0.5
            shot_window 10-about.png "$about"
            close_dialog "$about" "$title_about"
        else
            missing+=($look/10-about.png)
        fi
    else
        missing+=($look/11-tray-menu.png $look/10-about.png)
    fi

    # The wizard from the application list to the completion page; the installers really run.
    next_to 2
    shot_window 02-applications.png "$main"
    next_to 3
    shot_window 03-retrieval.png "$main"
    next_to 4
    shot_window 04-selection.png "$main"
    next_to 5
    shot_window 05-download.png "$main"
    next_to 6
    shot_window 06-installation.png "$main"
    next_to 7
    shot_window 07-completion.png "$main"

    # Finish hides the window; Exit in the tray menu (mnemonic X) ends the agent.
    from=$(mark)
    ft_x_click "$main" 475 427
    wait_event "$from" " hidden" 30 || echo "the window did not hide after Finish" >&2
    sleep 2
    if open_tray_menu; then
        xdotool key x
    fi
    for _ in $(seq 100); do
        kill -0 "$agent" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$agent" 2> /dev/null; then
        echo "the agent did not end from its tray menu" >&2
        missing+=("$look: (exit from the tray menu)")
    fi

    echo
    echo "freshtrack-tool check after the wizard:"
    "$bin/freshtrack-tool" check | tee "$work/check.txt"
    grep -q '^total	0$' "$work/check.txt" || missing+=("$look: (updates still available after the wizard)")
    agent=""
    ft_example_stop
    ft_x_stop
}

for look in "${looks[@]}"; do
    take_look "$look"
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "not captured or not as expected: ${missing[*]}" >&2
    exit 1
fi
echo "all screenshots in build/screenshots/ (${looks[*]})"

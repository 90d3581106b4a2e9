# Lays out the working example and serves its update site; sourced by the scripts that start
# the agent on it (scripts/start-example.sh, scripts/screenshots.sh, scripts/bench-desktop.sh).
#
#   ft_example_setup ROOT BIN_DIR   fresh data folders, sample tool and site under ROOT; exports
#                                   the environment the agent and freshtrack-tool read
#   ft_example_serve                serves ROOT/site on 127.0.0.1 and writes RPL_URL
#   ft_example_stop                 stops the site's server
#
# The example needs no privileges: FRESHTRACK_WINVER=5.1 makes the agent keep everything in the
# all-users folder (here under ROOT) and run the installers itself.

ft_example_source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ft_example_repo=$(cd "$ft_example_source/../.." && pwd)

ft_example_setup() {
    local root bin tool common site
    mkdir -p "$1"
    root=$(cd "$1" && pwd)
    bin=$(cd "$2" && pwd)
    rm -rf "${root:?}"/common "$root"/user "$root"/site "$root"/tools "$root"/run
    mkdir -p "$root"/common "$root"/user "$root"/site/pkg "$root"/tools/studio

    export FT_EXAMPLE_ROOT="$root"
    export FRESHTRACK_COMMON_APPDATA="$root/common"
    export XDG_DATA_HOME="$root/user"
    export FRESHTRACK_WINVER=5.1
    # The sample installers call freshtrack-tool, as installed ones find it on PATH.
    export PATH="$bin:$PATH"
    # Qt WebEngine prints its whole set-up at start; the example's terminal is for the agent.
    export QT_LOGGING_RULES="${QT_LOGGING_RULES:-qt.webenginecontext.info=false}"
    # Qt WebEngine refuses to run as root with its sandbox on; only then is it switched off.
    if [ "$(id -u)" -eq 0 ]; then
        export QTWEBENGINE_DISABLE_SANDBOX=1
    fi

    common="$root/common/Veltrax/Freshtrack"
    FT_EXAMPLE_COMMON="$common"
    FT_EXAMPLE_TOOL="$root/tools/studio"
    tool="$FT_EXAMPLE_TOOL"
    site="$root/site"

    # The sample tool, installed and registered for every user as its installation would do.
    cp "$ft_example_source/FRM.DAT" "$tool/FRM.DAT"
    freshtrack-tool ini set "$tool/FRM.DAT" Studio Maindir "$tool"
    freshtrack-tool ini set "$tool/FRM.DAT" Samples Maindir "$tool/samples"
    freshtrack-tool ini set "$common/FRC.DAT" "$tool" Version 1.0
    # The registered name is shown as it is: in the language the agent will choose, as it does
    # (the first of LC_ALL, LC_MESSAGES, LANG that is set).
    local locale="${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" name="Veltrax Studio (sample)"
    case "$locale" in ja | ja_* | ja.*) name="Veltrax Studio (サンプル)" ;; esac
    freshtrack-tool ini set "$common/FRC.DAT" "$tool" Name "$name"
    freshtrack-tool ini set "$common/FRC.DAT" "$tool" RPL_ID SAMPLE
    freshtrack-tool ini set "$common/Freshtrack.INI" Config CheckPeriod 0

    # The update site: the installers and their update information with CRC-32 and size.
    cp "$ft_example_source"/site/pkg/*.sh "$site/pkg/"
    chmod 755 "$site"/pkg/*.sh
    local studio samples
    studio=$(freshtrack-tool crc "$site/pkg/studio-1.1.sh")
    samples=$(freshtrack-tool crc "$site/pkg/samples-1.1.sh")
    # crc prints hexadecimal; the information file holds the unsigned decimal value.
    sed -e "s/@STUDIO_CRC@/$(printf '%u' "0x$(cut -f1 <<< "$studio")")/" \
        -e "s/@STUDIO_SIZE@/$(cut -f2 <<< "$studio")/" \
        -e "s/@SAMPLES_CRC@/$(printf '%u' "0x$(cut -f1 <<< "$samples")")/" \
        -e "s/@SAMPLES_SIZE@/$(cut -f2 <<< "$samples")/" \
        -e 's/$/\r/' "$ft_example_source/site/SAMPLE.DAT.in" |
        iconv -f UTF-8 -t CP932 > "$site/SAMPLE.DAT"
}

ft_example_serve() {
    local root="$FT_EXAMPLE_ROOT" port=""
    rm -f "$root/site.port"
    /usr/bin/python3 "$ft_example_repo/tests/peers/http_peer.py" "$root/site" "$root/site.log" \
        > "$root/site.port" 2> "$root/site.err" &
    FT_EXAMPLE_SERVER_PID=$!
    for _ in $(seq 100); do
        port=$(head -n1 "$root/site.port" 2> /dev/null || true)
        [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "the sample update site did not start:" >&2
        cat "$root/site.err" >&2
        return 1
    fi
    FT_EXAMPLE_URL="http://127.0.0.1:$port/"
    freshtrack-tool ini set "$FT_EXAMPLE_COMMON/Freshtrack.INI" Config RPL_URL "$FT_EXAMPLE_URL"
}

ft_example_stop() {
    if [ -n "${FT_EXAMPLE_SERVER_PID:-}" ]; then
        kill "$FT_EXAMPLE_SERVER_PID" 2> /dev/null || true
        wait "$FT_EXAMPLE_SERVER_PID" 2> /dev/null || true
        FT_EXAMPLE_SERVER_PID=""
    fi
}

#!/usr/bin/env bash
# Installs what is needed, builds the release build and starts the agent on a working example
# that needs no privileges: a sample tool registered in its own data folders under
# build/example/, and a sample update site on 127.0.0.1 with two updates for it (one mandatory)
# whose installers really update the tool. The site stops when the agent ends.
#   bash scripts/start-example.sh [AGENT ARGUMENTS...]     (for example -autorun)
# FT_SKIP_BUILD=1 FT_BIN_DIR=DIR take the programs from another build instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${FT_SKIP_BUILD:-0}" != 1 ]; then
    bash scripts/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON
    cmake --build build/release -j"$(nproc)" --target freshtrack freshtrack-elv freshtrack-tool
fi
bin=$(cd "${FT_BIN_DIR:-build/release/app}" && pwd)

source examples/sample/example.sh
ft_example_setup build/example "$bin"
trap ft_example_stop EXIT
ft_example_serve
log="$FT_EXAMPLE_ROOT/agent.log"
rm -f "$log"

cat <<EOF

Example data:     $FT_EXAMPLE_ROOT  (FRESHTRACK_COMMON_APPDATA, XDG_DATA_HOME)
Sample tool:      $FT_EXAMPLE_TOOL  (FRM.DAT: Studio 1.0, Samples 1.0)
Update site:      $FT_EXAMPLE_URL  (SAMPLE.DAT: Studio 1.1 mandatory, Samples 1.1)
FRESHTRACK_WINVER=5.1: the agent runs the installers itself, without elevation.

Go through the wizard with Next; the window's Cancel hides it to the tray, and the tray menu's
Exit (終了 in Japanese) ends the agent and this script. The same check from the command line:
  FRESHTRACK_COMMON_APPDATA=$FRESHTRACK_COMMON_APPDATA XDG_DATA_HOME=$XDG_DATA_HOME \\
  FRESHTRACK_WINVER=5.1 $bin/freshtrack-tool check

EOF

# The agent's standard error is shown as it comes and kept, so that its own reason for ending
# can be repeated at the end.
errors="$FT_EXAMPLE_ROOT/agent.err"
set +e
{ FRESHTRACK_LOAD_LOG="$log" "$bin/freshtrack" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2; } 3>&1
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    echo "The agent ended with status $status. It said:" >&2
    sed 's/^/  /' "$errors" >&2
elif grep -q -e 'already running' -e 'すでに実行中' "$errors" 2> /dev/null; then
    echo "Quit the running Freshtrack from its tray menu and start this again." >&2
fi

echo
echo "freshtrack-tool check after the agent ended:"
check=0
freshtrack-tool check || check=$?
[ "$check" -eq 0 ] || echo "freshtrack-tool check exited $check: the lines above name what failed." >&2
exit "$status"

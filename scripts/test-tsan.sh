#!/usr/bin/env bash
# Builds the logic, transfer, wizard and agent tests with ThreadSanitizer and runs them. Any
# report fails its test (TSAN_OPTIONS is set per test in cmake/FreshtrackOptions.cmake; the
# libraries that are not built with the sanitizer, Qt and the browser engine's, are named in
# tests/tsan.supp). The dialog-only tests are left to the other builds: their code runs on one
# thread. Expects the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# main_window_tests stays out: under the sanitizer's slowdown Qt WebEngine now and then never
# reports a page load finished, and the test waits out its limit (its checks of our threads run
# in agent_tests and wizard_run_tests too).
tests=(platform_tests config_tests catalogue_tests transfer_tests download_tests retrieval_tests
       wizard_pages_tests install_tests app_tests gui_tests wizard_run_tests agent_tests
       automation_tests)
# The programs and the page browser module that the agent and main window tests start or load.
programs=(freshtrack freshtrack-elv freshtrack-tool freshtrack-browser)

# Through the same ccache as the other builds (scripts/test.sh sets CCACHE_DIR), when there is one.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON -DFT_TSAN=ON -DFT_BUILD_BENCH=OFF \
    "${launcher[@]}"
cmake --build build/tsan -j"$jobs" --target "${tests[@]}" "${programs[@]}"

pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
run=(ctest --test-dir build/tsan --output-on-failure -j"$jobs" -R "$pattern")
# The sanitizer of this compiler cannot place its shadow memory beside the wider address
# randomisation of newer kernels: run without randomisation there.
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    run=(setarch "$(uname -m)" -R "${run[@]}")
fi
"${run[@]}"

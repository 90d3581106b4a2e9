#!/usr/bin/env bash
# Installs what is needed and runs every check CI runs:
#  - the folder layering (no upward include, declaration or link) and the source layout
#    (.clang-format);
#  - a release build with warnings as errors and every test;
#  - a build with the desktop parts switched off: every logic library and its tests without
#    Qt Widgets, Qt WebEngine or D-Bus (the tests the release build ran with the same objects
#    are not run again: only those that build differently here);
#  - the unit tests again with AddressSanitizer and UndefinedBehaviorSanitizer;
#  - the logic, transfer, wizard and agent tests with ThreadSanitizer;
#  - a short fuzzing run of every libFuzzer target, with the saved failing inputs replayed;
#  - the Debian package built with dpkg-buildpackage and checked by lintian, then (as root)
#    installed, tried, removed and purged.
# Every build goes through one ccache (build/ccache), the sanitizer builds' too, so that a
# second run compiles only what changed; tests run side by side (ctest -j) except those marked
# to run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# How long each step took, so that a slow run shows where its time went.
SECONDS=0
step_start=0
step() {
    echo "== step done: $1 ($((SECONDS - step_start)) s, $SECONDS s in all)"
    step_start=$SECONDS
}
bash scripts/install-deps.sh
step "packages"
jobs=$(nproc)

python3 scripts/check-layers.py
bash scripts/check-format.sh

# The build without the desktop parts compiles the same logic with the same flags as the release
# build: ccache hands those objects back instead of compiling them a second time.
export CCACHE_DIR="$PWD/build/ccache" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON "${launcher[@]}"
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"
step "release build and tests"

# The names of the tests a build registers, one a line.
test_names() {
    ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

cmake -S . -B build/nogui -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON -DFT_GUI=OFF -DFT_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build build/nogui -j"$jobs"
# A test of the same name links the same logic objects (ccache hands back the release build's):
# run again it proves nothing new. Those built differently here have names of their own or are
# named below (compiled with the desktop parts' switches off).
differs=(install_tests program_manners_tests)
mapfile -t nogui_only < <(comm -23 <(test_names build/nogui) <(test_names build/release))
nogui_tests=("${differs[@]}" "${nogui_only[@]}")
ctest --test-dir build/nogui --output-on-failure -j"$jobs" -R "^($(IFS='|'; echo "${nogui_tests[*]}"))\$"
step "build without the desktop parts and its own tests"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DFT_WERROR=ON -DFT_SANITIZE=ON -DFT_BUILD_BENCH=OFF \
    "${launcher[@]}"
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure -j"$jobs"
step "AddressSanitizer and UndefinedBehaviorSanitizer"

bash scripts/test-tsan.sh
step "ThreadSanitizer"

bash scripts/fuzz.sh 20
step "fuzzing"

bash scripts/package.sh
step "package"
bash scripts/test-package.sh
step "package installed, tried and purged"

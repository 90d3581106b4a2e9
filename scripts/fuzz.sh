#!/usr/bin/env bash
# Builds the libFuzzer targets of the logic libraries (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz, runs each for the given number of seconds on a
# copy of its seed corpus (tests/fuzz/corpus/<name>), then replays every saved input in
# tests/fuzz/regressions/<name>. Exits non-zero when any target crashed or broke an invariant;
# the failing inputs are left in build/fuzz/run/<name>/artifacts.
#   scripts/fuzz.sh [seconds-per-target]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
root=$PWD
build=$root/build/fuzz

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_WERROR=ON -DFT_FUZZ=ON \
    "${launcher[@]}"
cmake --build "$build" -j"$(nproc)" --target ft_fuzzers

# Longest input per target: a profile, list or information file of a few KB shows every rule.
max_len() {
    case "$1" in
    codec | handoff_write) echo 1024 ;;
    profile | catalogue | handoff_list) echo 4096 ;;
    *) echo 16384 ;;
    esac
}

# The targets' private folders, in memory where possible (profile writes fsync); a crashed run
# cannot remove its own, so this goes as a whole at the end.
if [ -w /dev/shm ]; then
    TMPDIR=$(mktemp -d /dev/shm/ft-fuzz-run.XXXXXX)
else
    TMPDIR=$(mktemp -d)
fi
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
# Fuzzes one target and replays its saved inputs; what it says goes to its run folder, each
# failure a line of its "failed" file.
fuzz_target() {
    local target=$1
    local exe=$build/tests/fuzz/$target
    local name=${target%_fuzz}
    local run=$build/run/$name
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/artifacts"
    : >"$run/failed"
    # libFuzzer adds what it finds to the corpus it is given: never the repository's.
    if [ -d "tests/fuzz/corpus/$name" ]; then
        cp -R "tests/fuzz/corpus/$name/." "$run/corpus/"
    fi
    {
        echo "== $name: fuzzing for ${seconds}s"
        if (cd "$run" && "$exe" -max_total_time="$seconds" -max_len="$(max_len "$name")" -rss_limit_mb=2048 \
            -timeout=10 -jobs=1 -workers=1 -artifact_prefix="$run/artifacts/" corpus >run.log 2>&1); then
            grep -h -E '^#[0-9]+.*DONE' "$run"/fuzz-*.log | tail -1 || true
        else
            cat "$run"/fuzz-*.log "$run/run.log" 2>/dev/null | tail -60 || true
            echo "$name" >>"$run/failed"
        fi
        shopt -s nullglob
        local saved=("tests/fuzz/regressions/$name"/*)
        shopt -u nullglob
        if [ ${#saved[@]} -gt 0 ]; then
            echo "== $name: replaying ${#saved[@]} saved input(s)"
            for input in "${saved[@]}"; do
                if ! (cd "$run" && "$exe" "$root/$input" >replay.log 2>&1); then
                    echo "-- $input fails:"
                    grep -E 'invariant failed|ERROR: |runtime error|SUMMARY' "$run/replay.log" | head -5 ||
                        tail -20 "$run/replay.log"
                    echo "$name:$input" >>"$run/failed"
                fi
            done
        fi
    } >"$run/report.txt"
}

# The targets run side by side, one a core, each for its whole time.
jobs=$(nproc)
mapfile -t targets <"$build/tests/fuzz/fuzzers.txt"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    fuzz_target "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
    run=$build/run/${target%_fuzz}
    cat "$run/report.txt"
    mapfile -t more <"$run/failed"
    failed+=("${more[@]}")
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing passed"

#!/usr/bin/env bash
# Builds in release mode and prints the benchmark figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFT_BUILD_TESTS=OFF
cmake --build build/bench -j"$(nproc)" --target ft_profile_bench
./build/bench/ft_profile_bench 10000 7

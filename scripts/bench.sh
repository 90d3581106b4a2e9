#!/usr/bin/env bash
# Builds in release mode and prints the benchmark figures: profile reads against one parse,
# a check of one application against one parse, a check with staged rollouts against one without, a user's first reconciliation against one parse
# and one durable write of the result, CRC-32 against cat and zlib, verifying an installer
# (SHA-256 and CRC-32 in one pass) against the openssl command, a download
# against the curl command, a refused oversize information file, what scheduled checks of many
# clients and a resumed installer download cost an update site, what a fleet behind one mirror costs
# the makers' site, patches between releases of real installers against the zstd program and bsdiff,
# and the desktop agent's memory and start against bare Qt programs (pairs measured in turn, judged
# at the median of the pairs). Each figure is printed beside its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DFT_BUILD_TESTS=ON
cmake --build build/bench -j"$(nproc)" --target ft_profile_bench ft_check_bench ft_rollout_bench ft_reconcile_bench ft_crc_bench ft_digest_bench ft_download_bench ft_oversize_bench ft_load_bench ft_mirror_bench ft_delta_bench
echo "== profile reads"
./build/bench/ft_profile_bench 10000 7
echo "== check of one application"
./build/bench/ft_check_bench 10000 9
echo "== a check with staged rollouts on 10,000 items against the same check without them"
./build/bench/ft_rollout_bench 10000 9
echo "== first reconciliation"
./build/bench/ft_reconcile_bench 2000 7
./build/bench/ft_reconcile_bench 20000 7
echo "== CRC-32"
bash scripts/bench-crc.sh ./build/bench/ft_crc_bench 1024 7
echo "== installer verification: SHA-256 and CRC-32 in one pass against openssl dgst -sha256 (1 GiB)"
./build/bench/ft_digest_bench 1024 7
echo "== download"
./build/bench/ft_download_bench 1024 5
echo "== an update-information file over the size limit (300 MiB; goal: refused at once, peak memory flat)"
./build/bench/ft_oversize_bench 300
echo "== load on an update site: 200 scheduled checks of 5 tools, a 1 GiB installer cut at 90 % and resumed"
echo "   (goal: nothing changed costs far less than a changed file; the second attempt costs about the missing tenth)"
./build/bench/ft_load_bench 200 1024
echo "== a fleet of 1,000 machines at the makers' site and behind one mirror (3 tools, 1 MiB installers)"
./build/bench/ft_mirror_bench 1000 1024
echo "== delta updates: patches between releases from Debian's archive (fetched once into a cache) and two builds"
cmake --build build/bench -j"$(nproc)" --target freshtrack-tool freshtrack-elv
bash scripts/bench-delta.sh ./build/bench/ft_delta_bench "${FT_DELTA_OLD_BUILD:-}" "${FT_DELTA_OLD_BUILD:+build/bench}"
echo "== desktop agent: memory and start against bare Qt programs"
cmake --build build/bench -j"$(nproc)" --target freshtrack freshtrack-tool ft_bare_tray ft_bare_webview
bash scripts/bench-desktop.sh build/bench/app build/bench 9

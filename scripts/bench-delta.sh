#!/usr/bin/env bash
# Patches between successive releases of real programs nobody here wrote, fetched once from
# Debian's archive with apt-get download into a cache, used as they are (compressed packages) and
# with their payload unpacked to a tar (an installer that carries its files uncompressed), and
# between two builds of our own programs. Prints a Markdown table (tests/bench/DeltaBench.cpp).
#
#   scripts/bench-delta.sh BENCH-PROGRAM [OLD-BUILD-DIR NEW-BUILD-DIR]
#
# The cache is $FT_DELTA_CACHE (default ~/.cache/freshtrack-delta-bench); FT_DELTA_PACKAGES
# names the packages (default: openssl curl linux-image-amd64 firefox-esr). Of each, the two
# newest versions apt-cache madison lists are taken; linux-image-amd64 stands for the kernel
# image package it depends on in each version. The build folders give app/freshtrack-tool and
# app/freshtrack-elv of two builds. bsdiff (which needs about 17 times the file in memory and
# is slow) runs only on files up to $FT_DELTA_BSDIFF_MAX MiB (default 256). $FT_DELTA_SIZE_MAX
# skips pairs over that many MiB.
set -euo pipefail
bench=$(realpath "$1")
oldBuild=${2:-}
newBuild=${3:-}
cache=${FT_DELTA_CACHE:-$HOME/.cache/freshtrack-delta-bench}
packages=${FT_DELTA_PACKAGES:-openssl curl linux-image-amd64 firefox-esr}
bsdiffMax=${FT_DELTA_BSDIFF_MAX:-256}
# Pairs larger than this many MiB are listed as skipped (0: none is skipped); a level-19 patch of
# a few hundred MiB takes many minutes on a busy machine.
sizeMax=${FT_DELTA_SIZE_MAX:-0}
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The .deb of NAME=VERSION in the cache, fetched once.
fetch() {
    local name=$1 version=$2
    local file
    file=$(ls "$cache/${name}_${version//:/%3a}_"*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$file" ]; then
        (cd "$cache" && apt-get download -q "$name=$version" 2>&1 | grep -v "^W: Download is performed unsandboxed" >&2; [ "${PIPESTATUS[0]}" -eq 0 ]) || return 1
        file=$(ls "$cache/${name}_${version//:/%3a}_"*.deb | head -n1)
    fi
    echo "$file"
}

# The payload of a .deb as a tar beside it, made once.
payload() {
    local deb=$1
    local tar=${deb%.deb}.tar
    [ -s "$tar" ] || dpkg-deb --fsys-tarfile "$deb" > "$tar"
    echo "$tar"
}

# One pair, or a row saying it was skipped for its size.
pair() {
    local label=$1 old=$2 new=$3
    local mib=$(( $(stat -c %s "$new") >> 20 ))
    if [ "$sizeMax" -gt 0 ] && [ "$mib" -gt "$sizeMax" ]; then
        echo "| $label | $mib | skipped (over $sizeMax MiB) | | | | | | | | | | | |"
        return
    fi
    "$bench" "$label" "$old" "$new" "$work" --bsdiff-max "$bsdiffMax"
}

"$bench" --header
for package in $packages; do
    mapfile -t versions < <(apt-cache madison "$package" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | sort -V -r -u | head -n2)
    if [ "${#versions[@]}" -lt 2 ]; then
        echo "| $package | fewer than two versions listed by apt-cache madison | | | | | | | | | | | | |"
        continue
    fi
    old=${versions[1]} new=${versions[0]}
    oldName=$package newName=$package
    if [ "$package" = linux-image-amd64 ]; then
        # The metapackage is empty: the image is the package it depends on.
        oldName=$(apt-cache show "$package=$old" | sed -n 's/^Depends: *\(linux-image-[^ ,]*\).*/\1/p' | head -n1)
        newName=$(apt-cache show "$package=$new" | sed -n 's/^Depends: *\(linux-image-[^ ,]*\).*/\1/p' | head -n1)
        old=$(apt-cache madison "$oldName" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | head -n1)
        new=$(apt-cache madison "$newName" | awk -F'|' '{gsub(/ /, "", $2); print $2}' | head -n1)
    fi
    if ! oldDeb=$(fetch "$oldName" "$old") || ! newDeb=$(fetch "$newName" "$new"); then
        echo "| $package $old -> $new | apt-get download failed | | | | | | | | | | | | |"
        continue
    fi
    pair "$oldName $old -> $new (.deb)" "$oldDeb" "$newDeb"
    pair "$oldName $old -> $new (payload tar)" "$(payload "$oldDeb")" "$(payload "$newDeb")"
done
if [ -n "$oldBuild" ] && [ -n "$newBuild" ]; then
    for program in freshtrack-tool freshtrack-elv; do
        pair "$program, two builds" "$oldBuild/app/$program" "$newBuild/app/$program"
    done
fi

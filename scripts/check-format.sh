#!/usr/bin/env bash
# Checks that every C++ source and header of the repository is laid out as .clang-format says;
# with --fix, lays them out so. Lists the files that differ and fails when there are any.
#
#    scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
"") ;;
--fix) fix=1 ;;
*)
    echo "usage: scripts/check-format.sh [--fix]" >&2
    exit 2
    ;;
esac

# The version the layout was tuned with: another one lays some constructs out otherwise.
format=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then
        format=$candidate
        break
    fi
done
if [[ -z $format ]]; then
    echo "check-format: clang-format is not installed (Debian package clang-format)" >&2
    exit 2
fi

# What git tracks, as it is in the working tree (a file deleted there is gone).
files=()
while IFS= read -r -d '' file; do
    [[ -f $file ]] && files+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')
if ((fix)); then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$format" -i --style=file
    echo "check-format: ${#files[@]} files laid out"
    exit 0
fi

differ=()
for file in "${files[@]}"; do
    if ! "$format" --style=file "$file" | cmp -s - "$file"; then
        differ+=("$file")
    fi
done
if ((${#differ[@]})); then
    printf '%s\n' "${differ[@]}"
    echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format; run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format lays them out"

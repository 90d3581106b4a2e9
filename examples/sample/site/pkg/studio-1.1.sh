#!/bin/sh
# Sample installer: brings the Studio product of the tool registered with the update id given
# as its parameter to version 1.1, and the registration with it.
set -euf
product=Studio
version=1.1
id=${1:?usage: studio-1.1.sh RPL_ID}
list="${FRESHTRACK_COMMON_APPDATA:-/var/lib}/Veltrax/Freshtrack/FRC.DAT"
found=
folders=$(freshtrack-tool ini sections "$list")
IFS='
'
for folder in $folders; do
    if [ "$(freshtrack-tool ini get "$list" "$folder" RPL_ID)" = "$id" ]; then
        freshtrack-tool ini set "$folder/FRM.DAT" "$product" Version "$version"
        freshtrack-tool ini set "$list" "$folder" Version "$version"
        echo "$product $version installed in $folder"
        found=1
    fi
done
[ -n "$found" ] || { echo "no tool registered with $id" >&2; exit 1; }

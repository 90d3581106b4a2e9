#!/usr/bin/env bash
# Builds the Debian package the way Debian packages are made (dpkg-buildpackage), from a copy
# of this tree in build/deb/, and runs lintian on it. The package lands in build/deb/.
# Needs the build dependencies of debian/control, debhelper and lintian (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(dpkg-parsechangelog -S Version)
out=build/deb
src=$out/freshtrack-$version
rm -rf "$out"
mkdir -p "$src"
# The sources only: no build trees, no version-control data.
tar --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -xf - -C "$src"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)
deb=$(ls "$out"/freshtrack_"$version"_*.deb)
echo "package: $deb"
dpkg-deb --contents "$deb"
echo "lintian:"
# Errors fail the build; warnings and the rest are printed for the record.
lintian --fail-on error --info "$out"/freshtrack_"$version"_*.changes

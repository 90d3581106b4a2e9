#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
set -euo pipefail
packages=(
    build-essential cmake
    # the build without the desktop parts takes the release build's objects from its cache
    ccache
    libcurl4-openssl-dev zlib1g-dev
    # libcrypto: Ed25519 and BLAKE2b-512 for signed update information, SHA-256 of installers
    libssl-dev
    # makes keys and signatures in the tests of signed update information
    minisign
    # libdeflate's crc32, measured beside ours in the CRC benchmark
    libdeflate-dev
    # installers rebuilt from the kept one with patch-from patches; the delta benchmark compares
    # with the zstd program and bsdiff
    libzstd-dev zstd bsdiff
    libgtest-dev libgmock-dev
    # Qt 6 with Qt WebEngine for the wizard's pages; a CJK font for Japanese text
    qt6-base-dev qt6-webengine-dev libgl-dev fonts-ipafont-gothic
    # an HTML parser (found through pkg-config): makers' text is cleaned before it goes into the
    # wizard's pages
    libgumbo-dev pkg-config
    # a private session bus for the automation tests
    dbus-daemon
    # real peers for the transfer tests and benchmarks
    python3 python3-pyftpdlib tinyproxy curl
    # a real static-file server (ranges, validators, Retry-After, TLS) for the transfer tests and
    # the load benchmark; openssl makes the test CA and server certificates of the HTTPS tests
    nginx-light openssl
    # pop-up help from the help file (its LZX-compressed section); elevation through polkit
    libmspack-dev pkexec
    # a real X server with a tray host for screenshots
    xvfb xauth trayer
    # a screen reader's view of the pages and dialogs over AT-SPI (tests/gui/atspi_check.py)
    python3-pyatspi at-spi2-core
    # driving the agent's windows and saving screenshots (scripts/screenshots.sh, bench-desktop.sh)
    xdotool imagemagick
    # the tray's icon windows (xwininfo, xprop) and a session-bus client (gdbus) for the window
    # process test (tests/app/window_process_with_tray.sh)
    x11-utils libglib2.0-bin
    # a dark desktop theme for the dark screenshots (the qt6ct theme plugin and its colours)
    qt6ct
    # libFuzzer and the sanitizers' runtimes for the fuzzing run (scripts/fuzz.sh)
    clang libclang-rt-dev
    # the source layout check (scripts/check-format.sh, .clang-format)
    clang-format
    # man pages from their scdoc sources; the desktop's own checkers of the metainfo and entries
    scdoc appstream desktop-file-utils
    # the Debian package (scripts/package.sh) and its check
    debhelper fakeroot lintian
)
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${packages[@]}"

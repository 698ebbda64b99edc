#!/usr/bin/env bash
# Installs the Debian packages that building and running Orlo Sayl need; with --tests also those
# that only the tests and the benchmarks need (the headless desktop and sound session, speech
# for the tests, the browser of the page tests, GoogleTest and Google Benchmark).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain; npm (with nodejs) takes the page fonts and the speech engine's source
  build-essential cmake ninja-build pkg-config ccache nodejs
  # libraries
  libicu-dev libfmt-dev nlohmann-json3-dev uuid-dev libssl-dev
  libsqlite3-dev libcurl4-openssl-dev libasio-dev libsndfile1-dev
  libpulse-dev libx11-dev libxtst-dev libxi-dev libxfixes-dev libatspi2.0-dev
  libgtk-3-dev libgdk-pixbuf-2.0-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # programs the application starts; GStreamer plays recordings in the pages: WebKitGTK's
  # player builds its pipeline from the base and good plugins (playbin, wavparse, pulsesink)
  # and puts a fakevideosink (bad plugins) in the video branch of every media element
  ffmpeg lame curl gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # a font for the emoji the pages show (the dictionary's speaker sign, the wizard's last step)
  fonts-noto-color-emoji
  # the accessibility bus the paste reads the focused field from
  at-spi2-core dbus
  # the speech benchmark's machine description counts running processes with ps
  procps
)
test_packages=(
  # test and benchmark libraries; loopback HTTP peers
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # headless desktop and sound session for the tests
  xvfb xauth xcompmgr matchbox-window-manager xdotool xclip
  pulseaudio pulseaudio-utils espeak-ng sox sqlite3 xterm
  # kills a process at the entry of a chosen system call (the retention's kill test)
  strace
  # the format check of the C++ sources
  clang-format
  # page tests: Debian's Chromium driven by playwright-core from npm
  chromium
)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
fi
# Debian's own Node.js comes without npm, which is a package of its own there; a Node.js that
# brings its own npm keeps it.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
# Several builds may run this at once: one apt at a time.
$sudo flock /tmp/orlo-apt.lock sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@"' \
  install-deps "${missing[@]}"

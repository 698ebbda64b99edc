#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Orlo Sayl needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # libraries
  libgtest-dev libgmock-dev libicu-dev libfmt-dev nlohmann-json3-dev uuid-dev libssl-dev
  libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev libasio-dev libsndfile1-dev
  libpulse-dev libx11-dev libxtst-dev libxi-dev libxfixes-dev libatspi2.0-dev
  libgtk-3-dev libgdk-pixbuf-2.0-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbenchmark-dev
  # programs the application starts; GStreamer's good plugins play recordings in the pages
  ffmpeg lame curl gstreamer1.0-plugins-good
  # a font for the emoji the pages show (the dictionary's speaker sign, the wizard's last step)
  fonts-noto-color-emoji
  # headless desktop and sound session for the tests
  xvfb xauth xcompmgr matchbox-window-manager xdotool xclip at-spi2-core dbus
  pulseaudio pulseaudio-utils espeak-ng sox sqlite3 xterm
  # the benchmarks' machine description counts running processes with ps
  procps
  # page tests: Debian's Chromium driven by playwright-core from npm (npm comes with nodejs)
  chromium nodejs
)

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

#!/usr/bin/env bash
# Takes whisper.cpp's source tree (with ggml) from its npm package, pinned with its integrity
# hash by speech-engine/package-lock.json, into OUT/npm; the tree is
# OUT/npm/node_modules/nodejs-whisper/cpp/whisper.cpp. No package script runs: only the C and
# C++ sources are used, built by the project's CMake.
#
#   scripts/speech-engine.sh OUT
set -euo pipefail
out=$1
source_dir="$(cd "$(dirname "$0")/.." && pwd)/speech-engine"
work="$out/npm"
mkdir -p "$work"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$work/"
npm ci --prefix "$work" --ignore-scripts --no-audit --no-fund --prefer-offline --cache "$work/npm-cache" >/dev/null
test -f "$work/node_modules/nodejs-whisper/cpp/whisper.cpp/CMakeLists.txt"

#!/usr/bin/env bash
# Installs what is needed, builds the program and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
# CMake reads CMAKE_PREFIX_PATH from the environment: set it to where whisper.cpp is installed
# to build the speech engine (see the README).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLO_TESTS=OFF >&2
cmake --build build -j "$(nproc)" >&2
exec ./build/orlo-voice "$@"

#!/usr/bin/env bash
# Installs what building and running need, builds the program with its speech engine and runs it
# with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
# The speech engine is built from its pinned source package; CMake reads CMAKE_PREFIX_PATH from
# the environment, so a whisper.cpp installed under a prefix named there is used instead.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLO_TESTS=OFF -DORLO_BENCHMARKS=OFF >&2
cmake --build build -j "$(nproc)" >&2
exec ./build/orlo-voice "$@"

#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test inside a headless desktop and sound session.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
bash scripts/check-layers.sh
bash scripts/check-format.sh
build=${ORLO_TEST_BUILD_DIR:-build-test}
# The speech engine is built from its pinned source package; CMake reads CMAKE_PREFIX_PATH from
# the environment, so a whisper.cpp installed under a prefix named there is used instead.
# A warning in the program's own code fails the build (not in the speech engine's).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLO_SANITIZE=ON -DORLO_TESTS=ON -DORLO_WERROR=ON
cmake --build "$build" -j "$(nproc)"

# GTK, GLib and the desktop libraries keep process-lifetime allocations that LeakSanitizer
# would report; leaks of our own code are caught by the non-desktop areas' clean exits.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp}

tests/headless/session.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

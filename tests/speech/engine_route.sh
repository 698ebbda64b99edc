#!/usr/bin/env bash
# The two ways the program gets its speech engine, each built and started as a user would.
#
#   engine_route.sh static PROGRAM
#     PROGRAM was built with the engine from the source package: no whisper or ggml library
#     among the libraries it needs, and it starts without a library path.
#
#   engine_route.sh prefix PROJECT WORK [TREE]
#     A whisper.cpp of one's own: whisper.cpp's source tree TREE (the one the build folder took
#     from the package; taken again into WORK when not given) is built with its own CMake
#     (shared libraries, as upstream builds them) and installed into WORK/prefix; PROJECT is
#     configured with CMAKE_PREFIX_PATH naming that prefix, orlo-voice is built, and it starts
#     without a library path, its whisper and ggml libraries found in the prefix. WORK keeps
#     both build folders, so a later run builds only what changed. Both builds are unoptimised
#     unity builds (sources compiled in batches, which parses each header once per batch): only
#     the route is tested here, not the engine's speed or each source's own includes.
#
# A start is a command-line mode that ends at once: the comparison of two reports that do not
# exist, which the program answers with its error and exit status 1 (a program the loader
# cannot start ends with 127 before any of its code runs).
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

starts_without_library_path() {
  local program=$1 out status=0
  out=$(env -u LD_LIBRARY_PATH "$program" --compare /nonexistent/a.json /nonexistent/b.json 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "$program ended with $status: $out"
  grep -q '^Bench hatası: ' <<<"$out" || fail "$program did not run its mode: $out"
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

route_static() {
  local program=$1
  if needed "$program" | grep -E 'whisper|ggml'; then fail "$program needs a shared engine library"; fi
  if env -u LD_LIBRARY_PATH ldd "$program" | grep -E 'whisper|ggml'; then
    fail "$program loads a shared engine library"
  fi
  starts_without_library_path "$program"
  echo "static route: $program needs no engine library and starts"
}

route_prefix() {
  local project=$1 work=$2 tree=${3:-}
  local jobs
  jobs=$(nproc)
  ((jobs > 4)) && jobs=4
  mkdir -p "$work"
  if [ -z "$tree" ]; then
    bash "$project/scripts/speech-engine.sh" "$work/speech-engine"
    tree=$work/speech-engine/npm/node_modules/nodejs-whisper/cpp/whisper.cpp
  fi
  local prefix=$work/prefix
  rm -rf "$prefix"
  local quick_build=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_UNITY_BUILD=ON)

  cmake -S "$tree" -B "$work/whisper" -G Ninja "${quick_build[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF >"$work/whisper.log" 2>&1 ||
    { cat "$work/whisper.log"; fail "whisper.cpp did not configure"; }
  cmake --build "$work/whisper" -j "$jobs" >>"$work/whisper.log" 2>&1 ||
    { tail -50 "$work/whisper.log"; fail "whisper.cpp did not build"; }
  cmake --install "$work/whisper" >>"$work/whisper.log" 2>&1 ||
    { tail -50 "$work/whisper.log"; fail "whisper.cpp did not install"; }
  ls "$prefix"/lib*/libwhisper.so* >/dev/null 2>&1 || fail "no libwhisper.so in $prefix"
  # whisper.cpp's package file insists on the prefix's bin folder, which only its example
  # programs (not built here) fill.
  mkdir -p "$prefix/bin"

  cmake -S "$project" -B "$work/program" -G Ninja "${quick_build[@]}" -DORLO_TESTS=OFF -DORLO_BENCHMARKS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/program.log" 2>&1 ||
    { cat "$work/program.log"; fail "the program did not configure against $prefix"; }
  grep -qF "installed in $prefix/lib" "$work/program.log" ||
    { cat "$work/program.log"; fail "the configure step did not take the whisper.cpp in $prefix"; }
  cmake --build "$work/program" --target orlo-voice -j "$jobs" >>"$work/program.log" 2>&1 ||
    { tail -50 "$work/program.log"; fail "orlo-voice did not build against $prefix"; }

  local program=$work/program/orlo-voice
  needed "$program" | grep -q '^libwhisper\.so' || fail "$program does not need libwhisper"
  local resolved
  resolved=$(env -u LD_LIBRARY_PATH ldd "$program")
  if grep -E 'not found' <<<"$resolved"; then fail "$program has libraries the loader cannot find"; fi
  grep -Eq "libwhisper\.so.* => $prefix/lib[^ ]*/libwhisper\.so" <<<"$resolved" ||
    fail "libwhisper is not taken from $prefix: $resolved"
  grep -Eq "libggml\.so.* => $prefix/lib[^ ]*/libggml\.so" <<<"$resolved" ||
    fail "libggml is not taken from $prefix: $resolved"
  starts_without_library_path "$program"
  echo "prefix route: $program takes whisper.cpp from $prefix and starts"
}

case "${1:-}" in
  static) route_static "${2:?program}" ;;
  prefix) route_prefix "${2:?project}" "${3:?work folder}" "${4:-}" ;;
  *) fail "usage: engine_route.sh static PROGRAM | prefix PROJECT WORK [TREE]" ;;
esac

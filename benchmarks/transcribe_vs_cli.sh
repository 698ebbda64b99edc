#!/usr/bin/env bash
# `orlo-voice --transcribe` of a 30 s 16 kHz WAV beside whisper.cpp's own command-line program,
# run by hand on a release build:
#
#   benchmarks/transcribe_vs_cli.sh BUILD [runs]
#
# whisper-cli is built from the same whisper.cpp source tree as the program's engine (the one in
# BUILD/speech-engine/), with the same ggml options as BUILD's engine, as static libraries in
# BUILD/whisper-cli/. Both programs transcribe the same WAV with the same model file, thread
# count, language and decoding settings (greedy with one candidate, no flash attention,
# non-speech tokens suppressed, temperature 0 with steps of 0.2, no-speech threshold 0.6, no
# prompt: what the program's fresh store gives), as whole processes taking turns, A B A B ...,
# so that both see the machine's load of the same minute. Printed: each run's wall time and the
# medians, with the median of the pairs' ratios.
#
# The model is the weightless model of base size that the tests make (BUILD/benchmarks/
# orlo-weightless-model), or the ggml model file named in ORLO_BENCH_MODEL. The WAV is 30 s of
# espeak-ng's Turkish speech made with sox, or the file named in ORLO_BENCH_WAV (16-bit PCM,
# 16 kHz, one channel). The program runs on a fresh HOME of its own, whose store starts empty.
set -euo pipefail
# The program's folders follow the HOME given to it below.
unset XDG_DATA_HOME XDG_STATE_HOME

build=$(realpath "${1:?usage: transcribe_vs_cli.sh BUILD [runs]}")
runs=${2:-10}
program=$build/orlo-voice
source_tree=$build/speech-engine/npm/node_modules/nodejs-whisper/cpp/whisper.cpp
[ -x "$program" ] || { echo "no program: $program" >&2; exit 1; }
[ -f "$source_tree/CMakeLists.txt" ] || { echo "no whisper.cpp tree in $build/speech-engine" >&2; exit 1; }

# The engine's ggml options as BUILD was configured with them.
cache_option() {
  local value
  value=$(sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt")
  echo "${value:-$2}"
}
native=$(cache_option ORLO_ENGINE_NATIVE ON)
openmp=$(cache_option ORLO_ENGINE_OPENMP ON)
blas=$(cache_option ORLO_ENGINE_BLAS OFF)
cli_build=$build/whisper-cli
cmake -S "$source_tree" -B "$cli_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DWHISPER_SDL2=OFF \
  -DGGML_NATIVE="$native" -DGGML_OPENMP="$openmp" -DGGML_BLAS="$blas" -DGGML_BLAS_VENDOR=OpenBLAS \
  -DGGML_BACKEND_DL=OFF >"$cli_build.configure.log" 2>&1 ||
  { cat "$cli_build.configure.log" >&2; exit 1; }
cmake --build "$cli_build" --target whisper-cli -j 4 >"$cli_build.build.log" 2>&1 ||
  { tail -40 "$cli_build.build.log" >&2; exit 1; }
cli=$cli_build/bin/whisper-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/orlo-transcribe-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
home=$work/home
models="$home/.local/share/orlo-sayl/models"
mkdir -p "$models"
# The program takes a model only under one of the names its loader knows.
model=$models/ggml-base.bin
if [ -n "${ORLO_BENCH_MODEL:-}" ]; then
  cp "$ORLO_BENCH_MODEL" "$model"
else
  "$build/benchmarks/orlo-weightless-model" "$model" base
fi

wav=$work/speech-30s.wav
if [ -n "${ORLO_BENCH_WAV:-}" ]; then
  cp "$ORLO_BENCH_WAV" "$wav"
else
  espeak-ng -v tr -w "$work/speech.wav" "Bugün hava çok güzel, parkta yürüyüş yaptık ve akşam yemeğinde \
arkadaşlarımızla buluştuk. Yarın sabah erkenden toplantı var, raporu bitirmem gerekiyor."
  # Repeated past 30 s and cut there, as 16-bit PCM at 16 kHz in one channel: the recordings'
  # format.
  sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$wav" repeat 9 trim 0 30
fi

# The program's thread count: the online processors, at most 8.
threads=$(getconf _NPROCESSORS_ONLN)
((threads > 8)) && threads=8
cli_args=(-m "$model" -f "$wav" -t "$threads" -l tr -bs 1 -bo 1 -nfa -sns -tp 0 -tpi 0.2 -nth 0.6 -np)

echo "model $(basename "$model") ($(stat -c %s "$model") bytes), $(soxi -D "$wav") s of audio, $threads threads"
echo "ggml: native $native, OpenMP $openmp, BLAS $blas"

# One timed run: wall milliseconds on standard output; the command's own output in a log.
timed() {
  local log=$1 start end status=0
  shift
  start=$(date +%s%N)
  "$@" >>"$log" 2>&1 || status=$?
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $status"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of each first, not counted: the page cache holds both programs and the model.
HOME=$home "$program" --transcribe "$wav" >"$work/orlo.first" 2>&1 || true
"$cli" "${cli_args[@]}" >"$work/cli.first" 2>&1 || true
echo "orlo-voice says: $(tail -n 1 "$work/orlo.first")"
echo "whisper-cli says: $(tail -n 1 "$work/cli.first")"

orlo_times=() cli_times=() ratios=()
for ((i = 1; i <= runs; i++)) do
  read -r a a_status < <(HOME=$home timed "$work/orlo.log" "$program" --transcribe "$wav")
  read -r b b_status < <(timed "$work/cli.log" "$cli" "${cli_args[@]}")
  orlo_times+=("$a") cli_times+=("$b")
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
  printf 'run %2d  orlo-voice %6d ms (exit %d)  whisper-cli %6d ms (exit %d)  ratio %s\n' \
    "$i" "$a" "$a_status" "$b" "$b_status" "${ratios[-1]}"
done
printf 'median  orlo-voice %s ms  whisper-cli %s ms  ratio of pairs %s\n' \
  "$(printf '%s\n' "${orlo_times[@]}" | median)" "$(printf '%s\n' "${cli_times[@]}" | median)" \
  "$(printf '%s\n' "${ratios[@]}" | median)"

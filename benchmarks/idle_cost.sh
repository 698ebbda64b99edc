#!/usr/bin/env bash
# The application's cost while nothing is dictated, run by hand inside the headless session:
#
#   tests/headless/session.sh benchmarks/idle_cost.sh BUILD/orlo-voice [seconds]
#
# Starts the application with a fresh home whose first-run wizard is already done, waits until
# its main window is mapped and lets it settle, then measures over the given time (60 s by
# default) the processor time of all its processes (WebKit's web and network processes
# included) and prints each process's proportional memory (PSS) with its main parts.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/process_tree.sh"
# The program's folders follow the HOME given to it below.
unset XDG_DATA_HOME XDG_STATE_HOME

program=$(realpath "${1:?usage: idle_cost.sh PROGRAM [seconds]}")
seconds=${2:-60}
settle=${ORLO_IDLE_SETTLE:-20}

home=$(mktemp -d "${TMPDIR:-/tmp}/orlo-idle.XXXXXX")
data="$home/.local/share/orlo-sayl"
store="$data/orlovoice.db"
mkdir -p "$data"
sqlite3 "$store" \
  "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('onboarded', 'true');"

HOME="$home" "$program" >"$home/app.out" 2>&1 &
app=$!
cleanup() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

for _ in $(seq 1 600); do
  if xdotool search --onlyvisible --name '^Orlo Sayl$' >/dev/null 2>&1; then break; fi
  kill -0 "$app" 2>/dev/null || { cat "$home/app.out"; echo "the application ended" >&2; exit 1; }
  sleep 0.1
done
sleep "$settle"

# "pid ticks" lines: utime + stime of each process, in clock ticks.
ticks() {
  local pid fields
  for pid in "$@"; do
    fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    set -- $fields
    echo "$pid $((${12} + ${13}))"
  done
}

pids=$(process_tree "$app")
start=$(ticks $pids)
start_time=$(date +%s.%N)
sleep "$seconds"
end=$(ticks $pids)
end_time=$(date +%s.%N)
hz=$(getconf CLK_TCK)
elapsed=$(awk -v s0="$start_time" -v s1="$end_time" 'BEGIN {print s1 - s0}')

echo "processor time over $elapsed s:"
total_ticks=0
for pid in $pids; do
  t0=$(awk -v p="$pid" '$1 == p {print $2}' <<<"$start")
  t1=$(awk -v p="$pid" '$1 == p {print $2}' <<<"$end")
  [[ -n $t0 && -n $t1 ]] || continue
  total_ticks=$((total_ticks + t1 - t0))
  awk -v name="$(cat /proc/$pid/comm)" -v pid="$pid" -v t="$((t1 - t0))" -v hz="$hz" -v s="$elapsed" \
    'BEGIN {printf "  %-18s %7d: %.2f s, %.2f%% of one core\n", name, pid, t / hz, 100 * t / hz / s}'
done
awk -v t="$total_ticks" -v hz="$hz" -v s="$elapsed" \
  'BEGIN {printf "  all processes: %.2f s, %.2f%% of one core\n", t / hz, 100 * t / hz / s}'

total=0
for pid in $pids; do
  rollup=/proc/$pid/smaps_rollup
  [[ -r $rollup ]] || continue
  pss=$(awk '/^Pss:/ {print $2}' "$rollup")
  total=$((total + pss))
  awk -v name="$(cat /proc/$pid/comm)" -v pid="$pid" '
    /^Pss:/ {pss = $2} /^Pss_Anon:/ {anon = $2} /^Pss_File:/ {file = $2} /^Pss_Shmem:/ {shmem = $2}
    END {printf "%-18s %7d: PSS %6.1f MB (anonymous %6.1f, files %6.1f, shared memory %5.1f)\n",
         name, pid, pss / 1024, anon / 1024, file / 1024, shmem / 1024}' "$rollup"
  # The largest parts of the process: its mappings by file, anonymous memory as one.
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / {name = (NF >= 6) ? $6 : "[anonymous]"; sub(/.*\//, "", name)}
    /^Pss:/ {part[name] += $2}
    END {for (n in part) if (part[n] >= 2048) printf "    %-40s %6.1f MB\n", n, part[n] / 1024}' \
    "/proc/$pid/smaps" | sort -k2 -n -r | head -8
done
awk -v total="$total" 'BEGIN {printf "PSS of all processes: %.1f MB\n", total / 1024}'

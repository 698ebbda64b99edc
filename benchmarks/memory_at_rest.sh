#!/usr/bin/env bash
# The application's proportional memory at rest beside WebKitGTK's own MiniBrowser showing a
# local page, measured in the same run, inside the headless session:
#
#   tests/headless/session.sh benchmarks/memory_at_rest.sh BUILD/orlo-voice [settle seconds]
#
# Starts the application with a fresh home whose first-run wizard is already done and
# MiniBrowser (from libwebkit2gtk-4.1-dev) on a small page of its own, waits until both windows
# are mapped and lets them settle (20 s by default), then prints for each the sum of the Pss
# lines of /proc/PID/smaps_rollup over the process and every process below it (WebKit's web and
# network processes), the number of web processes, and the ratio of the two sums; each process's
# own figure goes to the standard error as it is read.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/process_tree.sh"
# The program's folders follow the HOME given to it below.
unset XDG_DATA_HOME XDG_STATE_HOME

program=$(realpath "${1:?usage: memory_at_rest.sh PROGRAM [settle seconds]}")
settle=${2:-20}
browser=${ORLO_MINIBROWSER:-/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser}
[[ -x $browser ]] || { echo "MiniBrowser not found at $browser (libwebkit2gtk-4.1-dev)" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/orlo-memory.XXXXXX")
data="$home/.local/share/orlo-sayl"
mkdir -p "$data"
sqlite3 "$data/orlovoice.db" \
  "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('onboarded', 'true');"
page="$home/page.html"
printf '<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Yerel sayfa</title></head>
<body><h1>Yerel sayfa</h1><p>Orlo Sayl ile karşılaştırma için küçük bir sayfa.</p></body></html>\n' >"$page"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT

HOME="$home" "$program" >"$home/app.out" 2>&1 &
app=$!
pids+=("$app")
HOME="$home" "$browser" "file://$page" >"$home/browser.out" 2>&1 &
minibrowser=$!
pids+=("$minibrowser")

wait_window() {  # NAME PID
  for _ in $(seq 1 1200); do
    if xdotool search --onlyvisible --pid "$2" --name "$1" >/dev/null 2>&1; then return 0; fi
    kill -0 "$2" 2>/dev/null || { echo "process $2 ended" >&2; return 1; }
    sleep 0.1
  done
  echo "no window $1" >&2
  return 1
}
wait_window '^Orlo Sayl$' "$app"
wait_window 'Yerel sayfa' "$minibrowser"
sleep "$settle"

# "KB web-processes" of a process tree.
measure() {
  local total=0 web=0 pid kb
  for pid in $(process_tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    total=$((total + ${kb:-0}))
    echo "  $(cat "/proc/$pid/comm" 2>/dev/null): $((${kb:-0} / 1024)) MB" >&2
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProces* ]] && web=$((web + 1))
  done
  echo "$total $web"
}

read -r app_kb app_web < <(measure "$app")
read -r browser_kb browser_web < <(measure "$minibrowser")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$app_kb" -v aw="$app_web" -v b="$browser_kb" -v bw="$browser_web" 'BEGIN {
  printf "Orlo Sayl:   %7.1f MB PSS, %d web process(es)\n", a / 1024, aw
  printf "MiniBrowser: %7.1f MB PSS, %d web process(es)\n", b / 1024, bw
  printf "ratio: %.2f\n", a / b
}'

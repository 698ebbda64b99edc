#!/usr/bin/env bash
# What kills and a full disk leave behind, probed on the real GTK application inside the
# headless session:
#
#   tests/headless/session.sh tests/probes/kill_and_full_disk.sh BUILD/tests/orlo-scripted-app [kills]
#
# The application is the real start with a scripted speech engine (every recording that is
# not silence is heard as "merhaba dünya"), so that dictations are saved. Each round starts it
# with the same home (first-run wizard done), dictates through the session's pipe source with
# the push-to-talk keys (xdotool) and kills it with SIGKILL at a moment taken in turn from a
# list: while recording, at the key release, and at several delays after it (during the
# transcription, the paste, the history save and the recording's copies). After the last
# round the application is started once more and the probe checks:
#   - the store: PRAGMA integrity_check answers "ok";
#   - every saved entry's recording exists;
#   - no temporaries are left: nothing but the running process's own locked folder under the
#     data folder's tmp/, no ".flac.part", ".native-*" or ".silinecek-" file under audio/ or
#     recovery/, no orlosayl-*.wav under TMPDIR.
# Then the full-disk run: a small tmpfs is mounted on the data folder (this needs root; where
# mount refuses, the run is skipped with a message and the probe still passes), the disk is
# filled to a few KiB, a dictation must end with "Disk dolu" in the log and leave no empty or
# cut WAV in audio/, and once space is freed the next dictation must be saved with its
# recording.
#
# Exit status 0 when every check held, 1 otherwise, with what failed on standard error.
set -euo pipefail
# The program's folders follow the HOME given to it below.
unset XDG_DATA_HOME XDG_STATE_HOME

program=$(realpath "${1:?usage: kill_and_full_disk.sh PROGRAM [kills]}")
kills=${2:-12}
fifo=${ORLO_PIPE_SOURCE:?run inside tests/headless/session.sh (ORLO_PIPE_SOURCE is not set)}

work=$(mktemp -d "${TMPDIR:-/tmp}/orlo-probe.XXXXXX")
home="$work/home"
data="$home/.local/share/orlo-sayl"
store="$data/orlovoice.db"
log="$home/.local/state/orlo-sayl/orlosayl.log"
mkdir -p "$data"
sqlite3 "$store" \
  "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('onboarded', 'true');"

# One and a half seconds of a 220 Hz tone, in the pipe source's format (s16le, 16 kHz, mono).
ffmpeg -loglevel error -f lavfi -i "sine=frequency=220:duration=1.5" -ar 16000 -ac 1 -f s16le "$work/tone.raw"

# The FIFO stays open for the whole probe: the sound server reads it as a microphone.
exec 9<>"$fifo"

app=
mounted=
failures=0
cleanup() {
  if [[ -n $app ]]; then
    kill -KILL "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  xdotool keyup space keyup shift keyup ctrl 2>/dev/null || true
  [[ -z $mounted ]] || umount -l "$data" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

window_shown() { xdotool search --onlyvisible --name '^Orlo Sayl$' >/dev/null 2>&1; }
recording() { [[ -n $(pactl list short source-outputs 2>/dev/null) ]]; }
not_recording() { ! recording; }
app_ended() { ! kill -0 "$app" 2>/dev/null; }
count_in_log() {
  local count
  count=$(grep -c "$@" "$log" 2>/dev/null) || true
  echo "${count:-0}"
}
# Dictations the application has finished, saved or failed, as its log tells them.
finished() { count_in_log -e '\[INFO\] dikte id=' -e 'dikte başarısız'; }
more_finished_than() { (($(finished) > $1)); }

start_app() {
  HOME="$home" "$program" >>"$work/app.out" 2>&1 &
  app=$!
  wait_for 180 window_shown || {
    tail -n 40 "$work/app.out" >&2
    echo "the main window did not appear" >&2
    exit 1
  }
}

kill_app() {
  kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
  xdotool keyup space keyup shift keyup ctrl 2>/dev/null || true
  wait_for 30 not_recording || true
}

stop_app() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
}

press() {
  xdotool keydown ctrl+shift+space
  wait_for 60 recording || {
    echo "the push-to-talk keys started no recording" >&2
    return 1
  }
  cat "$work/tone.raw" >&9
}
release() { xdotool keyup space keyup shift+ctrl; }

# A whole dictation, awaited in the log.
dictate() {
  local before
  before=$(finished)
  press
  sleep 1.6 # the tone is 1.5 s of sound fed in real time by the sound server
  release
  wait_for 120 more_finished_than "$before" || fail "a dictation did not end"
  wait_for 30 not_recording || true
}

# ---- kills

# Where in a dictation each round kills: "recording" (keys held), or seconds after the release.
moments=(recording 0.3 2 0 1.2 0.1 5 0.5 0.05 3 0.8 0.2)
for ((round = 0; round < kills; round++)); do
  start_app
  moment=${moments[round % ${#moments[@]}]}
  press || {
    kill_app
    continue
  }
  if [[ $moment == recording ]]; then
    sleep 0.8
  else
    sleep 1.6
    release
    sleep "$moment"
  fi
  kill_app
  echo "round $((round + 1)): killed at ${moment}$([[ $moment == recording ]] || echo ' s after the release')"
done

start_app
# The start has emptied the temporaries before its window; deletions it resumes may follow.
sleep 2

integrity=$(sqlite3 "$store" 'PRAGMA integrity_check;')
[[ $integrity == ok ]] || fail "integrity_check: $integrity"

rows=$(sqlite3 "$store" 'SELECT count(*) FROM entries;')
missing=0
while IFS= read -r path; do
  [[ -z $path || -f $path ]] && continue
  fail "entry recording missing: $path"
  missing=$((missing + 1))
done < <(sqlite3 "$store" 'SELECT audio_path FROM entries WHERE audio_path IS NOT NULL;')

# Temporaries under audio/ and recovery/: copies being written, and files being deleted.
hidden_leftovers() {
  local folder
  for folder in "$data/audio" "$data/recovery"; do
    [[ -d $folder ]] || continue
    find "$folder" \( -name '*.flac.part' -o -name '*.native-*' -o -name '.*.silinecek-*' \)
  done
}
no_hidden_leftovers() { [[ -z $(hidden_leftovers) ]]; }
wait_for 30 no_hidden_leftovers || fail "temporaries left: $(hidden_leftovers | tr '\n' ' ')"
if [[ -d $data/tmp ]]; then
  for entry in "$data/tmp"/* "$data/tmp"/.[!.]*; do
    [[ -e $entry ]] || continue
    # The running process's own folder is locked; a dead one's lock can be taken.
    if [[ -d $entry && -e $entry/.kilit ]] && ! flock -n "$entry/.kilit" true; then continue; fi
    fail "temporary left: $entry"
  done
fi
left_tmp=$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'orlosayl-*.wav' | wc -l)
((left_tmp == 0)) || fail "$left_tmp orlosayl-*.wav copies under ${TMPDIR:-/tmp}"
recovered=0
[[ ! -d $data/recovery ]] || recovered=$(find "$data/recovery" -type f | wc -l)
echo "after $kills kills: integrity $integrity, $rows entries, $missing missing recordings, $recovered files in recovery/"

dictate
rows_after=$(sqlite3 "$store" 'SELECT count(*) FROM entries;')
((rows_after == rows + 1)) || fail "the dictation after the kills was not saved ($rows → $rows_after entries)"
stop_app

# ---- full disk

# A cut WAV: its data chunk declares more than the file holds (the program writes 44-byte headers).
cut_wavs() {
  local wav size declared
  for wav in "$data/audio"/*.wav; do
    [[ -f $wav ]] || continue
    size=$(stat -c %s "$wav")
    if ((size < 44)); then
      echo "$wav"
      continue
    fi
    declared=$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')
    ((declared + 44 <= size)) || echo "$wav"
  done
}

mkdir -p "$work/disk"
if ! mount -t tmpfs -o size=3m,mode=0700 orlo-probe-disk "$work/disk" 2>"$work/mount.err"; then
  echo "SKIP full disk: a small file system cannot be mounted here (mount needs root and CAP_SYS_ADMIN): $(cat "$work/mount.err")"
else
  umount "$work/disk"
  mount -t tmpfs -o size=3m,mode=0700 orlo-probe-disk "$data"
  mounted=yes
  sqlite3 "$store" \
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); INSERT INTO settings VALUES ('onboarded', 'true');"
  start_app
  dictate
  rows=$(sqlite3 "$store" 'SELECT count(*) FROM entries;')
  # Fill the disk to its last 8 KiB: no recording fits any more.
  free_kib=$(df -k --output=avail "$data" | tail -n 1 | tr -d ' ')
  head -c "$(((free_kib - 8) * 1024))" /dev/zero >"$data/dolgu" 2>/dev/null || true
  before=$(count_in_log 'Disk dolu')
  dictate
  disk_full_named() { (($(count_in_log 'Disk dolu') > before)); }
  wait_for 30 disk_full_named || fail "a dictation on a full disk did not report \"Disk dolu\""
  cut=$(cut_wavs)
  [[ -z $cut ]] || fail "empty or cut recordings left on the full disk: $cut"
  rm -f "$data/dolgu"
  dictate
  rows_after=$(sqlite3 "$store" 'SELECT count(*) FROM entries WHERE audio_path IS NOT NULL;')
  ((rows_after > rows)) || fail "no dictation was saved with its recording once space returned"
  stop_app
  integrity=$(sqlite3 "$store" 'PRAGMA integrity_check;')
  [[ $integrity == ok ]] || fail "integrity_check after the full disk: $integrity"
  cut=$(cut_wavs)
  [[ -z $cut ]] || fail "cut recordings after the full disk: $cut"
  echo "full disk: \"Disk dolu\" reported, no cut recording, saved again once space returned; integrity $integrity"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed; the application's output:" >&2
  tail -n 60 "$work/app.out" >&2
  exit 1
fi
echo "all checks held"

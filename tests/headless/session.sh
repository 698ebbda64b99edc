#!/usr/bin/env bash
# Runs a command inside a headless desktop and sound session that this script starts and
# stops itself: a D-Bus session bus, Xvfb with a window manager and a compositing manager,
# the AT-SPI accessibility bus, and a PulseAudio server with a null sink and a pipe source.
#
#   tests/headless/session.sh COMMAND [ARGS...]
#
# What the command sees: DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, and
# ORLO_PIPE_SOURCE (the FIFO behind the "orlo_pipe" source) / ORLO_NULL_SINK ("orlo_null").
# ORLO_HEADLESS_SCREEN sets the screen's size (1280x800 unless set); the window manager fills the
# screen with the main window, so 720x520 shows it at its smallest size.
set -euo pipefail

if [ -z "${ORLO_HEADLESS_BUS:-}" ]; then
  exec env ORLO_HEADLESS_BUS=1 dbus-run-session -- "$0" "$@"
fi

session_dir=$(mktemp -d /tmp/orlo-session.XXXXXX)
pids=()
cleanup() {
  local status=$?
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Helper processes of the command (a web view's) can still be writing into the folder while
  # they end: it is removed again until it is gone, for at most five seconds, and whatever is
  # left then does not change the command's status.
  for _ in $(seq 50); do
    rm -rf "$session_dir" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap cleanup EXIT INT TERM

# Everything the session and the tests write under HOME or the XDG folders stays in the session
# folder, never in the real user's log or data folders.
export HOME="$session_dir/home"
export XDG_RUNTIME_DIR="$session_dir/run"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
# The program keeps its data and log under XDG_DATA_HOME and XDG_STATE_HOME, whose defaults follow
# HOME: left unset, each test that gives the program a HOME of its own gets its own folders there.
unset XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Temporary files of the tests and the programs they start stay in the session folder too, so a
# test that looks for leftovers in the temporary folder sees only this run's, and the machine's
# /tmp keeps nothing of it.
export TMPDIR="$session_dir/tmp"
mkdir -m 700 -p "$TMPDIR"
# Mesa's software renderer would keep a shader cache in the session's cache folder, which the
# session removes anyway.
export MESA_SHADER_CACHE_DISABLE=true

# X server: Xvfb tells the display number it took through a file descriptor.
exec 3>"$session_dir/display"
Xvfb -displayfd 3 -screen 0 "${ORLO_HEADLESS_SCREEN:-1280x800}x24" -nolisten tcp >"$session_dir/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$session_dir/display" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$session_dir/display")"

matchbox-window-manager -use_titlebar no >"$session_dir/wm.log" 2>&1 &
pids+=($!)
xcompmgr >"$session_dir/xcompmgr.log" 2>&1 &
pids+=($!)

# Accessibility bus for AT-SPI clients and the applications they inspect.
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$session_dir/atspi.log" 2>&1 &
  pids+=($!)
fi

# Sound server: a null sink (clocked; record its monitor) and a pipe source fed through a FIFO.
export ORLO_PIPE_SOURCE="$session_dir/pipe-source.fifo"
export ORLO_NULL_SINK=orlo_null
cat >"$session_dir/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$session_dir/pulse.sock
load-module module-null-sink sink_name=orlo_null sink_properties=device.description=Orlo-Null
load-module module-pipe-source source_name=orlo_pipe file=$ORLO_PIPE_SOURCE format=s16le rate=16000 channels=1 source_properties=device.description=Orlo-Pipe
set-default-sink orlo_null
set-default-source orlo_pipe
PA
pulseaudio -n -F "$session_dir/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --system=no >"$session_dir/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$session_dir/pulse.sock"
for _ in $(seq 100); do
  [ -S "$session_dir/pulse.sock" ] && break
  sleep 0.05
done


"$@"

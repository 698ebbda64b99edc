#!/usr/bin/env bash
# orlo-voice runs the command-line modes that need neither the desktop, the sound server nor an
# HTTP client, and is linked only with what they use: none of GTK, WebKit, PulseAudio or libcurl
# is among the libraries the loader maps for it (the modes that need them run in the
# application's program).
#
#   cli_libraries.sh PROGRAM
set -euo pipefail
program=${1:?usage: cli_libraries.sh PROGRAM}
libraries=$(env -u LD_LIBRARY_PATH ldd "$program")
if grep -E 'libgtk|libwebkit|libpulse|libcurl' <<<"$libraries"; then
  echo "FAILED: $program maps libraries that its modes do not use" >&2
  exit 1
fi
echo "$program maps $(wc -l <<<"$libraries") libraries, none of the desktop's, the sound server's or HTTP's"

#!/usr/bin/env bash
# Takes the page fonts from their npm packages (pinned by ui-fonts/package-lock.json) and lays
# them out under OUT/assets/fonts with the names the pages load, beside their licence texts:
#   dm-0.ttf, dm-1.ttf, dm-2.ttf  DM Sans 400, 500, 600
#   dm-3.ttf                      DM Serif Display 400
#   dmsans-OFL.txt, dmserifdisplay-OFL.txt
# OUT/assets is compiled into the program with ui/ and served beside it.
#
#   scripts/ui-fonts.sh OUT
set -euo pipefail
out=$1
source_dir="$(cd "$(dirname "$0")/.." && pwd)/ui-fonts"
work="$out/npm"
mkdir -p "$work" "$out/assets/fonts"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$work/"
npm ci --prefix "$work" --ignore-scripts --no-audit --no-fund --prefer-offline --cache "$work/npm-cache" >/dev/null
sans="$work/node_modules/@expo-google-fonts/dm-sans"
serif="$work/node_modules/@expo-google-fonts/dm-serif-display"
install -m 0644 "$sans/400Regular/DMSans_400Regular.ttf" "$out/assets/fonts/dm-0.ttf"
install -m 0644 "$sans/500Medium/DMSans_500Medium.ttf" "$out/assets/fonts/dm-1.ttf"
install -m 0644 "$sans/600SemiBold/DMSans_600SemiBold.ttf" "$out/assets/fonts/dm-2.ttf"
install -m 0644 "$serif/400Regular/DMSerifDisplay_400Regular.ttf" "$out/assets/fonts/dm-3.ttf"
install -m 0644 "$sans/LICENSE_FONT" "$out/assets/fonts/dmsans-OFL.txt"
install -m 0644 "$serif/LICENSE_FONT" "$out/assets/fonts/dmserifdisplay-OFL.txt"

#!/usr/bin/env bash
# Checks that every include of the program's own code points down: a file under src/<folder>/
# may include headers of its own folder and of the folders on lower layers, never of a folder on
# its own layer or above. The layer order is written here and nowhere else.
set -euo pipefail
cd "$(dirname "$0")/.."

# Top layer first. Folders on one line are side by side and do not include each other.
LAYERS=(
    "main"
    "bench commands"
    "overlay"
    "state"
    "audio settings"
    "speech storage network shell"
    "text platform host"
    "logging"
    "util"
)

declare -A level
for i in "${!LAYERS[@]}"; do
    for folder in ${LAYERS[$i]}; do level[$folder]=$i; done
done

status=0
for dir in src/*/; do
    folder=$(basename "$dir")
    if [[ -z ${level[$folder]+set} ]]; then
        echo "src/$folder/ is on no layer: add it to LAYERS in scripts/check-layers.sh" >&2
        status=1
    fi
done

while IFS=: read -r file line included; do
    from=${file#src/}
    from=${from%%/*}
    to=${included%%/*}
    [[ $from == "$to" || -z ${level[$to]+set} || -z ${level[$from]+set} ]] && continue
    if ((level[$to] <= level[$from])); then
        echo "$file:$line: includes \"$included\": $to/ is not on a layer below $from/" >&2
        status=1
    fi
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' src |
         sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*/\1:\2:\3/')

if ((status == 0)); then echo "layers: every include of src/ points down"; fi
exit $status

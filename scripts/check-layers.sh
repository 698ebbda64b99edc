#!/usr/bin/env bash
# Checks that every include of the program's own code points down, and that each folder's code
# is in the folder's namespace (below). Includes: a file under src/<folder>/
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
    "storage network shell"
    "speech"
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

# Every folder's code lives in the namespace of its folder: src/speech/ in `speech` (or a namespace
# nested in it), src/text/ in `text`, and so on. src/main/ uses `main_*` namespaces, since a
# namespace `main` would clash with the program's `main` function. A block of another folder's
# namespace may only declare that folder's types ahead (`struct AppState;`), so that a header
# need not include the whole of a lower layer.
while IFS= read -r problem; do
    echo "$problem" >&2
    status=1
done < <(find src -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' | sort | xargs awk '
    FNR == 1 { split(FILENAME, parts, "/"); folder = parts[2]; foreign = 0 }
    foreign && /^[[:space:]]*}/ { foreign = 0; next }
    foreign {
        if ($0 !~ /^[[:space:]]*((class|struct) [A-Za-z_][A-Za-z_0-9]*;)?[[:space:]]*$/)
            print FILENAME ":" FNR ": only ahead declarations may stand in namespace " name " outside src/" outer "/"
        next
    }
    /^[[:space:]]*namespace [A-Za-z_][A-Za-z_0-9:]*[[:space:]]*\{/ {
        name = $0
        sub(/^[[:space:]]*namespace /, "", name)
        sub(/[[:space:]]*\{.*/, "", name)
        split(name, names, "::")
        outer = names[1]
        if (outer == folder || (folder == "main" && outer ~ /^main_/)) next
        if ($0 ~ /}/) { print FILENAME ":" FNR ": namespace " name " in src/" folder "/"; next }
        foreign = 1
    }
')

if ((status == 0)); then echo "layers: every include of src/ points down; every folder keeps to its namespace"; fi
exit $status

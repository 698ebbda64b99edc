#!/usr/bin/env bash
# Checks that every C++ file of the repository reads as .clang-format says (Debian's
# clang-format); with --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.c' '*.h')
if [[ ${1:-} == --fix ]]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i
    exit 0
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format --dry-run --Werror; then
    echo "format: the files above differ from .clang-format; bash scripts/check-format.sh --fix formats them" >&2
    exit 1
fi
echo "format: every C++ file reads as .clang-format says"

#!/usr/bin/env bash
# Checks every tracked .cpp and .hpp file against .clang-format, or formats
# them in place with --fix. Paths that start with a line of
# .clang-format-pending are left out: code that is still to be formatted as a
# whole, once the branches writing it have landed.
#
#   tools/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [[ -f .clang-format-pending ]]; then
    mapfile -t pending < <(grep -v '^\s*\(#\|$\)' .clang-format-pending)
    kept=()
    for file in "${files[@]}"; do
        skip=
        for prefix in "${pending[@]}"; do
            [[ $file == "$prefix"* ]] && skip=1 && break
        done
        [[ -z $skip ]] && kept+=("$file")
    done
    files=("${kept[@]}")
fi
if [[ ${#files[@]} -eq 0 ]]; then
    exit 0
fi
if [[ ${1:-} == --fix ]]; then
    "$clang_format" -i "${files[@]}"
else
    "$clang_format" --dry-run --Werror "${files[@]}"
    echo "check_format: ${#files[@]} files follow .clang-format"
fi

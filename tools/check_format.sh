#!/usr/bin/env bash
# Checks every tracked .cpp and .hpp file against .clang-format, or formats
# them in place with --fix.
#
#   tools/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}

mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if [[ ${#files[@]} -eq 0 ]]; then
    exit 0
fi
if [[ ${1:-} == --fix ]]; then
    "$clang_format" -i "${files[@]}"
else
    "$clang_format" --dry-run --Werror "${files[@]}"
    echo "check_format: ${#files[@]} files follow .clang-format"
fi

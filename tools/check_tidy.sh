#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over the libraries' sources, wavio/,
# dsp/ and synth/ (the patch file unit too), with the compile commands of a
# build configured for it. Any warning fails the check.
#
#   tools/check_tidy.sh [build dir]        (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
clang_tidy=${CLANG_TIDY:-clang-tidy-14}
build=${1:-$(mktemp -d /tmp/subsynth-tidy.XXXXXX)}

cmake -S . -B "$build" -DSUBSYNTH_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(git ls-files 'wavio/*.cpp' 'dsp/*.cpp' 'synth/*.cpp')
log=$build/clang-tidy.log
status=0
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 "$clang_tidy" --quiet -p "$build" >"$log" 2>&1 || status=$?
# clang-tidy counts the warnings it suppressed in system headers; only the rest is news.
grep -v '^[0-9]* warnings\? generated\.$' "$log" || true
if [[ $status -ne 0 ]]; then
    echo "check_tidy: clang-tidy found problems in the library sources" >&2
    exit 1
fi
echo "check_tidy: ${#sources[@]} library sources are clean"

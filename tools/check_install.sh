#!/usr/bin/env bash
# Installs the kit into a fresh prefix and uses it as an outside project would:
# bin/subsynth runs, every installed header compiles on its own, and
# examples/filtered_note (the sound library) and examples/synth_song (the
# synthesiser) each build once through find_package and once through
# pkg-config, run, and write their WAV files.
#
#   tools/check_install.sh [work dir]      (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${1:-$(mktemp -d /tmp/subsynth-install.XXXXXX)}
prefix=$work/prefix
mkdir -p "$work"

cmake -S . -B "$work/kit" -DCMAKE_BUILD_TYPE=Release -DSUBSYNTH_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/kit" -j "$(nproc)" >/dev/null
cmake --install "$work/kit" --prefix "$prefix" >/dev/null

# The command is installed with the kit and runs from there.
if ! "$prefix/bin/subsynth" --version | grep -q '^subsynth '; then
    echo "check_install: $prefix/bin/subsynth does not run" >&2
    exit 1
fi

# Its documentation lands where the README says: the patch-file reference,
# the man page and the bash completion.
for doc in share/doc/subsynth/patches.md share/man/man1/subsynth.1 \
    share/bash-completion/completions/subsynth; do
    if [ ! -s "$prefix/$doc" ]; then
        echo "check_install: $prefix/$doc is not installed" >&2
        exit 1
    fi
done

# The LV2 bundle, where LV2's headers are found, lands in lib/lv2.
if pkg-config --exists lv2 && [ ! -s "$prefix/lib/lv2/subsynth.lv2/manifest.ttl" ]; then
    echo "check_install: $prefix/lib/lv2/subsynth.lv2 is not installed" >&2
    exit 1
fi

include_root=$prefix/include/subsynth
# The library's own headers say so at their top; none of them is installed.
if grep -rlPz 'Internal(\s|//)+to the library' "$include_root"; then
    echo "check_install: the headers above are internal and were installed" >&2
    exit 1
fi
# A public header that leans on an uninstalled one, or on an include it does
# not make itself, fails here.
for header in $(cd "$include_root" && find . -name '*.hpp' | sort); do
    echo "#include \"${header#./}\"" |
        c++ -std=c++20 -fsyntax-only -Wall -Wextra -I "$include_root" -x c++ -
done

# Forgetting -std=c++20 gives the hint, not a page of errors.
cxx17=$(echo '#include "wavio/wav.hpp"' |
    c++ -std=c++17 -fsyntax-only -I "$include_root" -x c++ - 2>&1 || true)
if ! grep -q "need C++20: compile with -std=c++20" <<<"$cxx17"; then
    echo "check_install: a C++17 compile of wavio/wav.hpp does not say that C++20 is needed" >&2
    exit 1
fi

# It writes a WAV file: "RIFF" at byte 0, "WAVE" at byte 8, and some samples.
check_wav() {
    local file=$1
    if [[ "$(head -c 4 "$file")" != RIFF || "$(tail -c +9 "$file" | head -c 4)" != WAVE ||
          $(stat -c %s "$file") -le 44 ]]; then
        echo "check_install: $file is not a WAV file with samples" >&2
        exit 1
    fi
}

example=$root/examples/filtered_note
cmake -S "$example" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
(cd "$work/with-cmake" && ./filtered_note) && check_wav "$work/with-cmake/filtered_note.wav"

mkdir -p "$work/with-pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$example" O="$work/with-pkg-config"
(cd "$work/with-pkg-config" && ./filtered_note) && check_wav "$work/with-pkg-config/filtered_note.wav"

# The synthesiser, used from outside: a patch and the example song rendered
# through the library alone, found by CMake and by pkg-config.
song_example=$root/examples/synth_song
cmake -S "$song_example" -B "$work/song-with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/song-with-cmake" >/dev/null
(cd "$work/song-with-cmake" && ./synth_song) &&
    check_wav "$work/song-with-cmake/pluck.wav" && check_wav "$work/song-with-cmake/song.wav"

mkdir -p "$work/song-with-pkg-config"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$song_example" O="$work/song-with-pkg-config"
(cd "$work/song-with-pkg-config" && ./synth_song) &&
    check_wav "$work/song-with-pkg-config/pluck.wav" && check_wav "$work/song-with-pkg-config/song.wav"
# Both builds render the same song, whatever links them.
if ! cmp -s "$work/song-with-cmake/song.wav" "$work/song-with-pkg-config/song.wav"; then
    echo "check_install: the two builds of examples/synth_song wrote different songs" >&2
    exit 1
fi

echo "check_install: installed into $prefix; the examples built with CMake and with pkg-config and wrote their WAV files"

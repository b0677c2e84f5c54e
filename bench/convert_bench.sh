#!/usr/bin/env bash
# `subsynth convert` beside sndfile-convert and SoX: a 10-minute 44.1 kHz 16-bit
# mono file into every encoding and back into 16-bit PCM, wall time by
# hyperfine (the fastest of 10 runs in a warm page cache, files in /tmp, each
# output written to a new name: replacing a file adds our flush to the disk
# before the rename, see wavio/wav.hpp) and the peak resident memory of one run
# by /usr/bin/time -v. Then the streamed conversion
# of a sparse file of more frames than a record can count, to /dev/null.
#
#   bench/convert_bench.sh [subsynth binary]   (default: build/bench/programs/subsynth,
#                                               from `cmake --workflow --preset bench`)
# Needs hyperfine, sndfile-programs and sox (Debian packages of those names).
set -euo pipefail
cd "$(dirname "$0")/.."
subsynth=$(realpath "${1:-build/bench/programs/subsynth}")
# shellcheck source=bench/convert_setup.sh
source bench/convert_setup.sh

peak_kib() {  # the maximum resident set of one run of the command, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}

printf '| step | subsynth ms | sndfile-convert ms | sox ms | ratio to sndfile | subsynth MiB | sndfile MiB | sox MiB |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for row in "${encodings[@]}"; do
  read -r ours theirs sox_opts <<<"$row"
  sox_opts=${sox_opts//:/ }
  # There, then back from each tool's own file.
  for step in there back; do
    if [ "$step" = there ]; then
      cmds=("$subsynth convert ten.wav ours.wav --encoding $ours"
            "sndfile-convert $theirs ten.wav sf.wav"
            "sox ten.wav $sox_opts sx.wav")
      outputs="ours.wav sf.wav sx.wav"
      label="pcm16 to $ours"
    else
      cmds=("$subsynth convert ours.wav back.wav --encoding pcm16"
            "sndfile-convert -pcm16 sf.wav sfback.wav"
            "sox sx.wav -e signed -b 16 sxback.wav")
      outputs="back.wav sfback.wav sxback.wav"
      label="$ours to pcm16"
    fi
    hyperfine -N --warmup 2 --runs 10 --prepare "rm -f $outputs" --export-json times.json \
      "${cmds[@]}" >/dev/null 2>&1
    mapfile -t ms < <(python3 -c 'import json; [print("%.1f" % (r["min"] * 1000)) for r in json.load(open("times.json"))["results"]]')
    mem=()
    for c in "${cmds[@]}"; do
      # shellcheck disable=SC2086
      mem+=("$(python3 -c "print('%.1f' % ($(peak_kib $c) / 1024))")")
    done
    ratio=$(python3 -c "print('%.2f' % (${ms[0]} / ${ms[1]}))")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "${ms[0]}" "${ms[1]}" "${ms[2]}" \
      "$ratio" "${mem[0]}" "${mem[1]}" "${mem[2]}"
  done
done

# 3,000,000,000 frames of 8-bit mono (sparse: silence at -1.0), beyond the
# 2^31 - 1 a record counts, converted to mu-law on /dev/null.
python3 -c "
import struct
n = 3_000_000_000
open('huge.wav', 'wb').write(b'RIFF' + struct.pack('<I', 36 + n) + b'WAVE' + b'fmt ' +
    struct.pack('<IHHIIHH', 16, 1, 1, 44100, 44100, 1, 8) + b'data' + struct.pack('<I', n))"
truncate -s $((44 + 3000000000)) huge.wav
/usr/bin/time -f 'huge: %e s, %M KiB peak' "$subsynth" convert huge.wav /dev/null --encoding mulaw

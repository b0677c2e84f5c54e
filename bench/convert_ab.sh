#!/usr/bin/env bash
# Two builds of `subsynth convert` side by side with sndfile-convert and SoX:
# every command of a step in one hyperfine call, so that a slow spell of a
# shared machine falls on all of them; the fastest of 20 runs (6 into IMA
# ADPCM, which SoX takes 5 s to write), and the two builds' outputs compared
# byte for byte (the script stops at the first difference).
#
#   bench/convert_ab.sh BEFORE [NOW]   (NOW default: build/bench/programs/subsynth)
# Needs hyperfine, sndfile-programs and sox (Debian packages of those names).
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "${2:-build/bench/programs/subsynth}")
# shellcheck source=bench/convert_setup.sh
source bench/convert_setup.sh

printf '| step | before ms | now ms | sndfile-convert ms | sox ms | before / the faster | now / the faster |\n'
printf '|---|---:|---:|---:|---:|---:|---:|\n'
for row in "${encodings[@]}"; do
  read -r ours theirs sox_opts <<<"$row"
  sox_opts=${sox_opts//:/ }
  for step in there back; do
    if [ "$step" = there ]; then
      # Into the encoding from the 16-bit file.
      cmds=("$old convert ten.wav a.wav --encoding $ours"
            "$new convert ten.wav b.wav --encoding $ours"
            "sndfile-convert $theirs ten.wav sf.wav"
            "sox ten.wav $sox_opts sx.wav")
      outputs="a.wav b.wav sf.wav sx.wav"
      label="pcm16 to $ours"
      runs=20
      [ "$ours" = ima_adpcm ] && runs=6
    else
      # Back into 16-bit PCM, both builds from the same file.
      cmds=("$old convert b.wav aback.wav --encoding pcm16"
            "$new convert b.wav bback.wav --encoding pcm16"
            "sndfile-convert -pcm16 sf.wav sfback.wav"
            "sox sx.wav -e signed -b 16 sxback.wav")
      outputs="aback.wav bback.wav sfback.wav sxback.wav"
      label="$ours to pcm16"
      runs=20
    fi
    hyperfine -N --warmup 2 --runs "$runs" --prepare "rm -f $outputs" --export-json t.json \
      "${cmds[@]}" >/dev/null 2>&1
    python3 - "$label" <<'PY'
import json, sys
ms = [r["min"] * 1000 for r in json.load(open("t.json"))["results"]]
faster = min(ms[2], ms[3])
print("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |"
      % (sys.argv[1], ms[0], ms[1], ms[2], ms[3], ms[0] / faster, ms[1] / faster))
PY
    # Each command's preparation removed the others' outputs: made once more,
    # then the two builds' files compared (the peers' are the next step's input).
    rm -f $outputs
    for c in "${cmds[@]}"; do
      $c >/dev/null
    done
    if [ "$step" = there ]; then cmp a.wav b.wav; else cmp aback.wav bback.wav; fi
  done
done

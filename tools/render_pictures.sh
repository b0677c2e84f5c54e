#!/usr/bin/env bash
# Regenerates the pictures in docs/images/ from the programs' real output:
# builds with the `sounds` workflow (which renders the four WAV files into
# build/sounds/out), writes the two sawtooths of tools/sawtooth_pair and the
# example patches next to them, and draws a spectrogram of each with SoX
# (Debian package sox).
#
#   tools/render_pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v sox >/dev/null || { echo "render_pictures: needs sox (apt-get install sox)" >&2; exit 1; }

cmake --workflow --preset sounds >/dev/null
build=build/sounds
sounds=$build/out
images=docs/images
mkdir -p "$images"
"$build/tools/sawtooth_pair" "$sounds"

# spectrogram <wav> <png> <title> <effects before the spectrogram>...
# The effects narrow the band shown to where a sound has its energy (a
# resampling `rate`) or take a part of it (`trim`); the -c "" drops SoX's
# credit line so that the pictures change only when the sounds do.
spectrogram() {
    local wav=$1 png=$2 title=$3
    shift 3
    sox "$wav" -n "$@" spectrogram -x 600 -y 257 -z 90 -t "$title" -c "" -o "$png"
}
spectrogram "$sounds/lowsaw.wav" "$images/lowsaw.png" "lowsaw"
spectrogram "$sounds/sweepsaw.wav" "$images/sweepsaw.png" "sweepsaw (0 to 4 kHz)" rate 8k
spectrogram "$sounds/droptom.wav" "$images/droptom.png" "droptom (0 to 1 kHz)" rate 2k
spectrogram "$sounds/twinsaw.wav" "$images/twinsaw.png" "twinsaw"

# The example patches beyond the presets, rendered by the subsynth command.
for patch in pluck_bass swept_pad resonant_drop; do
    "$build/programs/subsynth" render "examples/patches/$patch.toml" -o "$sounds/$patch.wav"
done
spectrogram "$sounds/pluck_bass.wav" "$images/pluck_bass.png" "pluck_bass (0 to 4 kHz)" rate 8k
spectrogram "$sounds/swept_pad.wav" "$images/swept_pad.png" "swept_pad (0 to 8 kHz)" rate 16k
spectrogram "$sounds/resonant_drop.wav" "$images/resonant_drop.png" "resonant_drop (0 to 4 kHz)" rate 8k

# The sounds of the further blocks: oscillators, noise, the ladder and the
# state-variable filter, LFOs; and the sequence line, a MIDI example.
for patch in three_osc_bass pwm_strings noise_snare vibrato_lead; do
    "$build/programs/subsynth" render "examples/patches/$patch.toml" -o "$sounds/$patch.wav"
done
spectrogram "$sounds/three_osc_bass.wav" "$images/three_osc_bass.png" "three_osc_bass (0 to 4 kHz)" rate 8k
spectrogram "$sounds/pwm_strings.wav" "$images/pwm_strings.png" "pwm_strings (0 to 8 kHz)" rate 16k
spectrogram "$sounds/noise_snare.wav" "$images/noise_snare.png" "noise_snare"
spectrogram "$sounds/vibrato_lead.wav" "$images/vibrato_lead.png" "vibrato_lead (0 to 4 kHz)" rate 8k
"$build/programs/subsynth" render examples/midi/sequence.toml --midi examples/midi/sequence.mid \
    -o "$sounds/sequence.wav"
spectrogram "$sounds/sequence.wav" "$images/sequence.png" "examples/midi sequence (0 to 4 kHz)" rate 8k
# The patch that pans itself: a stereo render, each channel drawn.
"$build/programs/subsynth" render examples/patches/autopan_keys.toml -o "$sounds/autopan_keys.wav"
spectrogram "$sounds/autopan_keys.wav" "$images/autopan_keys.png" \
    "autopan_keys, left and right (0 to 1 kHz)" rate 2k
# The stereo example: the pedal, bends and pan; SoX draws each channel.
"$build/programs/subsynth" render examples/midi/keys.toml --midi examples/midi/pedal_piece.mid \
    --patch 2=examples/midi/bend_lead.toml -o "$sounds/pedal_piece.wav"
spectrogram "$sounds/pedal_piece.wav" "$images/pedal_piece.png" \
    "examples/midi pedal_piece, left and right (0 to 4 kHz)" rate 8k

# The aliasing pair: half a second each, tall enough to separate the lines.
for wave in naive bandlimited; do
    sox "$sounds/${wave}_sawtooth.wav" -n trim 0 0.5 \
        spectrogram -x 300 -y 513 -z 80 -t "$wave sawtooth, 3520 Hz" -c "" \
        -o "$images/${wave}_sawtooth.png"
done
# The MIDI example: piece.mid through its four patches, as the README renders it.
midi=examples/midi
"$build/programs/subsynth" render "$midi/pad.toml" --midi "$midi/piece.mid" \
    --patch 2="$midi/bass.toml" --patch 3="$midi/lead.toml" --patch 10="$midi/tom.toml" \
    -o "$sounds/piece.wav"
spectrogram "$sounds/piece.wav" "$images/midi_piece.png" "examples/midi piece (0 to 4 kHz)" rate 8k
echo "render_pictures: wrote $(ls "$images"/*.png | wc -l) pictures into $images"

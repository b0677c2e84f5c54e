# What the conversion benchmarks share (sourced by convert_bench.sh and
# convert_ab.sh): a scratch folder removed at exit and made the working
# folder, the 10-minute 44.1 kHz 16-bit mono file `ten.wav` (pink noise)
# in it, and the encodings, each as our name, libsndfile's option and SoX's
# options (words joined by ':').
work=$(mktemp -d /tmp/subsynth-convert.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -n -r 44100 -b 16 -c 1 ten.wav synth 600 pinknoise vol 0.3
encodings=(
  "pcm8 -pcmu8 -e:unsigned:-b:8"
  "pcm16 -pcm16 -e:signed:-b:16"
  "mulaw -ulaw -e:mu-law"
  "alaw -alaw -e:a-law"
  "ima_adpcm -ima-adpcm -e:ima-adpcm"
)

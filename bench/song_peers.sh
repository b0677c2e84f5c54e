#!/usr/bin/env bash
# Two songs on one core, the kit beside the MIDI renderers it is compared
# with (docs/PERFORMANCE.md, "One core against the MIDI renderers"): the
# example song, and the ladder song (bench/ladder_song.mid, written by
# bench/make_ladder_song.py, through bench/ladder_song.toml).
#
#   bench/song_peers.sh [ROUNDS]     (20 rounds when left out)
#
# Every command runs pinned to one core (taskset -c $CORE, core 2 unless set)
# and writes its file into a temporary directory. The rounds interleave the
# commands, one run of each per round in a fixed order, so that a busier
# stretch of the machine meets every command alike; each round's kit time is
# then paired with the same round's peer times. Printed: each command's
# median and fastest time, and per peer the kit-to-peer ratio of each round
# (median, lowest, highest). Not a test: nothing here fails on a time.
#
#   SUBSYNTH  the command to measure (default build/sounds/programs/subsynth)
#   BEFORE    another build of it, measured beside it (a before/after pair)
#   SONG2     the second song for the kit: the render arguments after
#             `render`, without -o (the ladder song when left out; empty for
#             the example song alone); SONG2_MIDI its MIDI file for the peers.
#   CORE      the core to pin to
#
# The peers run only where installed, and the script says which are not:
# timidity with the TimGM6mb set (Debian timidity, timgm6mb-soundfont) and
# fluidsynth with FluidR3_GM (Debian fluidsynth, fluid-soundfont-gm).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-20}
core=${CORE:-2}
kit=${SUBSYNTH:-build/sounds/programs/subsynth}
midi=examples/midi
song="$midi/pad.toml --midi $midi/piece.mid --patch 2=$midi/bass.toml --patch 3=$midi/lead.toml --patch 10=$midi/tom.toml"
timgm=/etc/timidity/timgm6mb.cfg
fluidr3=/usr/share/sounds/sf2/FluidR3_GM.sf2

if [[ ! -x $kit ]]; then
    echo "song_peers: no $kit: run 'cmake --workflow --preset sounds' first (or set SUBSYNTH)" >&2
    exit 2
fi
command -v taskset >/dev/null || { echo "song_peers: taskset (util-linux) is needed" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

names=()
commands=()
add() {
    names+=("$1")
    commands+=("$2")
}

# The songs: the example, and the second where given.
songs=("piece|$song|$midi/piece.mid")
if [[ -z ${SONG2+set} ]]; then
    SONG2="bench/ladder_song.toml --midi bench/ladder_song.mid"
    SONG2_MIDI=bench/ladder_song.mid
fi
if [[ -n $SONG2 ]]; then
    songs+=("ladder|$SONG2|${SONG2_MIDI:-}")
else
    echo "song_peers: no second song (SONG2 empty): the example song only"
fi

have_timidity=0
have_fluidsynth=0
if command -v timidity >/dev/null && [[ -r $timgm ]]; then
    have_timidity=1
else
    echo "song_peers: timidity with $timgm not installed: left out"
fi
if command -v fluidsynth >/dev/null && [[ -r $fluidr3 ]]; then
    have_fluidsynth=1
else
    echo "song_peers: fluidsynth with $fluidr3 not installed: left out"
fi

for entry in "${songs[@]}"; do
    IFS='|' read -r tag args file <<<"$entry"
    add "$tag kit" "$kit render $args -q --threads 1 -o $out/$tag-kit.wav"
    if [[ -n ${BEFORE:-} ]]; then
        add "$tag before" "$BEFORE render $args -q --threads 1 -o $out/$tag-before.wav"
    fi
    if [[ -n $file ]]; then
        # Both peers at the kit's rate and otherwise as installed: 16-bit
        # stereo files, fluidsynth with its reverb and chorus.
        if ((have_timidity)); then
            add "$tag timidity" "timidity -c $timgm -s 44100 -Ow -o $out/$tag-timidity.wav $file"
        fi
        if ((have_fluidsynth)); then
            add "$tag fluidsynth" "fluidsynth -ni -q -r 44100 -F $out/$tag-fluidsynth.wav $fluidr3 $file"
        fi
    fi
done

echo "song_peers: $rounds rounds on core $core, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# One warm-up run of each, then the rounds; times in seconds, one line per run.
times=$out/times
for ((r = 0; r <= rounds; ++r)); do
    for i in "${!commands[@]}"; do
        start=$(date +%s%N)
        # shellcheck disable=SC2086
        taskset -c "$core" ${commands[$i]} >/dev/null 2>&1
        end=$(date +%s%N)
        if ((r > 0)); then
            echo "$r $i $(((end - start) / 1000))" >>"$times"
        fi
    done
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
time_of() { awk -v i="$1" '$2 == i {printf "%.3f\n", $3 / 1e6}' "$times"; }

printf '\n%-20s %10s %10s\n' command median_s fastest_s
for i in "${!commands[@]}"; do
    printf '%-20s %10s %10s\n' "${names[$i]}" "$(time_of "$i" | median)" "$(time_of "$i" | sort -g | head -1)"
done

# Each round's kit time over the same round's time of every other command of its song.
printf '\n%-32s %8s %8s %8s\n' "paired, run by run" median lowest highest
for i in "${!commands[@]}"; do
    [[ ${names[$i]} == *" kit" ]] || continue
    tag=${names[$i]% kit}
    for j in "${!commands[@]}"; do
        [[ $j != "$i" && ${names[$j]} == "$tag "* ]] || continue
        ratios=$(awk -v i="$i" -v j="$j" '$2 == i {k[$1] = $3} $2 == j {p[$1] = $3}
            END {for (r in k) if (r in p) printf "%.3f\n", k[r] / p[r]}' "$times")
        printf '%-32s %8s %8s %8s\n' "${names[$i]} / ${names[$j]#"$tag "}" \
            "$(median <<<"$ratios")" "$(sort -g <<<"$ratios" | head -1)" "$(sort -g <<<"$ratios" | tail -1)"
    done
done

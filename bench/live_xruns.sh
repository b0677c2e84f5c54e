#!/usr/bin/env bash
# The xruns of a minute of live playing (docs/PERFORMANCE.md, "The live
# engine's callback"): a dummy-backend JACK server of this script's own
# (jackd --no-realtime -d dummy -r 44100 -p 128, a named server, stopped by
# its pid), and `subsynth play` holding 32 notes of
# examples/patches/three_osc_bass.toml for 60 s from a MIDI file written
# here (keys 24 up, struck at once, let go together). Printed: the xruns the
# server reported to the player, from its line at exit. NOTES=0 runs the
# player as long without a note (ended by SIGINT): the xruns of the server
# and the machine alone.
#
#   bench/live_xruns.sh [SECONDS]     (60 when left out)
#
#   SUBSYNTH  the command (default build/sounds/programs/subsynth)
#   PERIOD    frames a period (default 128)
#   NOTES     notes held (default 32; at most 32, the patch's live limit)
#   REALTIME  1: the server and its clients' process threads under SCHED_FIFO
#             (jackd -R -P 70; wants the right to real-time scheduling),
#             as a studio runs JACK; otherwise --no-realtime, as the tests do
#
# Not a test: nothing here fails on a count.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
period=${PERIOD:-128}
notes=${NOTES:-32}
kit=${SUBSYNTH:-build/sounds/programs/subsynth}
if [[ ! -x $kit ]]; then
    echo "live_xruns: no $kit: run 'cmake --workflow --preset sounds' first (or set SUBSYNTH)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/subsynth-xruns.XXXXXX)
server=subsynth_xruns_$$
jackd_pid=
cleanup() {
    if [[ -n $jackd_pid ]]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# One track, 480 ticks a quarter at the default 120 beats a minute: the
# note-ons at tick 0, their note-offs `seconds` later.
python3 - "$work/held.mid" "$seconds" "$notes" <<'PY'
import struct, sys
path, seconds, notes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)
keys = range(24, 24 + notes)
end = int(seconds * 960)
track = b''.join(vlq(0) + bytes([0x90, k, 100]) for k in keys)
track += b''.join(vlq(end if n == 0 else 0) + bytes([0x80, k, 0]) for n, k in enumerate(keys))
track += vlq(0) + b'\xff\x2f\x00'
with open(path, 'wb') as f:
    f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
    f.write(b'MTrk' + struct.pack('>I', len(track)) + track)
PY

if [[ ${REALTIME:-0} == 1 ]]; then
    scheduling=(-R -P 70)
else
    scheduling=(--no-realtime)
fi
jackd "${scheduling[@]}" -n "$server" -d dummy -r 44100 -p "$period" >"$work/jackd.log" 2>&1 &
jackd_pid=$!
export JACK_DEFAULT_SERVER=$server
for _ in $(seq 100); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.1
done

echo "live_xruns: $notes notes of three_osc_bass for ${seconds} s at ${period} frames, 44100 Hz, jackd ${scheduling[*]}"
if [[ $notes -gt 0 ]]; then
    "$kit" play examples/patches/three_osc_bass.toml --midi "$work/held.mid" \
        --name xruns 2>"$work/play.log"
else
    "$kit" play examples/patches/three_osc_bass.toml --name xruns 2>"$work/play.log" &
    play_pid=$!
    sleep "$seconds"
    kill -INT "$play_pid"
    wait "$play_pid"
fi
grep -E 'xruns|taken' "$work/play.log" || cat "$work/play.log"

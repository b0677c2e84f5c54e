#!/usr/bin/env python3
"""Writes sequence.mid beside this script (or to the path given as its one
argument): a sixteenth-note line in A minor at 124 beats per minute, four
bars of a pattern that accents its first and every third step, for one
channel. Rendered with

    subsynth render examples/midi/sequence.toml --midi examples/midi/sequence.mid \\
        -o sequence.wav

Needs Python's mido (Debian package python3-mido).
"""
import sys
from pathlib import Path

from mido import Message, MetaMessage, MidiFile, MidiTrack, bpm2tempo

TICKS = 480          # per quarter note
STEP = TICKS // 4    # a sixteenth
# Sixteen steps: a key, or None for a rest; each bar moves the root.
PATTERN = [45, 57, 45, 55, None, 45, 60, 45, 57, 45, None, 52, 45, 55, 57, 64]
ROOTS = [0, 0, -4, -2]   # A, A, F, G
ACCENTS = {0, 3, 6, 9, 12, 15}


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("sequence.mid")
    song = MidiFile(type=0, ticks_per_beat=TICKS)
    track = MidiTrack()
    song.tracks.append(track)
    track.append(MetaMessage("set_tempo", tempo=bpm2tempo(124), time=0))
    wait = 0
    for bar, root in enumerate(ROOTS):
        for step, key in enumerate(PATTERN):
            if key is None:
                wait += STEP
                continue
            velocity = 118 if step in ACCENTS else 72
            # Notes three quarters of a step, but the one before an accent
            # is held the whole step, up to the accent's note-on.
            length = STEP if (step + 1) in ACCENTS else STEP * 3 // 4
            track.append(Message("note_on", note=key + root, velocity=velocity, time=wait))
            track.append(Message("note_off", note=key + root, velocity=0, time=length))
            wait = STEP - length
    track.append(MetaMessage("end_of_track", time=wait))
    song.save(out)


if __name__ == "__main__":
    main()

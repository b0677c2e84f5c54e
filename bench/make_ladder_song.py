#!/usr/bin/env python3
"""Writes ladder_song.mid beside this script (or to the path given as its one
argument): the ladder song of bench/voice_bench.cpp's piece() as a MIDI file,
sixteen notes sounding at once over 60 s. A note starts every 0.125 s and
lasts 2 s (those of the last 2 s end at 60 s); note `step` plays key
36 + (step * 11) % 49 at velocity 90 + step % 37, all on channel 1.

One track at 120 beats per minute and 480 ticks per quarter note, so that
0.125 s is 120 ticks and every time is a whole number of ticks. Rendered by
bench/song_peers.sh through bench/ladder_song.toml beside the MIDI renderers;
needs Python's mido (Debian package python3-mido).
"""
import sys
from pathlib import Path

from mido import Message, MetaMessage, MidiFile, MidiTrack, bpm2tempo

TICKS = 480                # per quarter note, 0.5 s at 120 beats per minute
STEP = TICKS // 4          # 0.125 s
LENGTH = 16 * STEP         # 2 s
END = 480 * STEP           # 60 s


def main():
    events = []
    for step in range(END // STEP):
        start = step * STEP
        key = 36 + (step * 11) % 49
        events.append((start, 1, Message('note_on', note=key, velocity=90 + step % 37)))
        # A note-on of velocity 0 ends the note; at one tick the endings go
        # first, so that no note of a key overlaps the next of that key.
        events.append((min(start + LENGTH, END), 0, Message('note_on', note=key, velocity=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    track = MidiTrack([MetaMessage('track_name', name='ladder', time=0),
                       MetaMessage('set_tempo', tempo=bpm2tempo(120), time=0)])
    now = 0
    for tick, _, msg in events:
        track.append(msg.copy(time=tick - now))
        now = tick
    song = MidiFile(type=0, ticks_per_beat=TICKS)
    song.tracks = [track]
    song.save(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name('ladder_song.mid'))


if __name__ == '__main__':
    main()

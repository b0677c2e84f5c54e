#!/usr/bin/env python3
"""Writes piece.mid beside this script (or to the path given as its one
argument): sixteen bars at 96 beats per minute
that slow to 72 over the last two, in four parts.

    channel 1   chords, held a bar each          pad.toml (the main patch)
    channel 2   a bass line in eighth notes      bass.toml
    channel 3   a melody over the chords         lead.toml
    channel 10  a tom on the beats               tom.toml

A format 1 file of 480 ticks per quarter note: a tempo track, then one track
per part. Rendered with

    subsynth render examples/midi/pad.toml --midi examples/midi/piece.mid \\
        --patch 2=examples/midi/bass.toml --patch 3=examples/midi/lead.toml \\
        --patch 10=examples/midi/tom.toml -o piece.wav

Needs Python's mido (Debian package python3-mido).
"""
import sys
from pathlib import Path

from mido import Message, MetaMessage, MidiFile, MidiTrack, bpm2tempo

TICKS = 480            # per quarter note
BAR = 4 * TICKS
BARS = 16

# A minor, F major, C major, G major, twice over, then D minor, E major, A
# minor and A minor again for the close.
CHORDS = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]] * 3 + \
         [[50, 53, 57], [52, 56, 59], [45, 48, 52], [45, 52, 57]]
MELODY = [  # (bar, beat, beats long, key)
    (0, 0, 1.5, 76), (0, 1.5, 0.5, 74), (0, 2, 2, 72),
    (1, 0, 1, 69), (1, 1, 1, 72), (1, 2, 2, 77),
    (2, 0, 3, 76), (2, 3, 1, 74),
    (3, 0, 2, 74), (3, 2, 1, 71), (3, 3, 1, 67),
    (4, 0, 1.5, 76), (4, 1.5, 0.5, 77), (4, 2, 2, 79),
    (5, 0, 2, 81), (5, 2, 2, 77),
    (6, 0, 1, 79), (6, 1, 1, 76), (6, 2, 2, 72),
    (7, 0, 4, 74),
    (12, 0, 2, 77), (12, 2, 2, 74),
    (13, 0, 2, 76), (13, 2, 2, 80),
    (14, 0, 4, 81),
    (15, 0, 4, 76),
]


def track_of(name, events):
    """A track from (tick, message) pairs in any order: sorted, the note-offs
    (velocity 0) first at a tick, so a note that ends where the next one of its
    key starts never overlaps it."""
    events.sort(key=lambda e: (e[0], e[1].type != 'note_on' or e[1].velocity != 0))
    track = MidiTrack([MetaMessage('track_name', name=name, time=0)])
    now = 0
    for tick, msg in events:
        track.append(msg.copy(time=tick - now))
        now = tick
    return track


def note(events, start, length, key, velocity, channel):
    events.append((start, Message('note_on', note=key, velocity=velocity, channel=channel)))
    # A note-on of velocity 0 ends every other note, so running status carries
    # the whole part.
    events.append((start + length,
                   Message('note_on', note=key, velocity=0, channel=channel)))


def main():
    tempo = [(0, MetaMessage('set_tempo', tempo=bpm2tempo(96)))]
    for step, bpm in enumerate([90, 84, 78, 72]):  # the last two bars slow down
        tempo.append(((BARS - 2) * BAR + step * TICKS * 2,
                      MetaMessage('set_tempo', tempo=bpm2tempo(bpm))))

    chords, bass, lead, drums = [], [], [], []
    for bar, chord in enumerate(CHORDS):
        start = bar * BAR
        for key in chord:
            note(chords, start, BAR if bar < BARS - 1 else 2 * BAR, key, 70, 0)
        for eighth in range(8):
            key = chord[0] - 12 + (12 if eighth in (3, 7) else 0)
            note(bass, start + eighth * TICKS // 2, TICKS // 2 - 40, key, 100 - 10 * (eighth % 2), 1)
        for beat in range(4):
            note(drums, start + beat * TICKS, TICKS // 4, 45 if beat % 2 == 0 else 50,
                 120 if beat == 0 else 90, 9)
    for bar, beat, beats, key in MELODY:
        note(lead, bar * BAR + int(beat * TICKS), int(beats * TICKS), key, 90, 2)

    song = MidiFile(type=1, ticks_per_beat=TICKS)
    song.tracks = [track_of('tempo', tempo), track_of('chords', chords),
                   track_of('bass', bass), track_of('melody', lead), track_of('drums', drums)]
    song.save(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).with_name('piece.mid'))


if __name__ == '__main__':
    main()

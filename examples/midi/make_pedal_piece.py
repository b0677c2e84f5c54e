#!/usr/bin/env python3
"""Writes pedal_piece.mid beside this script (or to the path given as its one
argument): eight bars at 96 beats per minute for two channels, written to be
heard in stereo.

  channel 1  broken chords struck short under the sustain pedal, pressed
             after each bar's first note and lifted just before the next
             bar, panned left, at volume 100
  channel 2  a melody panned right whose long notes bend up a whole tone
             and back (the bend range set to 2 semitones by RPN 0), an
             expression swell on each, and the mod wheel rising from bar 5

Rendered with

    subsynth render examples/midi/keys.toml --midi examples/midi/pedal_piece.mid \\
        --patch 2=examples/midi/bend_lead.toml -o pedal_piece.wav

Needs Python's mido (Debian package python3-mido).
"""
import sys
from pathlib import Path

from mido import Message, MetaMessage, MidiFile, MidiTrack, bpm2tempo

TICKS = 480                  # per quarter note
BAR = 4 * TICKS
CHORDS = [[45, 52, 57, 60, 64], [41, 48, 53, 57, 60], [43, 50, 55, 59, 62], [40, 47, 52, 56, 59]] * 2
# (key, start in eighths from the bar's start, length in eighths, bent)
MELODY = [[(76, 0, 3, False), (74, 3, 1, False), (72, 4, 4, True)],
          [(69, 0, 2, False), (72, 2, 2, False), (77, 4, 4, True)],
          [(74, 0, 3, False), (71, 3, 1, False), (67, 4, 4, True)],
          [(68, 0, 4, False), (71, 4, 4, True)]] * 2


def absolute(events):
    """(tick, message) pairs into a track of delta times."""
    track = MidiTrack()
    now = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        track.append(message.copy(time=tick - now))
        now = tick
    return track


def keys():
    events = [(0, Message("control_change", channel=0, control=7, value=100)),
              (0, Message("control_change", channel=0, control=10, value=24))]
    for bar, chord in enumerate(CHORDS):
        start = bar * BAR
        for i, key in enumerate(chord + chord[-2:0:-1][:3]):
            at = start + i * TICKS // 2
            events.append((at, Message("note_on", channel=0, note=key, velocity=70 + 6 * (i == 0))))
            events.append((at + TICKS // 4, Message("note_off", channel=0, note=key)))
        events.append((start + 30, Message("control_change", channel=0, control=64, value=127)))
        events.append((start + BAR - 20, Message("control_change", channel=0, control=64, value=0)))
    return events


def lead():
    events = [(0, Message("control_change", channel=1, control=10, value=104)),
              (0, Message("control_change", channel=1, control=101, value=0)),
              (0, Message("control_change", channel=1, control=100, value=0)),
              (0, Message("control_change", channel=1, control=6, value=2)),
              (0, Message("control_change", channel=1, control=38, value=0))]
    eighth = TICKS // 2
    for bar, notes in enumerate(MELODY):
        start = bar * BAR
        for key, at, length, bent in notes:
            on = start + at * eighth
            off = on + length * eighth - 10
            events.append((on, Message("control_change", channel=1, control=11, value=80)))
            events.append((on, Message("note_on", channel=1, note=key - 2 if bent else key,
                                       velocity=96)))
            if bent:
                # A whole tone up over a quarter note, then held, then back.
                for step in range(17):
                    events.append((on + step * TICKS // 16,
                                   Message("pitchwheel", channel=1, pitch=min(8191, step * 512))))
                for step in range(9):
                    events.append((off - 8 * 40 + step * 40,
                                   Message("pitchwheel", channel=1, pitch=8191 - step * 1024)))
                events.append((off + 5, Message("pitchwheel", channel=1, pitch=0)))
            for step in range(1, 9):
                events.append((on + step * eighth // 4,
                               Message("control_change", channel=1, control=11,
                                       value=80 + 5 * step)))
            events.append((off, Message("note_off", channel=1, note=key - 2 if bent else key)))
        if bar >= 4:
            events.append((start, Message("control_change", channel=1, control=1,
                                          value=32 * (bar - 3) - 1)))
    return events


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("pedal_piece.mid")
    song = MidiFile(type=1, ticks_per_beat=TICKS)
    tempo = MidiTrack([MetaMessage("set_tempo", tempo=bpm2tempo(96), time=0)])
    song.tracks.append(tempo)
    for part in (keys(), lead()):
        track = absolute(part)
        track.append(MetaMessage("end_of_track", time=len(CHORDS) * BAR + TICKS - sum(
            m.time for m in track)))
        song.tracks.append(track)
    song.save(out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a table of MIDI files with mido and, beside each, the notes and
channel events derived from mido's own reading of it: midi_peer_test compares
them with the kit's.

    midi_peer.py OUT_DIR [--seeds]

For every case NAME it writes OUT_DIR/NAME.mid and OUT_DIR/NAME.notes, one note
a line: start_tick end_tick start_seconds end_seconds key velocity channel
track, channels numbered 1..16, the seconds as repr() floats; the last line is
"end END_TICK END_SECONDS". Beside them OUT_DIR/NAME.events holds the control
changes, program changes and pitch bends, one a line in the order of mido's
merge of the tracks: kind tick seconds channel track number value, kind 0 for a
control change (number the controller), 1 a program change (number the
program, value 0), 2 a pitch bend (number 0, value mido's pitch); its last line
is "skipped N", the system common and real-time messages among the tracks.
With --seeds only the .mid files are written (the fuzz seeds of
fuzz/corpus/midi/), and with them files of system bytes mido cannot write
(undefined ones, real-time bytes inside a message, running status across
them), each built byte by byte.

The notes are paired within each track, first in first out for one key and
channel; a note still sounding ends where its track ends. Ticks become seconds
through mido.tick2second over the tempo map merged from every track (of two
tempo events at one tick the later track's wins); an SMPTE division counts
frames per second (29 for 30000/1001) times ticks per frame.
"""
import random
import sys
from fractions import Fraction
from pathlib import Path

import mido
from mido import Message, MetaMessage, MidiFile, MidiTrack


def smpte(frames, ticks_per_frame):
    """The header's division field for an SMPTE rate, as mido stores it (signed)."""
    value = ((256 - frames) << 8) | ticks_per_frame
    return value - 65536


def track_of(events):
    """A track from (absolute tick, message) pairs, in the order given."""
    track = MidiTrack()
    now = 0
    for tick, msg in events:
        track.append(msg.copy(time=tick - now))
        now = tick
    return track


def on(tick, key, velocity, channel):
    return (tick, Message('note_on', note=key, velocity=velocity, channel=channel - 1))


def off(tick, key, channel, zero_velocity=False):
    if zero_velocity:
        return (tick, Message('note_on', note=key, velocity=0, channel=channel - 1))
    return (tick, Message('note_off', note=key, velocity=64, channel=channel - 1))


def tempo(tick, microseconds):
    return (tick, MetaMessage('set_tempo', tempo=microseconds))


def case_format0_tempo_mid_note():
    """One track: tempo changes inside notes, running status, zero-velocity offs."""
    events = [tempo(0, 600000), on(0, 60, 100, 1), on(0, 64, 90, 1), on(0, 67, 80, 1),
              tempo(120, 400000), off(240, 60, 1, True), off(240, 64, 1, True),
              off(240, 67, 1, True), on(240, 72, 70, 3), tempo(300, 750000),
              off(480, 72, 3), (480, Message('control_change', control=7, value=90)),
              on(500, 48, 127, 16), off(700, 48, 16, True)]
    return MidiFile(type=0, ticks_per_beat=240, tracks=[track_of(events)])


def case_format1_tracks_and_channels():
    """A tempo track, tempo events in other tracks too, channel 10 among others."""
    conductor = track_of([(0, MetaMessage('track_name', name='tempo')), tempo(0, 500000),
                          tempo(384, 300000), tempo(1000, 900000)])
    bass = track_of([on(0, 36, 110, 2), off(500, 36, 2, True), on(500, 38, 100, 2),
                     tempo(700, 450000), off(1200, 38, 2)])
    hits = []
    for t in range(0, 1152, 96):
        key = 36 if t % 192 == 0 else 42
        hits += [on(t, key, 120, 10), off(t + 1, key, 10, True)]
    drums = track_of(hits)
    lead = track_of([(0, Message('program_change', program=81, channel=0)),
                     (0, Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01])),
                     on(96, 72, 64, 1), (100, Message('pitchwheel', pitch=1000, channel=0)),
                     off(900, 72, 1), on(900, 74, 50, 1),  # held to the end of its track
                     (1500, MetaMessage('end_of_track'))])
    return MidiFile(type=1, ticks_per_beat=192, tracks=[conductor, bass, drums, lead])


def case_overlaps_and_held_notes():
    """One key struck again while it sounds; notes held past their track's end."""
    first = track_of([on(0, 60, 10, 5), on(50, 60, 20, 5), off(80, 60, 5), on(90, 60, 30, 5),
                      off(120, 60, 5, True), off(200, 60, 5), off(210, 60, 5),
                      on(250, 61, 40, 5), (400, MetaMessage('end_of_track'))])
    second = track_of([on(10, 60, 50, 5), on(20, 62, 60, 6), off(30, 62, 6),
                       (900, MetaMessage('end_of_track'))])
    return MidiFile(type=1, ticks_per_beat=96, tracks=[first, second])


def case_smpte25_format1():
    """25 frames per second, 40 ticks per frame: tempo events change nothing."""
    one = track_of([tempo(0, 250000), on(0, 57, 80, 1), off(1000, 57, 1), on(1000, 59, 81, 1),
                    tempo(1200, 1000000), off(2500, 59, 1, True)])
    two = track_of([on(333, 64, 82, 2), off(777, 64, 2), on(777, 65, 83, 9)])
    return MidiFile(type=1, ticks_per_beat=smpte(25, 40), tracks=[one, two])


def case_smpte29_format0():
    """The drop-frame rate, 30000/1001 frames per second, 80 ticks per frame."""
    events = [on(0, 69, 100, 1), on(100, 76, 100, 2), off(2397, 69, 1), off(2400, 76, 2, True),
              on(2400, 81, 90, 11), off(4800, 81, 11)]
    return MidiFile(type=0, ticks_per_beat=smpte(29, 80), tracks=[track_of(events)])


def case_smpte24():
    """24 frames per second, 10 ticks per frame."""
    events = [on(0, 50, 1, 1), off(240, 50, 1), on(240, 52, 2, 1), off(300, 52, 1, True)]
    return MidiFile(type=0, ticks_per_beat=smpte(24, 10), tracks=[track_of(events)])


def case_smpte30():
    """30 frames per second, 4 ticks per frame."""
    events = [on(0, 50, 1, 1), off(120, 50, 1), on(7, 53, 3, 4), off(119, 53, 4)]
    events.sort(key=lambda e: e[0])
    return MidiFile(type=0, ticks_per_beat=smpte(30, 4), tracks=[track_of(events)])


def control(tick, number, value, channel):
    return (tick, Message('control_change', control=number, value=value, channel=channel - 1))


def case_controllers_bends_and_programs():
    """Every controller a player acts on, bends across the range, programs,
    registered parameters, over two tracks and tempo changes inside them."""
    piano = [tempo(0, 520000), (0, Message('program_change', program=0, channel=0)),
             control(0, 7, 100, 1), control(0, 11, 127, 1), control(0, 10, 20, 1),
             control(0, 101, 0, 1), control(0, 100, 0, 1), control(0, 6, 12, 1),
             control(0, 38, 50, 1), control(0, 101, 127, 1), control(0, 100, 127, 1),
             on(0, 60, 90, 1), control(10, 64, 127, 1), off(200, 60, 1),
             control(200, 64, 127, 1), control(210, 64, 0, 1), tempo(300, 350000),
             control(320, 1, 64, 1), control(330, 1, 90, 1), control(340, 1, 127, 1),
             control(400, 121, 0, 1), control(400, 123, 0, 1), control(400, 120, 0, 1),
             (500, Message('program_change', program=40, channel=0)),
             (500, Message('program_change', program=127, channel=0))]
    bends = [(t, Message('pitchwheel', pitch=p, channel=2))
             for t, p in [(0, 0), (50, -8192), (60, 8191), (70, -1), (80, 1), (90, 4096)]]
    lead = [control(0, 101, 0, 3), control(0, 100, 0, 3), control(0, 6, 24, 3),
            on(0, 72, 100, 3), *bends, tempo(75, 800000), off(100, 72, 3),
            control(110, 91, 40, 3), control(110, 93, 10, 3),
            (120, Message('aftertouch', value=30, channel=2)),
            (120, Message('polytouch', note=72, value=20, channel=2)),
            control(130, 7, 0, 16), (140, MetaMessage('end_of_track'))]
    lead.sort(key=lambda e: e[0])  # stable: events of one tick keep their order
    return MidiFile(type=1, ticks_per_beat=96, tracks=[track_of(piano), track_of(lead)])


def vlq(value):
    """A variable-length quantity: 7 bits a byte, most significant first."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def written_by_hand(division, tracks):
    """The image of a format 1 file whose tracks hold (tick, message) pairs,
    every message with its status byte: mido reads system real-time messages
    from a file but refuses to write them."""
    out = b'MThd' + (6).to_bytes(4, 'big') + bytes([0, 1, 0, len(tracks)]) + \
        division.to_bytes(2, 'big')
    for events in tracks:
        body, now = b'', 0
        for tick, msg in events + [(events[-1][0], MetaMessage('end_of_track'))]:
            body += vlq(tick - now) + bytes(msg.bytes())
            now = tick
        out += b'MTrk' + len(body).to_bytes(4, 'big') + body
    return out


def case_stray_system_messages():
    """System common and real-time messages among notes and controllers, as
    a recording program may leave them."""
    def system(tick, kind, **fields):
        return (tick, Message(kind, **fields))
    first = [system(0, 'start'), control(0, 7, 90, 2), system(0, 'clock'), on(0, 48, 80, 2),
             system(12, 'clock'), system(24, 'clock'), control(24, 10, 64, 2),
             system(30, 'quarter_frame', frame_type=3, frame_value=5),
             system(40, 'songpos', pos=300), system(48, 'song_select', song=4),
             system(48, 'tune_request'), (50, Message('pitchwheel', pitch=-300, channel=1)),
             system(60, 'active_sensing'), system(70, 'stop'), off(96, 48, 2),
             system(96, 'continue'), control(100, 64, 100, 2)]
    second = [tempo(0, 400000), system(5, 'clock'), control(5, 11, 60, 9),
              tempo(50, 700000), system(90, 'active_sensing'), control(90, 11, 70, 9)]
    return written_by_hand(48, [first, second])


def case_random_piece():
    """A seeded piece: four tracks, eight channels, tempo changes anywhere."""
    rng = random.Random(15)
    tracks = []
    for index in range(4):
        events = []
        for _ in range(150):
            start = rng.randrange(0, 20000)
            length = rng.randrange(0, 2000)
            key = rng.randrange(30, 100)
            channel = rng.choice([1, 2, 3, 4, 10, 11, 15, 16])
            events.append(on(start, key, rng.randrange(1, 128), channel))
            events.append(off(start + length, key, channel, rng.random() < 0.5))
        for _ in range(12):
            events.append(tempo(rng.randrange(0, 22000), rng.randrange(200000, 1200000)))
        events.sort(key=lambda e: e[0])  # stable: a note-on stays before its own note-off
        tracks.append(track_of(events))
    return MidiFile(type=1, ticks_per_beat=480, tracks=tracks)


CASES = {name[len('case_'):]: make for name, make in globals().items()
         if name.startswith('case_')}


def raw_file(*tracks):
    """A format 1 file at 96 ticks per quarter note from the bytes of its tracks."""
    out = b'MThd' + (6).to_bytes(4, 'big') + bytes([0, 1, 0, len(tracks), 0, 96])
    for events in tracks:
        body = bytes(events) + bytes([0x00, 0xFF, 0x2F, 0x00])
        out += b'MTrk' + len(body).to_bytes(4, 'big') + body
    return out


# Seeds of system bytes that only the kit reads: undefined F4, F5, F9 and FD,
# real-time bytes (FF a system reset there) inside channel and system common
# messages, and running status across real-time bytes.
RAW_SEEDS = {
    'undefined_system_bytes': raw_file(
        [0x00, 0xF4, 0x00, 0xB0, 7, 100, 0x00, 0xF5, 0x00, 0xF9, 0x10, 0x90, 60, 64,
         0x00, 0xFD, 0x10, 0x80, 60, 0]),
    'real_time_inside_messages': raw_file(
        [0x00, 0xB0, 0xF8, 64, 0xFF, 127, 0x00, 0xE0, 0x00, 0xFE, 0x40, 0x00, 0xC0, 0xFA, 3,
         0x00, 0xF2, 0xF8, 0x01, 0x02, 0x00, 0xF1, 0xFC, 0x33],
        [0x00, 0x91, 62, 0xF8, 70, 0x20, 0xFB, 0x00, 62, 0]),
    'running_status_across_real_time': raw_file(
        [0x00, 0xB2, 101, 0, 0x00, 0xF8, 0x00, 100, 0, 0x00, 0xFE, 0x00, 6, 2, 0x00, 0xF8,
         0x00, 38, 0, 0x10, 0xE2, 0x00, 0x60, 0x00, 0xFC, 0x10, 0x7F, 0x7F]),
}


def seconds_of(midi, tempos):
    """Ticks to seconds for this file: the tempo map, or the SMPTE rate."""
    division = midi.ticks_per_beat
    if division < 0:
        frames = 256 - ((division + 65536) >> 8)
        ticks_per_frame = (division + 65536) & 0xFF
        rate = Fraction(30000, 1001) if frames == 29 else Fraction(frames)
        return lambda tick: float(Fraction(tick) / (rate * ticks_per_frame))
    segments = [(0, 0.0, 500000)]
    for tick, microseconds in sorted(tempos, key=lambda t: t[0]):
        start_tick, start, current = segments[-1]
        segments.append((tick, start + mido.tick2second(tick - start_tick, division, current),
                         microseconds))

    def seconds(tick):
        start_tick, start, current = [s for s in segments if s[0] <= tick][-1]
        return start + mido.tick2second(tick - start_tick, division, current)
    return seconds


def derive_events(midi):
    """The channel events of a file as mido reads it back, merged by tick in
    track order, and the count of its system common and real-time messages."""
    kinds = {'control_change': 0, 'program_change': 1, 'pitchwheel': 2}
    system = {'quarter_frame', 'songpos', 'song_select', 'tune_request', 'clock', 'start',
              'continue', 'stop', 'active_sensing', 'reset'}
    events, tempos, skipped = [], [], 0
    for index, track in enumerate(midi.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == 'set_tempo':
                tempos.append((tick, msg.tempo))
            elif msg.type in system:
                skipped += 1
            elif msg.type == 'control_change':
                events.append((tick, 0, msg.channel + 1, index, msg.control, msg.value))
            elif msg.type == 'program_change':
                events.append((tick, 1, msg.channel + 1, index, msg.program, 0))
            elif msg.type == 'pitchwheel':
                events.append((tick, 2, msg.channel + 1, index, 0, msg.pitch))
    events.sort(key=lambda e: e[0])  # stable: tracks, then file order
    seconds = seconds_of(midi, tempos)
    return [(e[1], e[0], seconds(e[0]), *e[2:]) for e in events], skipped


def derive_notes(midi):
    """The notes of a file as mido reads it back, ordered as the kit orders them."""
    notes, tempos, end_tick = [], [], 0
    for index, track in enumerate(midi.tracks):
        tick, sounding = 0, {}
        for msg in track:
            tick += msg.time
            if msg.type == 'set_tempo':
                tempos.append((tick, msg.tempo))
            elif msg.type == 'note_on' and msg.velocity > 0:
                note = [tick, None, msg.note, msg.velocity, msg.channel + 1, index]
                sounding.setdefault((msg.channel, msg.note), []).append(note)
                notes.append(note)
            elif msg.type in ('note_on', 'note_off'):
                waiting = sounding.get((msg.channel, msg.note))
                if waiting:
                    waiting.pop(0)[1] = tick
        for waiting in sounding.values():
            for note in waiting:
                note[1] = tick
        end_tick = max(end_tick, tick)
    notes.sort(key=lambda n: n[0])  # stable: tracks, then note-on order
    seconds = seconds_of(midi, tempos)
    return [(n[0], n[1], seconds(n[0]), seconds(n[1]), *n[2:]) for n in notes], \
        (end_tick, seconds(end_tick))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    seeds = '--seeds' in sys.argv
    for name, make in CASES.items():
        made = make()
        if isinstance(made, bytes):
            (out / f'{name}.mid').write_bytes(made)
        else:
            made.save(out / f'{name}.mid')
        if seeds:
            continue
        midi = MidiFile(out / f'{name}.mid')
        notes, (end_tick, end) = derive_notes(midi)
        with open(out / f'{name}.notes', 'w') as listing:
            for n in notes:
                listing.write(f'{n[0]} {n[1]} {n[2]!r} {n[3]!r} {n[4]} {n[5]} {n[6]} {n[7]}\n')
            listing.write(f'end {end_tick} {end!r}\n')
        events, skipped = derive_events(midi)
        with open(out / f'{name}.events', 'w') as listing:
            for e in events:
                listing.write(f'{e[0]} {e[1]} {e[2]!r} {e[3]} {e[4]} {e[5]} {e[6]}\n')
            listing.write(f'skipped {skipped}\n')
    if seeds:
        for name, image in RAW_SEEDS.items():
            (out / f'{name}.mid').write_bytes(image)


if __name__ == '__main__':
    main()

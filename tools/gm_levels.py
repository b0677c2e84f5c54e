#!/usr/bin/python3
"""Measures the General MIDI set of sounds/gm/ and writes its table, docs/gm.md.

Every program plays one note through `subsynth render PATCH --midi`: its key
from sounds/gm/programs.toml, velocity 100, held one second. Its level is the
loudest RMS over 400 ms within that second (in steps of 10 ms), in dB of full
scale: a momentary level, which gives a plucked note decaying within the
second the level of its attack, where its peak lies, and a slow swell the
level it reaches. Its pitch, for the pitched programs, is the power-weighted
mean frequency of the spectrum of 0.05 s to 1 s (a Hann window) within 3 % of
the key's frequency, in cents from the key: the partial there, or the centre
of a detuned unison. Every drum key of sounds/gm/drums/kit.toml plays its
patch at the patch's own frequency (the MIDI key of that frequency), velocity
100; its level is the loudest RMS over 50 ms (in steps of 5 ms), in dB of
full scale. A stereo render (a patch whose LFO pans) counts both channels:
sqrt((L^2 + R^2) / 2), the level of the mono voice it places.

Every program lies within BAND dB of PROGRAM_LEVEL, every drum within BAND dB
of its class's level (CLASS_LEVELS). Last, a dense passage (ten notes of five
programs, a kick, a snare and a crash at once, every channel at the default
volume of controller 7, 100) is rendered to show its peak below full scale.

    tools/gm_levels.py                  measure, print the table, write docs/gm.md
    tools/gm_levels.py --fit            first scale each file's gains to its level
    tools/gm_levels.py --check          exit 1 when a sound lies outside its band
    tools/gm_levels.py --peer FILE.sf2  print where fluidsynth with that SoundFont puts
                                        the drum classes against its programs, measured
                                        the same way (Debian's fluidsynth, fluid-soundfont-gm)

Needs numpy, scipy and soundfile (Debian's python3-numpy, python3-scipy,
python3-soundfile) and the command built by the test preset
(build/test/programs/subsynth, or --subsynth PATH).
"""

import argparse
import concurrent.futures
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import tomllib

import numpy as np
import scipy.signal
import soundfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SET = os.path.join(ROOT, "sounds", "gm")

PROGRAM_LEVEL = -23.0  # dBFS, the loudest 400 ms RMS of the one-second note
CLASS_LEVELS = {"drum": -21.0, "metal": -31.0, "hand": -22.0}  # dBFS, the loudest 50 ms RMS
PROGRAM_WINDOW = 17640  # 400 ms at 44100 Hz
DRUM_WINDOW = 2205  # 50 ms
BAND = 3.0  # dB either side
FIT_BAND = 0.25  # --fit leaves a sound alone within this many dB of its level
VELOCITY = 100
RATE = 44100

FAMILIES = ["pianos", "chromatic percussion", "organs", "guitars", "basses", "strings",
            "ensembles", "brass", "reeds", "pipes", "synth leads", "synth pads", "synth effects",
            "ethnic", "percussive", "sound effects"]
CLASS_WORDS = {"drum": "kicks, snares, claps, sticks and toms",
               "metal": "hi-hats and cymbals",
               "hand": "hand percussion, bells, whistles, scrapers"}
NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def note_name(key):
    return "%s%d" % (NOTE_NAMES[key % 12], key // 12 - 1)


def key_hz(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


# ------------------------------------------------------------------ MIDI files

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi_file(events, division=480):
    """A format-0 file of (tick, bytes) events at 120 quarter notes a minute."""
    track = b""
    last = 0
    for tick, data in sorted(events, key=lambda e: e[0]):
        track += vlq(tick - last) + bytes(data)
        last = tick
    track += vlq(0) + b"\xff\x2f\x00"
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" +
            struct.pack(">I", len(track)) + track)


SECOND = 960  # ticks in a second at 480 per quarter note and 500000 us per quarter note


def one_note(key, velocity=VELOCITY, channel=0):
    return midi_file([(0, [0x90 | channel, key, velocity]), (SECOND, [0x80 | channel, key, 0])])


# ------------------------------------------------------------------ rendering

class Renderer:
    def __init__(self, command, work):
        self.command = command
        self.work = work
        self.count = 0
        self.lock = threading.Lock()

    def song(self, main, midi_bytes, extra=()):
        """Renders one song, from any thread, into files of its own."""
        with self.lock:
            self.count += 1
            stem = os.path.join(self.work, "r%d" % self.count)
        with open(stem + ".mid", "wb") as f:
            f.write(midi_bytes)
        args = [self.command, "render", main, "--midi", stem + ".mid", "-o", stem + ".wav",
                "--encoding", "float64", "--threads", "1", "-q"] + list(extra)
        run = subprocess.run(args, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("gm_levels: %s failed: %s" % (" ".join(args), run.stderr.strip()))
        data, rate = soundfile.read(stem + ".wav", dtype="float64", always_2d=True)
        os.remove(stem + ".mid")
        os.remove(stem + ".wav")
        if rate != RATE:
            sys.exit("gm_levels: %s renders at %d Hz, not %d" % (main, rate, RATE))
        return data


def power(data):
    """The mono level's square per sample: (L^2 + R^2) / 2 in stereo."""
    return np.mean(data * data, axis=1)


def db(x):
    return 10.0 * math.log10(x) if x > 0 else -math.inf


def note_level(data):
    """The loudest RMS over 400 ms of the one-second note, in steps of 10 ms."""
    return peak_window_level(data[:RATE], window=PROGRAM_WINDOW, hop=RATE // 100)


def peak_window_level(data, window=None, hop=RATE // 200):
    """The loudest RMS over `window` samples (50 ms unless given), in dBFS."""
    window = window or DRUM_WINDOW
    p = power(data)
    if len(p) < window:
        p = np.concatenate([p, np.zeros(window - len(p))])
    sums = np.convolve(p, np.ones(window), mode="valid")[::hop]
    return db(float(np.max(sums) / window))


def pitch_cents(data, key):
    """The pitch of the partial at the key: the power-weighted mean frequency
    of the spectrum within 3 % of the key's frequency (the centre of a
    detuned unison as of a single wave), in cents from the key; and the
    strongest bin of that band in dB below the spectrum's strongest."""
    x = np.mean(data, axis=1)[RATE // 20:RATE]
    x = x * scipy.signal.windows.hann(len(x), sym=False)
    size = 1 << 19
    spectrum = np.abs(np.fft.rfft(x, size)) ** 2
    f0 = key_hz(key)
    lo = int(math.ceil(f0 * 0.97 * size / RATE))
    hi = int(f0 * 1.03 * size / RATE) + 1
    band = spectrum[lo:hi]
    hz = float(np.sum(band * np.arange(lo, hi)) / np.sum(band)) * RATE / size
    height = 10 * math.log10(np.max(band) / np.max(spectrum))
    return 1200 * math.log2(hz / f0), height


# ------------------------------------------------------------------ the set

def read_toml(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


def description(path):
    with open(path) as f:
        first = f.readline().strip()
    text = first.lstrip("#").strip()
    return text.split(": ", 1)[1] if ": " in text else text


def first_frequency(path):
    patch = read_toml(path)
    frequency = patch["voice"][0]["oscillator"]
    frequency = frequency[0] if isinstance(frequency, list) else frequency
    f = frequency["frequency"]
    return f["base"] if isinstance(f, dict) else f


def home_key(path):
    """The MIDI key whose frequency the patch's first oscillator plays."""
    f = first_frequency(path)
    key = round(69 + 12 * math.log2(f / 440.0))
    if abs(key_hz(key) - f) > 1e-9 * f:
        sys.exit("gm_levels: %s plays %r Hz, the pitch of no MIDI key" % (path, f))
    return key


def programs():
    table = read_toml(os.path.join(SET, "programs.toml"))["programs"]
    rows = []
    for n in range(128):
        row = table[str(n)]
        path = os.path.join(SET, row["file"])
        rows.append(dict(number=n, path=path, file=row["file"], key=row["key"],
                         pitched=row.get("pitched", True), family=FAMILIES[n // 8],
                         name=os.path.basename(path)[4:-5].replace("_", " ")))
    return rows


def drums():
    table = read_toml(os.path.join(SET, "drums", "kit.toml"))["keys"]
    rows = []
    for k in range(35, 82):
        row = table[str(k)]
        path = os.path.join(SET, "drums", row["file"])
        rows.append(dict(key=k, path=path, file=row["file"], group=row["group"],
                         fixed=row["fixed"], cls=row["class"], home=home_key(path)))
    return rows


def program_name(path):
    with open(path) as f:
        first = f.readline().strip()
    return first.lstrip("#").strip().split(": ", 1)[0][4:]


def measure_program(renderer, row):
    data = renderer.song(row["path"], one_note(row["key"]))
    row["level"] = note_level(data)
    row["target"] = PROGRAM_LEVEL
    if row["pitched"]:
        row["cents"], row["height"] = pitch_cents(data, row["key"])
    return row


def range_keys(key):
    """The key and the keys one and two octaves either side of it, within the
    piano's A0 to C8."""
    return [k for k in range(key - 24, key + 25, 12) if 21 <= k <= 108]


def measure_range(renderer, row):
    """The spread in dB of the program's level over range_keys()."""
    levels = [note_level(renderer.song(row["path"], one_note(k))) for k in range_keys(row["key"])]
    row["spread"] = max(levels) - min(levels)
    return row


def measure_drum(renderer, row):
    data = renderer.song(row["path"], one_note(row["home"]))
    row["level"] = peak_window_level(data)
    row["target"] = CLASS_LEVELS[row["cls"]]
    return row


def scale_gains(path, factor):
    with open(path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        m = re.fullmatch(r"gain = (\S+)", line)
        if m:
            value = float(m.group(1)) * factor
            text = "%.4g" % value
            if "." not in text and "e" not in text:
                text += ".0"
            lines[i] = "gain = " + text
    with open(path, "w") as f:
        f.write("\n".join(lines))


def measure_all(renderer, jobs):
    rows_p, rows_d = programs(), drums()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        fp = [pool.submit(measure_program, renderer, r) for r in rows_p]
        fd = [pool.submit(measure_drum, renderer, r) for r in rows_d]
        return [f.result() for f in fp], [f.result() for f in fd]


def dense_passage(renderer):
    """Ten notes of five programs with a kick, a snare and a crash, every
    channel at controller 7 = 100, velocity 100 and 127: the peaks in dBFS."""
    parts = [(0, 0, [48, 60]), (1, 48, [55, 64]), (2, 61, [60, 67]), (3, 16, [64, 72]),
             (4, 89, [67, 76])]
    kit = {k["key"]: k for k in drums()}
    hits = [(9, kit[36]), (10, kit[38]), (11, kit[49])]
    extra = []
    for _, program, _ in parts:
        extra += ["--program", "%d=%s" % (program, programs()[program]["path"])]
    for channel, row in hits:
        extra += ["--patch", "%d=%s" % (channel + 1, row["path"])]
    peaks = {}
    for velocity in (100, 127):
        events = []
        for channel in list(range(5)) + [9, 10, 11]:
            events.append((0, [0xB0 | channel, 7, 100]))
        for channel, program, keys in parts:
            events.append((0, [0xC0 | channel, program]))
            for key in keys:
                events.append((1, [0x90 | channel, key, velocity]))
                events.append((1 + SECOND, [0x80 | channel, key, 0]))
        for channel, row in hits:
            events.append((1, [0x90 | channel, row["home"], velocity]))
            events.append((1 + SECOND // 8, [0x80 | channel, row["home"], 0]))
        data = renderer.song(programs()[0]["path"], midi_file(events), extra)
        peaks[velocity] = 20 * math.log10(float(np.max(np.abs(data))))
    return peaks


def peer_offsets(soundfont, work, jobs):
    """fluidsynth's levels for the same notes (gain 1, no reverb or chorus,
    channel volume 127): each drum class's median less the programs' median."""
    def render(name, events):
        stem = os.path.join(work, name)
        with open(stem + ".mid", "wb") as f:
            f.write(midi_file(events))
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "1.0", "-R", "0", "-C", "0", "-r", str(RATE),
                        "-F", stem + ".wav", soundfont, stem + ".mid"], check=True, capture_output=True)
        data, _ = soundfile.read(stem + ".wav", dtype="float64", always_2d=True)
        return data

    def program(row):
        n, key = row["number"], row["key"]
        return note_level(render("p%d" % n, [(0, [0xC0, n]), (0, [0xB0, 7, 127]),
                                             (1, [0x90, key, VELOCITY]), (1 + SECOND, [0x80, key, 0])])[1:])

    def drum(row):
        k = row["key"]
        return row["cls"], peak_window_level(render("d%d" % k, [(0, [0xB9, 7, 127]), (1, [0x99, k, VELOCITY]),
                                                               (1 + SECOND // 8, [0x89, k, 0])]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        levels = list(pool.map(program, programs()))
        hits = list(pool.map(drum, drums()))
    median = float(np.median(levels))
    return median, {cls: float(np.median([l for c, l in hits if c == cls])) - median for cls in CLASS_LEVELS}


# ------------------------------------------------------------------ the table

def markdown(rows_p, rows_d, peaks):
    spread_p = [r["level"] for r in rows_p]
    off_d = [r["level"] - r["target"] for r in rows_d]
    pitched = [r for r in rows_p if r["pitched"]]
    worst = max(abs(r["cents"]) for r in pitched)
    notes = {}
    for r in rows_p:
        notes.setdefault(r["family"], {}).setdefault(r["key"], []).append(r["number"])
    out = []
    w = out.append
    w("# The General MIDI set")
    w("")
    w("`sounds/gm/` holds a subtractive sound for each of the 128 General MIDI programs and")
    w("for each key of the percussion map, 35 to 81, as patch files (docs/patches.md):")
    w("`programs/NNN_name.toml` by program as files send it (0 to 127), `drums/NNN_name.toml`")
    w("by key. `programs.toml` names each program's file and the key it is measured at;")
    w("`drums/kit.toml` names each drum key's file, its exclusive group, whether it keeps its")
    w("own pitch and its level class. This table is written by `tools/gm_levels.py`, which")
    w("renders every sound through `subsynth render PATCH --midi` and measures it; the test")
    w("`gm_set_test` (tests/synth/) holds the set to the same bands.")
    w("")
    w("## How the levels are measured")
    w("")
    w("- A program plays one note at its key, velocity 100, held one second; its level is the")
    w("  loudest RMS over 400 ms within that second (in steps of 10 ms), in dB of full scale")
    w("  (dBFS): a momentary level, which gives a plucked note the level of its attack, where")
    w("  its peak lies, and a slow swell the level it reaches (the RMS over the whole second")
    w("  would set a note that dies within it far louder). Every program lies within %g dB of" % BAND)
    w("  %g dBFS. Its pitch is the power-weighted mean frequency of the spectrum of 0.05 s to" % PROGRAM_LEVEL)
    w("  1 s within 3 % of the key's frequency (the partial there, or the centre of a detuned")
    w("  unison), in cents from the key; the sounds marked unpitched have no pitch at their key.")
    w("- A drum plays its patch at the patch's own frequency, velocity 100; its level is the")
    w("  loudest RMS over 50 ms, in dBFS, within %g dB of its class:" % BAND)
    for i, (cls, level) in enumerate(CLASS_LEVELS.items()):
        end = "." if i == len(CLASS_LEVELS) - 1 else ";"
        w("  `%s` (%s) at %g dBFS%s" % (cls, CLASS_WORDS[cls], level, end))
    w("- The classes lie %s dB from the programs' level, within a dB of where" % ", ".join(
        "%+g" % (level - PROGRAM_LEVEL) for level in CLASS_LEVELS.values()))
    w("  fluidsynth with FluidR3_GM puts them, measured the same way (one note each at velocity")
    w("  100, gain 1, no reverb or chorus; `tools/gm_levels.py --peer FluidR3_GM.sf2`): its")
    w("  drums 1.4 dB above its programs' median, its hi-hats and cymbals 7.9 dB below, its hand")
    w("  percussion 0.6 dB above.")
    w("- A stereo render (a patch whose LFO pans) counts as sqrt((L^2 + R^2) / 2), the level of")
    w("  the mono voice it places.")
    w("")
    w("The notes measured, by family (a program's note is the key of `programs.toml`):")
    w("")
    w("| family | programs | note (MIDI key): programs |")
    w("|---|---|---|")
    for i, fam in enumerate(FAMILIES):
        keys = notes[fam]
        text = "; ".join("%s (%d): %s" % (note_name(k), k, ", ".join(str(n) for n in v))
                         for k, v in sorted(keys.items()))
        w("| %s | %d to %d | %s |" % (fam, 8 * i, 8 * i + 7, text))
    w("")
    w("Reached: the programs lie from %.1f to %.1f dBFS (%.1f dB of spread); the drums from"
      % (min(spread_p), max(spread_p), max(spread_p) - min(spread_p)))
    w("%+.1f to %+.1f dB of their classes' levels; every pitched program's partial lies within"
      % (min(off_d), max(off_d)))
    w("%.2f cents of its key. Over the note and two octaves either side, a program's level moves"
      % worst)
    spreads = sorted(r["spread"] for r in rows_p)
    w("by %.1f dB at most and %.1f dB at the median." % (spreads[-1], spreads[len(spreads) // 2]))
    w("")
    w("Headroom: ten notes of five programs (piano, strings, brass section, organ and warm pad,")
    w("two notes each) struck at once with a kick, a snare and a crash, every channel at")
    w("controller 7 = 100 (the General MIDI default), peak at %.1f dBFS at velocity 100 and" % peaks[100])
    w("%.1f dBFS at velocity 127." % peaks[127])
    w("")
    w("## How the programs play")
    w("")
    w("A program's `[play]` table says how a song plays its notes (docs/patches.md); the")
    w("programs that say more than \"every note a voice of its own\":")
    w("")
    w("| program | name | play |")
    w("|---|---|---|")
    for r in rows_p:
        play = read_toml(r["path"]).get("play", {})
        words = []
        if play.get("mode", "poly") != "poly":
            words.append("%s, glide %g s" % (play["mode"], play.get("glide", 0)))
        if play.get("voices"):
            words.append("at most %d voices" % play["voices"])
        if "velocity_curve" in play:
            words.append("velocity curve %g" % play["velocity_curve"])
        if words:
            w("| %d | %s | %s |" % (r["number"], program_name(r["path"]), "; ".join(words)))
    w("")
    w("## Programs")
    w("")
    w("The spread is that of the level over the note and the notes one and two octaves either")
    w("side of it (within A0 to C8), the same measure at each: how far the level moves across")
    w("the keyboard, which the level band does not hold.")
    w("")
    w("| program | name | family | note | level (dBFS) | spread (dB) | pitch (cents) | how it is made |")
    w("|---|---|---|---|---|---|---|---|")
    for r in rows_p:
        pitch = "%+.2f" % r["cents"] if r["pitched"] else "unpitched"
        w("| %d | %s | %s | %s | %.1f | %.1f | %s | %s |" % (
            r["number"], program_name(r["path"]), r["family"], note_name(r["key"]), r["level"],
            r["spread"], pitch, description(r["path"])))
    w("")
    w("## The drum kit")
    w("")
    w("Every key keeps its own pitch (`fixed = true`): a drum plays its patch's frequency")
    w("whatever key strikes it. A note of an exclusive group cuts the group's sounding notes.")
    w("Every envelope of a drum falls to 0 with its release equal to its decay, so a drum")
    w("sounds the same for any note longer than its attack (at most 4 ms): its note-off may be")
    w("ignored.")
    w("")
    groups = {}
    for r in rows_d:
        if r["group"]:
            groups.setdefault(r["group"], []).append(r)
    w("| group | keys |")
    w("|---|---|")
    for g, members in sorted(groups.items()):
        w("| %d | %s |" % (g, ", ".join("%d %s" % (m["key"], program_name(m["path"])) for m in members)))
    w("")
    w("| key | name | class | group | plays at | level (dBFS) | how it is made |")
    w("|---|---|---|---|---|---|---|")
    for r in rows_d:
        w("| %d | %s | %s | %s | %.1f Hz | %.1f | %s |" % (
            r["key"], program_name(r["path"]), r["cls"], r["group"] or "", key_hz(r["home"]),
            r["level"], description(r["path"])))
    w("")
    return "\n".join(out)


def print_table(rows_p, rows_d):
    for r in rows_p:
        pitch = "%+7.2f c %6.1f dB" % (r["cents"], r["height"]) if r["pitched"] else "unpitched"
        flag = "" if abs(r["level"] - r["target"]) <= BAND else "  OUT OF BAND"
        print("%3d %-32s %-4s %6.1f dBFS  %s%s" % (r["number"], program_name(r["path"]),
                                                   note_name(r["key"]), r["level"], pitch, flag))
    for r in rows_d:
        flag = "" if abs(r["level"] - r["target"]) <= BAND else "  OUT OF BAND"
        print("%3d %-32s %-5s %6.1f dBFS (%+.1f)%s" % (r["key"], program_name(r["path"]), r["cls"],
                                                      r["level"], r["level"] - r["target"], flag))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--subsynth", default=os.path.join(ROOT, "build", "test", "programs", "subsynth"))
    parser.add_argument("--fit", action="store_true", help="scale each file's gains to its level first")
    parser.add_argument("--check", action="store_true", help="exit 1 when a sound lies outside its band")
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs", "gm.md"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--peer", metavar="SF2", help="print fluidsynth's class offsets with this SoundFont")
    args = parser.parse_args()
    if args.peer:
        with tempfile.TemporaryDirectory(prefix="gm_levels") as work:
            median, offsets = peer_offsets(args.peer, work, args.jobs)
        print("fluidsynth with %s: programs' median %.1f dBFS" % (args.peer, median))
        for cls, offset in offsets.items():
            print("  %-5s %+.1f dB (this set: %+g dB)" % (cls, offset, CLASS_LEVELS[cls] - PROGRAM_LEVEL))
        return
    with tempfile.TemporaryDirectory(prefix="gm_levels") as work:
        renderer = Renderer(args.subsynth, work)
        rows_p, rows_d = measure_all(renderer, args.jobs)
        if args.fit:
            for r in rows_p + rows_d:
                if abs(r["level"] - r["target"]) > FIT_BAND:
                    scale_gains(r["path"], 10 ** ((r["target"] - r["level"]) / 20))
            rows_p, rows_d = measure_all(renderer, args.jobs)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for f in [pool.submit(measure_range, renderer, r) for r in rows_p]:
                f.result()
        peaks = dense_passage(renderer)
    print_table(rows_p, rows_d)
    print("dense passage at controller 7 = 100: peak %.1f dBFS at velocity 100, %.1f at 127"
          % (peaks[100], peaks[127]))
    with open(args.docs, "w") as f:
        f.write(markdown(rows_p, rows_d, peaks))
    out = [r for r in rows_p + rows_d if abs(r["level"] - r["target"]) > BAND]
    if args.check and (out or peaks[127] >= 0.0):
        sys.exit("gm_levels: %d sounds outside their bands, or the passage clips" % len(out))


if __name__ == "__main__":
    main()

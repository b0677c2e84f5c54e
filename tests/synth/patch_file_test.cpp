// Patch files: every kind of fault as one line with its place, and patches
// printed and read back.
#include "synth/toml/patch_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "synth/engine.hpp"
#include "synth/presets.hpp"
#include "tests/support/temp_dir.hpp"

namespace subsynth {
namespace {

using namespace std::string_view_literals;

// A patch that reads; each fault below is one edit of it.
const std::string base = R"(sample_rate = 44100
duration = 4.0

[[voice]]
gain = 0.1

[voice.oscillator]
wave = "naive_sawtooth"
frequency = 440.0

[voice.filter]
design = "lowpass"
frequency = 4000.0
q = 0.7

[voice.envelope]
attack = 1.0
release = 1.0
gate = 3.0
)";

// One row of the table of faults: an edit of the good patch and the complete line that the edited
// patch must give.
struct Fault {
    const char* name;
    // Has to match the text of the patch exactly, spaces and line ends included. The first match
    // is the one edited.
    const char* from;     // text of `base` replaced (empty: the whole of it)
    // A view with a length, not a C string, because some of the edits hold NUL bytes, at which a C
    // string would end.
    std::string_view to;  // by this
    // Compared whole, so a change of wording, place or number format in the reader has to be made
    // here too.
    const char* error;
    // GoogleTest prints the row by its name; without this it would dump the bytes of the struct.
    friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

const Fault faults[] = {
    {"UnknownKey", "sample_rate", "sampel_rate",
     "bass.toml:1:1: sampel_rate is not a known key (expected one of sample_rate, duration, fade, "
     "tuning, voice, play)"},
    {"UnknownTable", "[voice.filter]", "[voice.filters]",
     "bass.toml:11:8: voice[1].filters is not a known key (expected one of oscillator, filter, "
     "envelope, gain, noise, lfo)"},
    {"WrongType", "duration = 4.0", "duration = \"4 s\"",
     "bass.toml:2:12: duration must be seconds (a number) or { samples = <whole number> }, got "
     "\"4 s\""},
    {"NoVoice", "", "duration = 1.0\nvoice = []\n",
     "bass.toml:2:9: voice must hold at least one voice, got none"},
    {"Tuning", "duration = 4.0", "duration = 4.0\ntuning = 0",
     "bass.toml:3:10: tuning must be above 0, got 0"},
    {"NegativeQ", "q = 0.7", "q = -1",
     "bass.toml:14:5: voice[1].filter.q must be from 0.001 to 1000, got -1"},
    // A Q near 0 overflows a design's numerators (with g 1e10, a peaking
    // design's coefficients are infinite); past 1000 the boost passes 60 dB.
    {"QNearZero", "q = 0.7", "q = 1e-300",
     "bass.toml:14:5: voice[1].filter.q must be from 0.001 to 1000, got 1e-300"},
    {"QBeyondAThousand", "q = 0.7", "q = 1000.5",
     "bass.toml:14:5: voice[1].filter.q must be from 0.001 to 1000, got 1000.5"},
    {"NaN", "gain = 0.1", "gain = nan",
     "bass.toml:5:8: voice[1].gain must be a finite number, got nan"},
    {"Infinity", "frequency = 440.0", "frequency = inf",
     "bass.toml:9:13: voice[1].oscillator.frequency must be a finite number, got inf"},
    {"ZeroDuration", "duration = 4.0", "duration = 0.0",
     "bass.toml:2:12: duration must be above 0, got 0.0"},
    {"NegativeDuration", "duration = 4.0", "duration = -1",
     "bass.toml:2:12: duration must be above 0, got -1"},
    {"UnderOneSample", "duration = 4.0", "duration = 1e-6",
     "bass.toml:2:12: duration must last at least one sample, got 1e-6 s"},
    {"TooLongForARecord", "duration = 4.0", "duration = 1e6",
     "bass.toml:2:12: duration must be at most 2147483647 samples (48695 s at 44100 Hz) to fit a "
     "sound record, got 1e6 s"},
    {"SampleRate", "sample_rate = 44100", "sample_rate = 100",
     "bass.toml:1:15: sample_rate must be a whole number of Hz from 1000 to 384000, got 100"},
    {"AtHalfTheSampleRate", "frequency = 4000.0", "frequency = 22050.0",
     "bass.toml:13:13: voice[1].filter.frequency must keep the frequency above 0 and below half "
     "the sample rate (22050 Hz), got 22050.0 Hz"},
    {"SweepEndAboveHalf", "frequency = 4000.0",
     "frequency = { base = 500.0, depth = 30000.0 }\nenvelope = { decay = 1.0 }",
     "bass.toml:13:37: voice[1].filter.frequency.depth must keep base + depth above 0 and below "
     "half the sample rate (22050 Hz), got 30500 Hz"},
    {"EnvelopeBeyondTheSound", "attack = 1.0", "attack = 5.0",
     "bass.toml:17:10: voice[1].envelope.attack must be within the sound (at most 176400 "
     "samples), got 5.0 s"},
    {"GateBeyondTheSound", "gate = 3.0", "gate = { samples = 176401 }",
     "bass.toml:19:8: voice[1].envelope.gate must be within the sound (at most 176400 samples), "
     "got 176401 samples"},
    {"FractionOfASample", "attack = 1.0", "attack = { samples = 1.5 }",
     "bass.toml:17:10: voice[1].envelope.attack must be seconds (a number) or { samples = <whole "
     "number> }, got a table"},
    {"SustainAboveOne", "release = 1.0", "sustain = 2",
     "bass.toml:18:11: voice[1].envelope.sustain must be from 0 to 1, got 2"},
    {"UnknownWave", "naive_sawtooth", "saw",
     "bass.toml:8:8: voice[1].oscillator.wave must be one of naive_sawtooth, "
     "bandlimited_sawtooth, triangle, sawtooth, square, pulse, bandlimited_triangle, sine, got "
     "\"saw\""},
    {"SweptSawtooth", "frequency = 440.0",
     "frequency = { base = 40.0, depth = 100.0 }\nenvelope = { decay = 1.0 }",
     "bass.toml:9:13: voice[1].oscillator.frequency must be a fixed number for a naive_sawtooth "
     "(only the triangle, sawtooth, square, pulse, bandlimited_triangle and sine follow a sweep), "
     "got a sweep"},
    {"SweepWithoutEnvelope", "frequency = 4000.0", "frequency = { base = 500.0, depth = 500.0 }",
     "bass.toml:11:1: voice[1].filter.envelope is missing: the curve of the sweep"},
    {"EnvelopeWithoutSweep", "q = 0.7", "q = 0.7\nenvelope = { decay = 1.0 }",
     "bass.toml:15:1: voice[1].filter.envelope does not apply: an envelope drives a swept "
     "frequency, and every frequency here is fixed"},
    {"MissingKey", "frequency = 440.0", "",
     "bass.toml:7:1: voice[1].oscillator.frequency is missing: the pitch in Hz"},
    {"KeyTheDesignDoesNotTake", "design = \"lowpass\"", "design = \"bandpass\"",
     "bass.toml:13:1: voice[1].filter.frequency does not apply: a bandpass is given by its edges, "
     "low and high"},
    {"EdgesReversed", "design = \"lowpass\"\nfrequency = 4000.0\nq = 0.7",
     "design = \"bandstop\"\nlow = 2000.0\nhigh = 500.0",
     "bass.toml:14:8: voice[1].filter.high must stay above the lower edge at every sample, got "
     "500.0 Hz against 2000 Hz"},
    {"GainTermBelowMinusOne", "design = \"lowpass\"", "design = \"peaking\"\ng = -2",
     "bass.toml:13:5: voice[1].filter.g must be from -1 to 999, got -2"},
    {"GainTermBeyond60Decibels", "design = \"lowpass\"", "design = \"peaking\"\ng = 1e10",
     "bass.toml:13:5: voice[1].filter.g must be from -1 to 999, got 1e10"},
    // The keys of the further blocks: each range, and each key where it does not apply.
    // An oscillator's offsets may not take it past half the sample rate, as a
    // song's note may not: the whole moved pitch is named, and for unison
    // copies the highest one's, at the top of a sweep.
    {"OffsetsPastHalfTheRate", "wave = \"naive_sawtooth\"\nfrequency = 440.0",
     "wave = \"sawtooth\"\nfrequency = 2000.0\noctave = 4\nsemitones = 24\ncents = 100",
     "bass.toml:7:1: voice[1].oscillator must play below half the sample rate (22050 Hz), got "
     "135611 Hz (2000 Hz moved by octave 4, semitones 24 and cents 100)"},
    {"UnisonCopyPastHalfTheRate", "wave = \"naive_sawtooth\"\nfrequency = 440.0",
     "wave = \"sawtooth\"\nfrequency = 2700.0\noctave = 3\nunison = 4\ndetune = 100",
     "bass.toml:7:1: voice[1].oscillator must play below half the sample rate (22050 Hz), got "
     "22232.9 Hz (2700 Hz moved by octave 3, semitones 0 and cents 0, its highest copy by half "
     "its detune)"},
    {"OffsetsPastHalfTheRateAtTheTopOfASweep", "wave = \"naive_sawtooth\"\nfrequency = 440.0",
     "wave = \"triangle\"\nfrequency = { base = 1000.0, depth = 2000.0 }\noctave = 3\n"
     "envelope = { decay = 1.0 }",
     "bass.toml:7:1: voice[1].oscillator must play below half the sample rate (22050 Hz), got "
     "24000 Hz (3000 Hz moved by octave 3, semitones 0 and cents 0)"},
    {"OctaveOutOfRange", "wave = \"naive_sawtooth\"", "wave = \"sawtooth\"\noctave = 5",
     "bass.toml:9:10: voice[1].oscillator.octave must be from -4 to 4, got 5"},
    {"UnisonOfAFixedWave", "frequency = 440.0", "frequency = 440.0\nunison = 3",
     "bass.toml:10:10: voice[1].oscillator.unison must be 1 for a naive_sawtooth, which keeps one "
     "period: copies need a wave that follows its pitch (triangle, sawtooth, square, pulse, "
     "bandlimited_triangle and sine)"},
    {"DetuneBeyond100", "wave = \"naive_sawtooth\"",
     "wave = \"sawtooth\"\nunison = 2\ndetune = 150",
     "bass.toml:10:10: voice[1].oscillator.detune must be from 0 to 100, got 150"},
    {"WidthOfASawtooth", "frequency = 440.0", "frequency = 440.0\nwidth = 0.3",
     "bass.toml:10:1: voice[1].oscillator.width does not apply: a naive_sawtooth has no width; "
     "only the pulse has one"},
    {"WidthOutsideAPeriod", "wave = \"naive_sawtooth\"", "wave = \"pulse\"\nwidth = 1.0",
     "bass.toml:9:9: voice[1].oscillator.width must keep the width above 0 and below 1, got 1.0"},
    {"SyncOfTheFirst", "frequency = 440.0", "frequency = 440.0\nsync = true",
     "bass.toml:10:1: voice[1].oscillator.sync does not apply: the first oscillator is the one the "
     "others follow"},
    {"FrequencyOfTheSecond", "[voice.oscillator]\nwave = \"naive_sawtooth\"\nfrequency = 440.0",
     "[[voice.oscillator]]\nwave = \"sawtooth\"\nfrequency = 440.0\n[[voice.oscillator]]\nwave = "
     "\"square\"\nfrequency = 220.0",
     "bass.toml:12:1: voice[1].oscillator[2].frequency does not apply: the oscillators after the "
     "first play its pitch, moved by octave, semitones and cents"},
    {"FourOscillators", "[voice.oscillator]\nwave = \"naive_sawtooth\"\nfrequency = 440.0",
     "[[voice.oscillator]]\nwave = \"sawtooth\"\nfrequency = 440.0\n[[voice.oscillator]]\nwave = "
     "\"square\"\n[[voice.oscillator]]\nwave = \"sine\"\n[[voice.oscillator]]\nwave = \"sine\"",
     "bass.toml:14:1: voice[1].oscillator holds at most 3 oscillators, got 4"},
    {"UnknownNoise", "gain = 0.1", "gain = 0.1\nnoise = { color = \"blue\" }",
     "bass.toml:6:19: voice[1].noise.color must be one of white, pink, got \"blue\""},
    {"NegativeSeed", "gain = 0.1", "gain = 0.1\nnoise = { seed = -1 }",
     "bass.toml:6:18: voice[1].noise.seed must be a whole number of 0 or more, got -1"},
    {"LfoRateOfNothing", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nrate = 0.0",
     "bass.toml:21:8: voice[1].lfo[1].rate must keep the rate above 0 and below half the sample "
     "rate (22050 Hz), got 0.0 Hz"},
    {"LfoOnAFixedPitch", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\npitch = 10.0",
     "bass.toml:21:9: voice[1].lfo[1].pitch must be 0 in a voice with a naive_sawtooth, which "
     "keeps one period (triangle, sawtooth, square, pulse, bandlimited_triangle and sine follow a "
     "pitch)"},
    {"LfoWidthWithoutAPulse", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nwidth = 0.1",
     "bass.toml:21:9: voice[1].lfo[1].width must be 0 in a voice with no pulse"},
    {"LfoPhaseBeyondAPeriod", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nphase = 1.5",
     "bass.toml:21:9: voice[1].lfo[1].phase must be from 0 to 1, got 1.5"},
    {"ResonanceOfABiquad", "q = 0.7", "q = 0.7\nresonance = 0.5",
     "bass.toml:15:1: voice[1].filter.resonance does not apply: a lowpass takes no resonance; only "
     "the ladder does"},
    {"QOfALadder", "design = \"lowpass\"", "design = \"ladder\"",
     "bass.toml:14:1: voice[1].filter.q does not apply: a ladder is given by frequency, resonance "
     "and drive"},
    {"LadderResonanceWithoutDrive", "design = \"lowpass\"\nfrequency = 4000.0\nq = 0.7",
     "design = \"ladder\"\nfrequency = 4000.0\nresonance = 1.2",
     "bass.toml:14:13: voice[1].filter.resonance must be from 0 to 1 (to 1.25 with a drive of "
     "0.25 or more), got 1.2"},
    // Beyond the edge the level of the self-oscillation grows as 1 / drive.
    {"ResonanceBeyondTheEdgeWithATinyDrive", "design = \"lowpass\"\nfrequency = 4000.0\nq = 0.7",
     "design = \"ladder\"\nfrequency = 4000.0\nresonance = 1.25\ndrive = 0.001",
     "bass.toml:14:13: voice[1].filter.resonance must be from 0 to 1 (to 1.25 with a drive of "
     "0.25 or more), got 1.25"},
    {"SweptLadder", "design = \"lowpass\"\nfrequency = 4000.0\nq = 0.7",
     "design = \"ladder\"\nfrequency = { base = 500.0, depth = 500.0 }\nenvelope = { decay = 1.0 }",
     "bass.toml:13:13: voice[1].filter.frequency must be a fixed number for a ladder (amount, "
     "tracking, velocity and LFOs move it), got a sweep"},
    {"AmountWithoutEnvelope", "q = 0.7", "q = 0.7\namount = 2.0",
     "bass.toml:11:1: voice[1].filter.envelope is missing: the curve that amount scales"},
    {"AmountOnASweep", "frequency = 4000.0",
     "frequency = { base = 500.0, depth = 500.0 }\namount = 1.0\nenvelope = { decay = 1.0 }",
     "bass.toml:13:13: voice[1].filter.frequency must be fixed in a filter that amount, tracking, "
     "velocity or an LFO moves, got a sweep"},
    {"TrackingBeyondTheKey", "q = 0.7", "q = 0.7\ntracking = 1.5",
     "bass.toml:15:12: voice[1].filter.tracking must be from 0 to 1, got 1.5"},
    {"KeyCenterBeyondMidi", "q = 0.7", "q = 0.7\nkey_center = 128",
     "bass.toml:15:14: voice[1].filter.key_center must be from 0 to 127, got 128"},
    {"UnknownMode", "duration = 4.0", "duration = 4.0\nplay = { mode = \"duo\" }",
     "bass.toml:3:17: play.mode must be one of poly, mono, legato, got \"duo\""},
    {"TooManyVoices", "duration = 4.0", "duration = 4.0\nplay = { voices = 65 }",
     "bass.toml:3:19: play.voices must be from 0 to 64, got 65"},
    {"VelocityCurveOfNothing", "duration = 4.0", "duration = 4.0\nplay = { velocity_curve = 0.0 }",
     "bass.toml:3:27: play.velocity_curve must be from 0.1 to 10, got 0.0"},
    {"LevelNotFinite", "frequency = 440.0", "frequency = 440.0\nlevel = nan",
     "bass.toml:10:9: voice[1].oscillator.level must be a finite number, got nan"},
    {"SemitonesOutOfRange", "frequency = 440.0", "frequency = 440.0\nsemitones = 25",
     "bass.toml:10:13: voice[1].oscillator.semitones must be from -24 to 24, got 25"},
    {"CentsOutOfRange", "frequency = 440.0", "frequency = 440.0\ncents = -101",
     "bass.toml:10:9: voice[1].oscillator.cents must be from -100 to 100, got -101"},
    {"UnisonOfNone", "wave = \"naive_sawtooth\"", "wave = \"sawtooth\"\nunison = 0",
     "bass.toml:9:10: voice[1].oscillator.unison must be from 1 to 16, got 0"},
    {"SyncNotABool", "[voice.oscillator]\nwave = \"naive_sawtooth\"\nfrequency = 440.0",
     "[[voice.oscillator]]\nwave = \"sawtooth\"\nfrequency = 440.0\n[[voice.oscillator]]\nwave = "
     "\"square\"\nsync = 1",
     "bass.toml:12:8: voice[1].oscillator[2].sync must be true or false, got 1"},
    {"NoiseLevelInfinite", "gain = 0.1", "gain = 0.1\nnoise = { level = inf }",
     "bass.toml:6:19: voice[1].noise.level must be a finite number, got inf"},
    {"UnknownLfoShape", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nshape = \"ramp\"",
     "bass.toml:21:9: voice[1].lfo[1].shape must be one of sine, triangle, square, sawtooth, "
     "sample_and_hold, got \"ramp\""},
    {"LfoDelayBeyondTheSound", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\ndelay = 5.0",
     "bass.toml:21:9: voice[1].lfo[1].delay must be within the sound (at most 176400 samples), got "
     "5.0 s"},
    {"LfoFadeNegative", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nfade = -1.0",
     "bass.toml:21:8: voice[1].lfo[1].fade must be 0 or more, got -1.0"},
    {"LfoAmplitudeAboveOne", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\namplitude = 1.5",
     "bass.toml:21:13: voice[1].lfo[1].amplitude must be from 0 to 1, got 1.5"},
    {"LfoCutoffBeyondTenOctaves", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\ncutoff = 11.0",
     "bass.toml:21:10: voice[1].lfo[1].cutoff must be from -10 to 10, got 11.0"},
    {"LfoPanBeyondASide", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\npan = -1.5",
     "bass.toml:21:7: voice[1].lfo[1].pan must be from -1 to 1, got -1.5"},
    {"LfoPanNotANumber", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\npan = \"left\"",
     "bass.toml:21:7: voice[1].lfo[1].pan must be a number, got \"left\""},
    {"ModWheelNotABool", "gate = 3.0", "gate = 3.0\n[[voice.lfo]]\nmod_wheel = \"yes\"",
     "bass.toml:21:13: voice[1].lfo[1].mod_wheel must be true or false, got \"yes\""},
    {"FiveLfos", "gate = 3.0",
     "gate = 3.0\n[[voice.lfo]]\n[[voice.lfo]]\n[[voice.lfo]]\n[[voice.lfo]]\n[[voice.lfo]]\n",
     "bass.toml:24:1: voice[1].lfo holds at most 4 LFOs, got 5"},
    {"DriveBeyondTen", "design = \"lowpass\"\nfrequency = 4000.0\nq = 0.7",
     "design = \"ladder\"\nfrequency = 4000.0\ndrive = 11",
     "bass.toml:14:9: voice[1].filter.drive must be from 0 to 10, got 11"},
    {"AmountBeyondTenOctaves", "q = 0.7", "q = 0.7\namount = 12\nenvelope = { decay = 1.0 }",
     "bass.toml:15:10: voice[1].filter.amount must be from -10 to 10, got 12"},
    {"VelocityBeyondTenOctaves", "q = 0.7", "q = 0.7\nvelocity = -11",
     "bass.toml:15:12: voice[1].filter.velocity must be from -10 to 10, got -11"},
    {"GlideNegative", "duration = 4.0", "duration = 4.0\nplay = { glide = -0.1 }",
     "bass.toml:3:18: play.glide must be 0 or more, got -0.1"},
    {"TomlSyntax", "q = 0.7",
     "q = ", "bass.toml:14:5: Error while parsing key-value pair: expected value, saw '\\n'"},
    {"ControlCharacters", "wave = \"naive_sawtooth\"", "wave = \"a\\nb\"",
     "bass.toml:8:8: voice[1].oscillator.wave must be one of naive_sawtooth, "
     "bandlimited_sawtooth, triangle, sawtooth, square, pulse, bandlimited_triangle, sine, got "
     "\"a\\x0ab\""},
    {"NotUtf8", "wave = \"naive_sawtooth\"", "wave = \"\xff\"",
     "bass.toml:8:8: Encountered invalid utf-8 sequence"},
    // Every value shown as the file spells it, in the reader's findings and
    // the range checks' alike.
    {"WholeNumberSpelledAsAFloat", "frequency = 440.0", "frequency = 440.0\noctave = 1.0",
     "bass.toml:10:10: voice[1].oscillator.octave must be a whole number, got 1.0"},
    {"SampleRateSpelledAsAFloat", "sample_rate = 44100", "sample_rate = 44100.0",
     "bass.toml:1:15: sample_rate must be a whole number of Hz from 1000 to 384000, got 44100.0"},
    {"KeyCenterInHex", "q = 0.7", "q = 0.7\nkey_center = 0x80",
     "bass.toml:15:14: voice[1].filter.key_center must be from 0 to 127, got 0x80"},
    {"SustainWithAnExponent", "release = 1.0", "sustain = 2e0",
     "bass.toml:18:11: voice[1].envelope.sustain must be from 0 to 1, got 2e0"},
    {"SeedOfADate", "gain = 0.1", "gain = 0.1\nnoise = { seed = 1979-05-27 }",
     "bass.toml:6:18: voice[1].noise.seed must be a whole number of 0 or more, got 1979-05-27"},
    {"GateInSamplesBeyondTheSound", "gate = 3.0", "gate = { samples = 0x2B111 }",
     "bass.toml:19:8: voice[1].envelope.gate must be within the sound (at most 176400 samples), "
     "got 0x2B111 samples"},
    {"SpelledAfterAByteOrderMark", "sample_rate = 44100", "\xEF\xBB\xBFsample_rate = 44100.0",
     "bass.toml:1:15: sample_rate must be a whole number of Hz from 1000 to 384000, got 44100.0"},
    // A file that is no text at all, told by what it looks like.
    {"AWavFile", "", "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00"sv,
     "bass.toml: not a patch file: it looks like a WAV file"},
    {"AMidiFile", "", "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60"sv,
     "bass.toml: not a patch file: it looks like a MIDI file"},
    {"ShorterThanAWavHeader", "", "RIFFu",
     "bass.toml:1:6: Error while parsing key-value pair: encountered end-of-file"},
    {"Utf16Text", "",
     "\xff\xfe"
     "d\x00u\x00r\x00"sv,
     "bass.toml: not a patch file: it is UTF-16 text, and TOML is UTF-8"},
    {"NulByte", "gain = 0.1", "gain = 0.1\0"sv,
     "bass.toml: not a patch file: it is binary, not TOML text"},
};

// `start` with the fault's edit, or nothing when its text is not in `start`.
std::optional<std::string> edited(std::string start, const Fault& f) {
    // An empty `from` is found at position 0 of whatever text is given, so such a fault can be
    // applied to either form of the patch.
    const std::size_t at = start.find(f.from);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // With an empty `from` the count is the size of the text, so the whole of it gives way;
    // otherwise just the matched words do. The replacement goes in by its own length, which keeps
    // its NUL bytes.
    start.replace(at, *f.from == '\0' ? start.size() : std::string(f.from).size(), f.to);
    return start;
}

// `base` with its one oscillator written [[voice.oscillator]], an array of one.
std::string with_an_array_of_one() {
    // The new header takes the place of the old one on the same line, so the lines and columns of
    // the keys below it do not move and the places in the table of faults hold for this form as
    // well. The old header has to be in `base`, since replace throws when it is given the position
    // npos.
    std::string text = base;
    const std::string table = "[voice.oscillator]\n";
    return text.replace(text.find(table), table.size(), "[[voice.oscillator]]\n");
}

class BadPatches : public testing::TestWithParam<Fault> {};

// The edit has to apply here, because a row whose `from` is not in `base` would test nothing;
// hence the ASSERT. The name given to parse_patch is the one that the expected lines start with.
TEST_P(BadPatches, GiveOneLineWithPlaceKeyExpectedAndFound) {
    const Fault& f = GetParam();
    const std::optional<std::string> text = edited(base, f);
    ASSERT_TRUE(text);
    const ParsedPatch parsed = parse_patch(*text, "bass.toml");
    EXPECT_FALSE(parsed.patch);
    EXPECT_EQ(parsed.error, f.error);
}

// The oscillator written as an array of one: every fault of its keys names it
// as the file writes it, oscillator[1], at the same place, whichever check
// finds it.
class BadArraysOfOne : public testing::TestWithParam<Fault> {};

// The expected line is derived from the table's: "voice[1].oscillator.wave must be" becomes
// "voice[1].oscillator[1].wave must be". The dot at the end of the searched text matters. A line
// about the oscillator as a whole, such as "voice[1].oscillator must play below", has no dot there
// and is expected unchanged, as are lines about the filter or the envelope.
TEST_P(BadArraysOfOne, NameTheOscillatorAsTheFileWritesIt) {
    const Fault& f = GetParam();
    const std::optional<std::string> text = edited(with_an_array_of_one(), f);
    ASSERT_TRUE(text);
    std::string error = f.error;
    const std::string table = "voice[1].oscillator.";
    if (const std::size_t at = error.find(table); at != std::string::npos) {
        error.replace(at, table.size(), "voice[1].oscillator[1].");
    }
    EXPECT_EQ(parse_patch(*text, "bass.toml").error, error);
}

// A fault's line as its parts: "bass.toml:<line>:<column>: <key> <rest>".
struct Finding {
    // Line and column as toml++ counts them, from 1, so that they can be compared with the places
    // of the parsed tree.
    toml::source_position at;
    std::string key;
    std::string rest;
};

// Gives nothing for a line without a place, such as "bass.toml: not a patch file: ...". For
// "bass.toml:2:12: duration must be above 0, got 0.0" the key starts at character 16, the key is
// "duration" and the rest begins with "must".
std::optional<Finding> finding_of(const std::string& error) {
    unsigned line = 0;
    unsigned column = 0;
    int key_at = 0;
    // The %n stores how many characters were read and is not counted in the result, which is why
    // two conversions are expected. If the text stops matching after the second number, the result
    // is still 2 but key_at stays 0, so both are checked.
    if (std::sscanf(error.c_str(), "bass.toml:%u:%u: %n", &line, &column, &key_at) != 2 ||
        key_at == 0) {
        return std::nullopt;
    }
    const std::size_t space = error.find(' ', static_cast<std::size_t>(key_at));
    return Finding{{line, column},
                   error.substr(static_cast<std::size_t>(key_at), space - key_at),
                   error.substr(space + 1)};
}

// What a key of a message names in the file's tree ("voice[1].oscillator[2].
// octave", arrays counted from 1): its value, and the place of the key itself
// where the last step is a key of a table.
struct Named {
    // Points into the tree that was searched, so that tree must outlive it. Null when the path
    // leads nowhere.
    const toml::node* node = nullptr;
    // Empty when the last step picks an element of an array, which has a value but no key, and for
    // the root.
    std::optional<toml::source_position> key_at;
};

// Walks the path one step at a time. For "voice[1].filter.q" the first step takes the key voice
// and then element 0 of its array, the second the key filter, and the third q, whose own place is
// kept. An empty path gives the root itself, which the test of missing keys relies on for keys at
// the top of the file. A step through an array without an index finds no table and gives null, so
// a name must have the form that the file uses.
Named resolve(const toml::node& root, const std::string& key) {
    Named named{&root, std::nullopt};
    std::size_t from = 0;
    while (from < key.size() && named.node != nullptr) {
        // Without a further dot find gives npos, and the smaller of the two values makes the step
        // end with the key.
        const std::size_t dot = std::min(key.find('.', from), key.size());
        const std::string step = key.substr(from, dot - from);
        // After the last step this lies one past the end of the key, which ends the loop.
        from = dot + 1;
        const std::size_t bracket = step.find('[');
        // Without a bracket the count is npos, and the name is the whole step.
        const std::string name = step.substr(0, bracket);
        // Has to be read before `named` is cleared on the next line, since it comes from the node
        // of the step before.
        const toml::table* table = named.node->as_table();
        // Cleared here so that a key the table lacks leaves a null node, which ends the loop, and
        // no place of an earlier step remains.
        named = {};
        if (table == nullptr) {
            break;
        }
        for (auto&& [k, v] : *table) {
            if (k.str() == name) {
                named = {&v, k.source().begin};
            }
        }
        if (bracket != std::string::npos && named.node != nullptr) {
            // stoul stops at the closing bracket, so "[2]" after its first character gives 2.
            const std::size_t index = std::stoul(step.substr(bracket + 1));
            const toml::array* array = named.node->as_array();
            // The paths count from 1 and the array from 0, so index 0 has no element and is
            // refused before the subtraction. The place of the key is dropped, because it belongs
            // to the array and not to the element.
            named = {array != nullptr && index >= 1 && index <= array->size()
                         ? array->get(index - 1)
                         : nullptr,
                     std::nullopt};
        }
    }
    return named;
}

// The text of a number in the (ASCII) file, from toml++'s record of it, which
// counts no byte-order mark.
std::string spelling_of(const std::string& text, const toml::node& node) {
    std::size_t line_start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    for (unsigned line = 1; line < node.source().begin.line; ++line) {
        line_start = text.find('\n', line_start) + 1;
    }
    // Columns count from 1, and the end column lies just past the number: for "q = 1000.5" they
    // are 5 and 11, which gives the 6 characters "1000.5". The number stands on one line, so the
    // two columns can be subtracted.
    return text.substr(line_start + node.source().begin.column - 1,
                       node.source().end.column - node.source().begin.column);
}

// Whether `rest` shows `value` after "got ", as a whole word.
bool shows(const std::string& rest, const std::string& value) {
    // With the value "1", the text "got 1.0" does not count, because a dot follows the match,
    // while "got 1" at the end or "got 1 s" does. The word "got" keeps the numbers of a stated
    // range, as in "from 0 to 127", from being taken for the value.
    const std::string got = "got " + value;
    for (std::size_t at = rest.find(got); at != std::string::npos; at = rest.find(got, at + 1)) {
        const std::size_t after = at + got.size();
        if (after == rest.size() || rest[after] == ' ' || rest[after] == ',') {
            return true;
        }
    }
    return false;
}

// Measured on the file itself, in both of its forms: the key a fault names is
// a path into the file's tree, and the place given is that key's value (the
// key, for one that is unknown or does not apply; the table, for one that is
// missing; the first one too many, for an array that holds too many); a
// number shown is shown as the file spells it.
TEST_P(BadPatches, NameAKeyOfTheFileAtItsPlace) {
    // The tree that toml++ builds serves as an independent measure of the places, so a wrong line
    // or column in the table above would show up here too. Rows that cannot be measured are passed
    // over: those whose edit needs the header the second form lacks, and those that toml++ itself
    // cannot parse.
    const Fault& f = GetParam();
    for (const std::string& start : {base, with_an_array_of_one()}) {
        const std::optional<std::string> text = edited(start, f);
        if (!text) {
            continue;
        }
        toml::table root;
        try {
            root = toml::parse(*text);
        } catch (const toml::parse_error&) {
            continue;  // a syntax error, or no text: there is no tree to name
        }
        const std::string error = parse_patch(*text, "bass.toml").error;
        // Puts the line under test into the message of a check that fails below.
        SCOPED_TRACE(error);
        const std::optional<Finding> finding = finding_of(error);
        ASSERT_TRUE(finding);
        // Both places are compared as text, so that a failure reads like the line itself, as 14:5
        // against 14:1.
        const auto place = [](toml::source_position at) {
            return std::to_string(at.line) + ":" + std::to_string(at.column);
        };
        const std::string given = place(finding->at);
        // rfind with position 0 looks at the start alone, so this asks whether the rest begins
        // with these words.
        if (finding->rest.rfind("is missing: ", 0) == 0) {
            const std::size_t dot = finding->key.rfind('.');
            // The table that should hold the key: "voice[1].filter" for
            // "voice[1].filter.envelope", and the empty path, which is the root, for a key without
            // a dot.
            const std::string table = dot == std::string::npos ? "" : finding->key.substr(0, dot);
            const Named parent = resolve(root, table);
            ASSERT_NE(parent.node, nullptr) << table;
            // A key reported as missing must really be absent from the tree.
            EXPECT_EQ(resolve(root, finding->key).node, nullptr);
            EXPECT_EQ(given, place(parent.node->source().begin));
            continue;
        }
        const Named named = resolve(root, finding->key);
        ASSERT_NE(named.node, nullptr) << finding->key;
        // Filled in by sscanf below with the limit that the message states.
        unsigned most = 0;
        if (finding->rest.rfind("is not a known key", 0) == 0 ||
            finding->rest.rfind("does not apply: ", 0) == 0) {
            // Fatal because the place is read on the next line; it is empty when the path ends in
            // an index.
            ASSERT_TRUE(named.key_at);
            EXPECT_EQ(given, place(*named.key_at));
        } else if (std::sscanf(finding->rest.c_str(), "holds at most %u", &most) == 1) {
            ASSERT_TRUE(named.node->is_array());
            // The limit, used as an index from 0, picks the first element beyond it: with at most
            // 3 oscillators, element 3 is the fourth, the one placed at 14:1.
            EXPECT_EQ(given, place(named.node->as_array()->get(most)->source().begin));
        } else {
            EXPECT_EQ(given, place(named.node->source().begin));
        }
        // Concerns the named value where it is a number; a table, a string or an array has no
        // second spelling to confuse.
        if (named.node->is_number()) {
            // The number as it prints when its spelling is forgotten: a key_center of 0x80 gives
            // "128" here and "0x80" from the file.
            const std::string shortest = named.node->is_integer()
                                             ? std::to_string(named.node->as_integer()->get())
                                             : number_text(named.node->as_floating_point()->get());
            const std::string spelling = spelling_of(*text, *named.node);
            // Either the file already uses that plain form or the line must not show it. For 0x80
            // a message with "got 128" fails, while its range "from 0 to 127" does no harm.
            EXPECT_TRUE(shortest == spelling || !shows(finding->rest, shortest)) << spelling;
        }
    }
}

// Supplies the rows for both tests of the suite, the one that compares the line and the one that
// measures its place. GoogleTest needs the names to be unique and made of letters, digits and
// underscores, so a new row's name has to be both.
INSTANTIATE_TEST_SUITE_P(PatchFile, BadPatches, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The faults whose edit leaves the one oscillator's header as it is.
std::vector<Fault> faults_of_an_array_of_one() {
    // Rows that replace the whole file are left out, since nothing of the array would remain in
    // them. So are rows whose edit contains the old header, such as FourOscillators, because their
    // text is not in this form.
    std::vector<Fault> kept;
    std::copy_if(std::begin(faults), std::end(faults), std::back_inserter(kept),
                 [](const Fault& f) {
                     // The test for an empty `from` is needed beside the other one, since an empty
                     // text is found in every string and edited would succeed.
                     return *f.from != '\0' && edited(with_an_array_of_one(), f).has_value();
                 });
    return kept;
}

INSTANTIATE_TEST_SUITE_P(PatchFile, BadArraysOfOne, testing::ValuesIn(faults_of_an_array_of_one()),
                         [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The patch that the faults are edits of has to be good itself, otherwise a row could fail for a
// reason other than its edit.
TEST(PatchFile, BaseReadsAndMissingKeysTakeTheirDefaults) {
    const ParsedPatch parsed = parse_patch(base, "bass.toml");
    ASSERT_TRUE(parsed.patch) << parsed.error;
    const Patch& p = *parsed.patch;
    EXPECT_EQ(p.sample_rate, 44100);
    // Neither fade nor the envelope's decay and sustain are written in `base`; the values expected
    // for them here are the defaults.
    EXPECT_TRUE(p.fade);
    ASSERT_EQ(p.voices.size(), 1u);
    // Fatal, because the envelope is dereferenced in the next lines.
    ASSERT_TRUE(p.voices[0].envelope);
    EXPECT_EQ(p.voices[0].envelope->decay.amount, 0.0);
    EXPECT_EQ(p.voices[0].envelope->sustain, 1.0);
    EXPECT_EQ(p.voices[0].filter->shape.Q, 0.7);
}

// Every preset, printed and read back, renders the same samples and prints
// the same text again.
TEST(PatchFile, PrintedPresetsReadBackToTheSameSound) {
    // The patch made by the preset's own function is the reference, and the one read from its
    // printed text must agree with it twice, as text and as sound.
    for (const Preset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        const Patch patch = preset.patch();
        const std::string text = print_patch(patch, preset.description);
        const ParsedPatch parsed = parse_patch(text, "printed.toml");
        ASSERT_TRUE(parsed.patch) << parsed.error;
        // The second printing must repeat the first, so whatever the reader fills in or rewrites
        // may not change what is printed.
        EXPECT_EQ(print_patch(*parsed.patch, preset.description), text);
        // Samples are compared without a tolerance, so a parameter that comes back slightly
        // changed and alters the sound is a failure.
        EXPECT_EQ(render_patch(*parsed.patch).samples, render_patch(patch).samples);
    }
}

// Every design and both units of time read and render; the printed text of
// each reads back to the same samples.
TEST(PatchFile, EveryDesignRoundTrips) {
    // Designs come from the list of names, so a design added there is tested without a change
    // here, provided that it takes the keys written below.
    for (const std::string_view design : design_names) {
        SCOPED_TRACE(design);
        // These two are given by two edge frequencies, the others by one frequency and a q.
        const bool edges = design == "bandpass" || design == "bandstop";
        // The shelves are recognised by their name; together with the peaking design they take the
        // gain term g.
        const bool gain = design.find("shelf") != std::string_view::npos || design == "peaking";
        // The length is given in samples and the decay in seconds, so that both units pass through
        // the printer. The sweep runs between 900 and 2900 Hz, above the lower edge of 300 Hz
        // throughout, because a band whose edges cross is refused.
        const std::string text =
            "duration = { samples = 2000 }\nfade = false\ntuning = 432.0\n[[voice]]\n"
            "[voice.oscillator]\n"
            "wave = \"bandlimited_sawtooth\"\nfrequency = 220.0\n[voice.filter]\ndesign = \"" +
            std::string(design) + "\"\n" +
            (edges ? "low = 300.0\nhigh = { base = 900.0, depth = 2000.0 }\n"
                   : "frequency = { base = 900.0, depth = 2000.0 }\nq = 2.0\n") +
            (gain ? "g = 1.5\n" : "") + "envelope = { decay = 0.01, sustain = 0.0 }\n";
        const ParsedPatch parsed = parse_patch(text, "design.toml");
        ASSERT_TRUE(parsed.patch) << parsed.error;
        const MonoSound sound = render_patch(*parsed.patch);
        // The length asked for in samples must come out exactly, without a rounding by way of
        // seconds.
        EXPECT_EQ(sound.length, 2000);
        const ParsedPatch again = parse_patch(print_patch(*parsed.patch), "again.toml");
        ASSERT_TRUE(again.patch) << again.error;
        EXPECT_EQ(render_patch(*again.patch).samples, sound.samples);
        // Checked on its own, so that a tuning lost in printing is noticed whether or not these
        // samples depend on it.
        EXPECT_EQ(again.patch->tuning, 432.0);
    }
}

// Every design reads with the keys of its row; a key of its row without a
// default is missing when left out, and a key of another row that its own
// lacks does not apply.
TEST(PatchFile, EveryDesignTakesTheKeysOfItsRow) {
    // Values that are legal together: the upper edge gets 2000 Hz so that it stays above the other
    // frequencies at 500 Hz, and the remaining parameters get 1.5, which is within the ranges of q
    // and of g.
    const auto value = [](const Parameter& p) {
        return p.key == upper_edge.key ? "2000.0" : p.range == Range::frequency ? "500.0" : "1.5";
    };
    for (const DesignKind& kind : design_kinds) {
        SCOPED_TRACE(kind.name);
        // Writes a patch with the keys of the design's row, without the one called `left_out` and
        // with `added` at the end. An empty name stands for no change in either place, since no
        // parameter has an empty key.
        const auto text = [&](std::string_view left_out, std::string_view added) {
            std::string t =
                "duration = 0.1\n[[voice]]\n[voice.oscillator]\nwave = \"triangle\"\n"
                "frequency = 220.0\n[voice.filter]\ndesign = \"" +
                std::string(kind.name) + "\"\n";
            for (const Parameter& p : kind.parameters) {
                t += p.key == left_out ? "" : std::string(p.key) + " = " + value(p) + "\n";
            }
            // The value of an added key does not matter, because the key is expected to be refused
            // whatever it holds.
            return t + (added.empty() ? "" : std::string(added) + " = 1.0\n");
        };
        // The full row has to read first; otherwise the errors looked for below could have another
        // cause.
        const ParsedPatch whole = parse_patch(text("", ""), "f.toml");
        EXPECT_TRUE(whole.patch) << whole.error;
        for (const Parameter& p : kind.parameters) {
            const ParsedPatch without = parse_patch(text(p.key, ""), "f.toml");
            // A parameter with a fallback may be left out. For one without, the message must name
            // the key and end with its meaning from the same table, so the texts are not repeated
            // here.
            if (p.fallback) {
                EXPECT_TRUE(without.patch) << without.error;
            } else {
                EXPECT_NE(without.error.find("voice[1].filter." + std::string(p.key) +
                                             " is missing: " + std::string(p.meaning)),
                          std::string::npos)
                    << without.error;
            }
        }
        // The design itself is among the others, but its own keys are all found in its row and
        // skipped. A key that several designs share may be tried more than once, which costs time
        // and changes nothing.
        for (const DesignKind& other : design_kinds) {
            for (const Parameter& p : other.parameters) {
                if (parameter_of(kind.parameters, p.key) == nullptr) {
                    const ParsedPatch with = parse_patch(text("", p.key), "f.toml");
                    EXPECT_NE(with.error.find("voice[1].filter." + std::string(p.key) +
                                              " does not apply: a " + std::string(kind.name)),
                              std::string::npos)
                        << with.error;
                }
            }
        }
    }
}

// The examples beyond the presets read, and say what they are in their first line.
// Every example reads, and prints as a patch that reads back to the same
// samples and the same text: the printer knows every key the examples use.
TEST(PatchFile, ExamplesReadAndPrintBack) {
    // Counts the files that were read through to the end of the loop, so that an empty directory
    // cannot pass as a success.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLE_PATCHES)) {
        SCOPED_TRACE(entry.path().string());
        // Read as bytes and copied one for one, so the parser gets exactly what the file holds.
        const std::vector<std::uint8_t> bytes = test::read_bytes(entry.path());
        const std::string text(bytes.begin(), bytes.end());
        // A find at position 0 means that the text starts this way: a file called lead.toml has to
        // begin with "# lead: ". Anything else gives npos and fails.
        EXPECT_EQ(text.rfind("# " + entry.path().stem().string() + ": ", 0), 0u);
        // The file's name goes to the parser, so an error line points at the example it belongs
        // to.
        const ParsedPatch parsed = parse_patch(text, entry.path().filename().string());
        ASSERT_TRUE(parsed.patch) << parsed.error;
        const std::string printed = print_patch(*parsed.patch);
        const ParsedPatch again = parse_patch(printed, "printed.toml");
        // The printed text is part of the message, because the line and column in the error refer
        // to it and not to the example.
        ASSERT_TRUE(again.patch) << again.error << "\n" << printed;
        EXPECT_EQ(print_patch(*again.patch), printed);
        EXPECT_EQ(render_patch(*again.patch).samples, render_patch(*parsed.patch).samples);
        // Asks both patches whether their pan moves, so that a pan setting lost in printing fails
        // here, where the mono samples alone might still agree.
        EXPECT_EQ(pan_moves(*again.patch), pan_moves(*parsed.patch));
        // The comparison of the mono samples cannot tell left from right, so a patch with a moving
        // pan is rendered in stereo as well and compared side by side.
        if (pan_moves(*parsed.patch)) {
            const StereoSound want = render_patch_stereo(*parsed.patch);
            const StereoSound got = render_patch_stereo(*again.patch);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.right, want.right);
        }
        ++count;
    }
    // A lower bound, so examples can be added without a change here, while removing too many, or
    // pointing at the wrong directory, is noticed.
    EXPECT_GE(count, 12);
}

}  // namespace
}  // namespace subsynth

// `subsynth render --midi` as it is shipped: one note is the patch rendered
// for that note, any thread count writes the same file, a mix beyond full
// scale warns or is normalised, and every fault is one line, exit 2 or 1,
// with nothing written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/programs/run_binary.hpp"
#include "tests/support/midi_image.hpp"
#include "tests/support/sha256.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/any.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Bytes;
using test::end_of_track;
using test::read_bytes;
using test::run_in;
using test::smf;
using test::operator+;

// Copies the characters unchanged, so the line and column numbers in the expected bank file errors
// can be counted straight from the string passed here.
void write_text(const std::filesystem::path& p, const std::string& text) {
    test::write_bytes(p, Bytes(text.begin(), text.end()));
}

// A band-limited sawtooth through a swept low-pass; `gate` is a line to put
// into both envelopes, or nothing.
std::string patch_text(const std::string& duration, double frequency, const std::string& gate = "",
                       double gain = 0.3, int sample_rate = 44100) {
    // The duration comes as text because callers pass either a number, "1.0", or a table, "{
    // samples = 29876 }", while the other values go through std::to_string, which writes six
    // decimals (0.3 becomes 0.300000). TOML gives a key to the last table header above it, so the
    // gate line has to follow the keys of each envelope: placed after the next header it would
    // belong to another table.
    return "sample_rate = " + std::to_string(sample_rate) + "\nduration = " + duration +
           "\n\n[[voice]]\ngain = " + std::to_string(gain) +
           "\n\n[voice.oscillator]\nwave = \"bandlimited_sawtooth\"\nfrequency = " +
           std::to_string(frequency) +
           "\n\n[voice.filter]\ndesign = \"lowpass\"\nfrequency = { base = 400.0, depth = 3000.0 }"
           "\nq = 2.0\n\n[voice.filter.envelope]\nattack = 0.0\ndecay = 0.2\nsustain = 0.0\n"
           "release = 0.1\n" +
           gate +
           "\n[voice.envelope]\nattack = 0.005\ndecay = 0.3\nsustain = 0.6\nrelease = 0.08\n" +
           gate;
}

// Key 69 at velocity 127 for 96 ticks, half a second at 96 ticks per quarter
// note and the default 500000 us per quarter note.
const Bytes one_note = smf(0, 96, {Bytes{0x00, 0x90, 69, 127, 0x60, 0x80, 69, 0} + end_of_track});

// The song run starts from a patch at 220 Hz lasting 1.0 s, and both values must give way to those
// of the note. The plain run has the note's values written into the patch by hand, so equal files
// show that the song adds nothing of its own to a single note.
TEST(SongCommand, OneNoteIsThePatchRenderedWithItsFrequencyAndDuration) {
    const test::TempDir dir;
    write_text(dir / "note.toml", patch_text("1.0", 220.0));
    test::write_bytes(dir / "note.mid", one_note);
    // The note: 22050 samples held, then the release of 0.08 s (3528 samples)
    // until exp(-5 n / 3528) reaches 2^-16.
    const int gate = 22050;
    // Solving exp(-5 n / 3528) = 2^-16 for n gives 3528 * 16 ln 2 / 5, about 7825.35, rounded up
    // to 7826 samples. With the gate the sound is 22050 + 7826 = 29876 samples long.
    const int tail = static_cast<int>(std::ceil(3528 * (16 * std::log(2.0) / 5)));
    const std::string samples = "{ samples = ";
    // Key 69 is 440 Hz. The gate goes into the filter envelope as well as the amplitude envelope,
    // since both must start their release at sample 22050 for the bytes to agree.
    write_text(dir / "same.toml", patch_text(samples + std::to_string(gate + tail) + " }", 440.0,
                                             "gate = " + samples + std::to_string(gate) + " }\n"));

    // note.toml keeps its 220 Hz and 1.0 s here; pitch, hold and release tail have to come from
    // note.mid.
    const test::Outcome midi =
        run_in(dir.path(), SUBSYNTH_PATH, "", "render note.toml --midi note.mid -o midi.wav");
    ASSERT_EQ(midi.exit_status, 0) << midi.err;
    const test::Outcome plain =
        run_in(dir.path(), SUBSYNTH_PATH, "", "render same.toml -o plain.wav");
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::vector<std::uint8_t> bytes = read_bytes(dir / "midi.wav");
    // A header of 44 bytes and two bytes per mono sample: 44 + 2 * 29876 = 59796. Checking the
    // size first tells a wrong length apart from wrong sample values.
    EXPECT_EQ(bytes.size(), 44 + 2 * static_cast<std::size_t>(gate + tail));
    EXPECT_TRUE(bytes == read_bytes(dir / "plain.wav"));
}

// Two tracks, a tempo change, overlapping notes on channels 1 and 10.
Bytes many_notes() {
    // The three data bytes 06 1A 80 are the tempo, high byte first: 0x061A80 is 400000. At 96
    // ticks per quarter note, one turn of the loop below, 96 ticks in each track, lasts 0.4 s.
    Bytes lead = {0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80};  // 400000 us
    Bytes drums;
    for (int i = 0; i < 12; ++i) {
        // The keys step 50, 55, 60, 65, 70, 75 and then start again, so even key + 4 stays at 79
        // or below, inside the 0 to 127 a data byte can hold. The casts are needed because braces
        // refuse an int that is narrowed to a byte.
        const auto key = static_cast<std::uint8_t>(50 + (i * 5) % 30);
        // Only the first event of a turn carries the status 0x90; the other three rely on running
        // status. The second note starts 48 ticks into the first and both end at tick 96, by
        // note-ons of velocity 0. The velocity of the first note climbs from 40 to 117 over the
        // twelve turns.
        lead = lead + Bytes{0x00, 0x90,
                            key,  static_cast<std::uint8_t>(40 + i * 7),
                            0x30, static_cast<std::uint8_t>(key + 4),
                            90,   0x30,
                            key,  0,
                            0x00, static_cast<std::uint8_t>(key + 4),
                            0};
        // Channel 10 is sent as 0x99 and 0x89. The drum sounds for 32 ticks, then an empty text
        // event 64 ticks later fills the turn up to 96, keeping this track level with the lead. A
        // meta event cancels running status, so each turn has to state 0x99 again.
        drums = drums + Bytes{0x00, 0x99, 45, 120, 0x20, 0x89, 45, 0, 0x40, 0xFF, 0x01, 0x00};
    }
    // The second tempo, 0x0F4240 or 1000000 us, arrives at tick 12 * 96 = 1152, the tick at which
    // the last lead notes are released.
    return smf(1, 96,
               {lead + Bytes{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40} + end_of_track,
                drums + end_of_track});
}

// Threads must not change the order in which notes are summed in any audible or inaudible way: the
// comparison is of bytes, not of samples within a tolerance.
TEST(SongCommand, OneThreadAndFourWriteTheSameFile) {
    const test::TempDir dir;
    // The gains are low so that the overlapping notes stay within full scale; a clipping warning
    // would fail the check for an empty standard error.
    write_text(dir / "lead.toml", patch_text("1.0", 220.0, "", 0.1));
    write_text(dir / "drum.toml", patch_text("1.0", 110.0, "", 0.2));
    test::write_bytes(dir / "song.mid", many_notes());
    // The second call puts --patch before the main patch, which it must leave alone.
    for (const std::string& args :
         {std::string(
              "render lead.toml --midi song.mid --patch 10=drum.toml --threads 1 -o t1.wav"),
          std::string(
              "render --patch 10=drum.toml lead.toml --midi song.mid --threads 4 -o t4.wav")}) {
        const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    const std::vector<std::uint8_t> one = read_bytes(dir / "t1.wav");
    // More than 88244 bytes, which is a second of 16-bit mono, so that two files equally empty or
    // cut short cannot pass as a match.
    EXPECT_GT(one.size(), 44u + 2 * 44100);
    EXPECT_TRUE(one == read_bytes(dir / "t4.wav"));
}

// A sound beyond full scale, a song or a plain render alike: written clipped
// with one warning, or scaled to the peak --normalize asks for.
TEST(SongCommand, ALoudMixWarnsOrIsNormalized) {
    const test::TempDir dir;
    write_text(dir / "loud.toml", patch_text("1.0", 220.0, "", 4.0));
    test::write_bytes(dir / "song.mid", many_notes());
    // The leading space belongs to the option, as the string is spliced straight after the patch
    // name; the empty string turns the same command into a plain render.
    for (const std::string song : {" --midi song.mid", ""}) {
        SCOPED_TRACE(song);
        const test::Outcome clipped =
            run_in(dir.path(), SUBSYNTH_PATH, "", "render loud.toml" + song + " -o clipped.wav");
        EXPECT_EQ(clipped.exit_status, 0);
        // rfind with position 0 can match only at the start, so this tests that standard error
        // begins with the warning.
        EXPECT_EQ(clipped.err.rfind("subsynth: warning: ", 0), 0u) << clipped.err;
        EXPECT_NE(clipped.err.find("beyond full scale"), std::string::npos) << clipped.err;

        const test::Outcome normalized = run_in(
            dir.path(), SUBSYNTH_PATH, "", "render loud.toml" + song + " --normalize 0.5 -o n.wav");
        EXPECT_EQ(normalized.exit_status, 0);
        EXPECT_EQ(normalized.err, "");
        MonoSound sound;
        ASSERT_TRUE(read_wav_pcm16_mono(sound, dir / "n.wav").ok());
        double peak = 0.0;
        for (const double s : sound.samples) peak = std::max(peak, std::fabs(s));
        // The file holds 16-bit samples, so the peak read back may differ from 0.5 by the rounding
        // to a step of 1/32768.
        EXPECT_NEAR(peak, 0.5, 1.0 / 32768);

        // Written as float, the loud mix keeps every sample, with nothing to warn of.
        const test::Outcome kept = run_in(dir.path(), SUBSYNTH_PATH, "",
                                          "render loud.toml" + song + " --encoding f32 -o f.wav");
        EXPECT_EQ(kept.exit_status, 0);
        EXPECT_EQ(kept.err, "");
        MonoSound loud;
        ASSERT_TRUE(read_wav(loud, dir / "f.wav").ok());
        double loudest = 0.0;
        for (const double s : loud.samples) loudest = std::max(loudest, std::fabs(s));
        // A clipped or normalised file could not pass 1.0, so a peak over 1.5 shows that the float
        // samples were neither limited nor scaled down to full scale.
        EXPECT_GT(loudest, 1.5);
    }
}

// The README's command: the example piece through its four patches, within
// full scale, longer than its 44 s of notes by the release, and the same
// bytes as ever.
TEST(SongCommand, TheExamplePiecePlaysWithinFullScale) {
    const test::TempDir dir;
    // run_in changes to the temporary directory before it starts the binary, so EXAMPLE_MIDI has
    // to be an absolute path for these files to be found.
    const std::string midi = EXAMPLE_MIDI;
    const test::Outcome run =
        run_in(dir.path(), SUBSYNTH_PATH, "",
               "render " + midi + "/pad.toml --midi " + midi + "/piece.mid --patch 2=" + midi +
                   "/bass.toml --patch 3=" + midi + "/lead.toml --patch 10=" + midi +
                   "/tom.toml -o piece.wav");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    MonoSound sound;
    ASSERT_TRUE(read_wav_pcm16_mono(sound, dir / "piece.wav").ok());
    // 44 * 44100 is 1940400 samples; the release of the last notes has to carry the sound past it.
    EXPECT_GT(sound.length, 44 * 44100);
    // The digest covers the whole file, header included. A change of a single sample anywhere in
    // the render path alters it, so an intended change of sound needs a new digest here.
    EXPECT_EQ(test::sha256_hex(test::read_bytes(dir / "piece.wav")),
              "741a6b0e675b77a909c83fb972417e6e19692afb1c3a6296b899d3d71fa7fe29");
}

// The README's stereo example: panned, within full scale, to its end-of-track
// (20.625 s) and the release after it.
TEST(SongCommand, ThePedalPieceIsStereoWithinFullScale) {
    const test::TempDir dir;
    const std::string midi = EXAMPLE_MIDI;
    // No --channels is given: the stereo file has to follow from the panning in the piece itself.
    const test::Outcome run =
        run_in(dir.path(), SUBSYNTH_PATH, "",
               "render " + midi + "/keys.toml --midi " + midi +
                   "/pedal_piece.mid --patch 2=" + midi + "/bend_lead.toml -o piece.wav");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    StereoSound sound;
    ASSERT_TRUE(read_wav_pcm16_stereo(sound, dir / "piece.wav").ok());
    // 20.625 * 44100 is 909562.5, so the sound needs at least 909563 samples.
    EXPECT_GT(sound.length, 20.625 * 44100);
    // Two equal channels would also make a valid stereo file; the difference shows that the
    // panning reached the samples.
    EXPECT_NE(sound.left, sound.right);
}

// A song without a note, controllers only: the silence of its length (96
// ticks, half a second), mono, or stereo when it pans.
TEST(SongCommand, ASongWithoutANoteIsTheSilenceOfItsLength) {
    const test::TempDir dir;
    write_text(dir / "p.toml", patch_text("1.0", 220.0));
    test::write_bytes(dir / "cc.mid",
                      smf(0, 96, {Bytes{0x00, 0xB0, 7, 100, 0x60, 0xFF, 0x2F, 0x00}}));
    test::write_bytes(dir / "pan.mid",
                      smf(0, 96, {Bytes{0x00, 0xB0, 10, 0, 0x60, 0xFF, 0x2F, 0x00}}));
    for (const char* song : {"cc", "pan"}) {
        const test::Outcome run =
            run_in(dir.path(), SUBSYNTH_PATH, "",
                   std::string("render p.toml --midi ") + song + ".mid -o " + song + ".wav");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    MonoSound cc;
    ASSERT_TRUE(read_wav_pcm16_mono(cc, dir / "cc.wav").ok());
    EXPECT_EQ(cc.samples, std::vector<double>(22050, 0.0));
    StereoSound pan;
    ASSERT_TRUE(read_wav_pcm16_stereo(pan, dir / "pan.wav").ok());
    EXPECT_EQ(pan.left, std::vector<double>(22050, 0.0));
    EXPECT_EQ(pan.right, pan.left);
}

// Pan hard left writes a stereo file, its left channel the mono note times
// sqrt(2) and its right silent; --channels 2 of a song that does not pan is
// the mono song in both channels.
TEST(SongCommand, APanningSongIsWrittenInStereo) {
    const test::TempDir dir;
    write_text(dir / "p.toml", patch_text("1.0", 220.0));
    test::write_bytes(dir / "note.mid", one_note);
    // The first 22 bytes of one_note are the 14-byte file header and the 8-byte track header.
    // Skipping them leaves the events, and smf wraps them again together with the pan event, which
    // comes first at tick 0 so that it is in force when the note starts.
    test::write_bytes(
        dir / "left.mid",
        smf(0, 96, {Bytes{0x00, 0xB0, 10, 0} + Bytes(one_note.begin() + 22, one_note.end())}));
    for (const char* args :
         {"note.mid -o mono.wav", "note.mid --channels 2 -o two.wav", "left.mid -o left.wav"}) {
        const test::Outcome run =
            run_in(dir.path(), SUBSYNTH_PATH, "", std::string("render p.toml --midi ") + args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    MonoSound mono;
    ASSERT_TRUE(read_wav_pcm16_mono(mono, dir / "mono.wav").ok());
    StereoSound two;
    ASSERT_TRUE(read_wav_pcm16_stereo(two, dir / "two.wav").ok());
    // The equality is exact: asking for two channels copies the mono song at full level, without
    // the factor that panning brings.
    EXPECT_EQ(two.left, mono.samples);
    EXPECT_EQ(two.right, mono.samples);
    StereoSound left;
    ASSERT_TRUE(read_wav_pcm16_stereo(left, dir / "left.wav").ok());
    // Stops the test on unequal lengths, because the loop below indexes both vectors by the length
    // of the mono one.
    ASSERT_EQ(left.left.size(), mono.samples.size());
    EXPECT_EQ(left.right, std::vector<double>(mono.samples.size(), 0.0));
    for (std::size_t n = 0; n < mono.samples.size(); ++n) {
        // Both files are rounded to 16 bits. Half a step in the mono file grows to 0.71 by the
        // factor sqrt(2), and half a step in the left channel makes about 1.21 steps, under the
        // 1.5 allowed.
        ASSERT_NEAR(left.left[n], std::sqrt(2.0) * mono.samples[n], 1.5 / 32768) << n;
    }
    // Resampled, a stereo song stays stereo: the panned side silent, the
    // length scaled to the new rate.
    ASSERT_EQ(run_in(dir.path(), SUBSYNTH_PATH, "",
                     "render p.toml --midi left.mid --rate 48000 -o fast.wav")
                  .exit_status,
              0);
    StereoSound fast;
    ASSERT_TRUE(read_wav_pcm16_stereo(fast, dir / "fast.wav").ok());
    EXPECT_EQ(fast.sample_rate, 48000);
    // The note's 29876 samples become about 32518.1 at 48000 Hz; the tolerance of one sample
    // leaves the rounding of the length open.
    EXPECT_NEAR(static_cast<double>(fast.length), mono.samples.size() * 48000.0 / 44100.0, 1.0);
    EXPECT_EQ(fast.right, std::vector<double>(fast.left.size(), 0.0));
}

// Program 5 chosen before the note: --program and a bank (its file named from
// the bank's directory) play the note through the program's patch, and
// --program wins over the bank.
TEST(SongCommand, AProgramChoosesThePatch) {
    const test::TempDir dir;
    write_text(dir / "p.toml", patch_text("1.0", 220.0));
    std::filesystem::create_directory(dir / "bank");
    write_text(dir / "bank" / "quiet.toml", patch_text("1.0", 220.0, "", 0.05));
    // Program 7 is never chosen by the song, yet its missing file must stop the first run with
    // this bank.
    write_text(dir / "bank" / "bank.toml", "[programs]\n5 = \"quiet.toml\"\n7 = \"none.toml\"\n");
    // The path climbs out of the bank directory to p.toml, the louder patch, so both.wav would
    // differ from direct.wav if the bank won over --program.
    write_text(dir / "bank" / "other.toml", "[programs]\n5 = \"../p.toml\"\n");
    test::write_bytes(dir / "note.mid", one_note);
    // 0xC0 selects a program on channel 1, and the byte 5 is the number as sent, the same one that
    // --program and the bank use. The note's events follow from byte 22 of one_note.
    test::write_bytes(
        dir / "program.mid",
        smf(0, 96, {Bytes{0x00, 0xC0, 5} + Bytes(one_note.begin() + 22, one_note.end())}));
    const std::string song = "render p.toml --midi program.mid ";
    // The first call makes the reference, with quiet.toml as the main patch and no program in the
    // song. The others keep p.toml as the main patch and must reach quiet.toml by different
    // routes, except the last, which gives no route at all.
    for (const std::string& args :
         {std::string("render bank/quiet.toml --midi note.mid -o direct.wav"),
          song + "--program 5=bank/quiet.toml -o option.wav",
          song + "--bank bank/other.toml --program 5=bank/quiet.toml -o both.wav",
          song + "--patch 1=bank/quiet.toml -o channel.wav", song + "-o main.wav"}) {
        SCOPED_TRACE(args);
        const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    // bank.toml names a missing file for program 7: read like any patch.
    const test::Outcome missing =
        run_in(dir.path(), SUBSYNTH_PATH, "", song + "--bank bank/bank.toml -o bank.wav");
    EXPECT_EQ(missing.exit_status, 1);
    // The name in the message carries the bank's directory, which shows that the entry was
    // resolved from there and not from the working directory.
    EXPECT_NE(missing.err.find("bank/none.toml"), std::string::npos) << missing.err;
    // Drops the entry for program 7, so that the next run can succeed with the same bank file
    // name.
    write_text(dir / "bank" / "bank.toml", "[programs]\n5 = \"quiet.toml\"\n");
    ASSERT_EQ(run_in(dir.path(), SUBSYNTH_PATH, "", song + "--bank bank/bank.toml -o bank.wav")
                  .exit_status,
              0);
    const std::vector<std::uint8_t> direct = read_bytes(dir / "direct.wav");
    for (const char* file : {"option.wav", "both.wav", "channel.wav", "bank.wav"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(read_bytes(dir / file) == direct);
    }
    // Without a patch for program 5 the note falls back to p.toml, at gain 0.3 instead of 0.05.
    // This also shows that the equalities above depend on the options given.
    EXPECT_FALSE(read_bytes(dir / "main.wav") == direct);
}

// A stray real-time byte inside a track is skipped with one warning line.
TEST(SongCommand, SkippedSystemMessagesAreCountedOnOneLine) {
    const test::TempDir dir;
    write_text(dir / "p.toml", patch_text("1.0", 220.0));
    // 0xF8 and 0xFE each follow a delta of 0. The events start at byte 22 of the file, so the
    // first status byte is at 23, the offset the warning must name.
    test::write_bytes(dir / "song.mid",
                      smf(0, 96,
                          {Bytes{0x00, 0xF8, 0x00, 0xFE, 0x00, 0x90, 69, 127, 0x60, 0x80, 69, 0} +
                           end_of_track}));
    const test::Outcome run =
        run_in(dir.path(), SUBSYNTH_PATH, "", "render p.toml --midi song.mid -o out.wav");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err,
              "subsynth: warning: song.mid: 2 system messages inside a track skipped, the first "
              "at byte 23\n");
}

// A quiet sine with a short release, or 64 such voices: a song's voices cheap
// to render, or heavy to hold.
std::string sine_text(int voices = 1) {
    std::string text = "sample_rate = 44100\nduration = 1.0\n";
    for (int v = 0; v < voices; ++v) {
        text +=
            "\n[[voice]]\ngain = 0.0005\n[voice.oscillator]\nwave = \"sine\"\nfrequency = "
            "440.0\n[voice.envelope]\nattack = 0.0\ndecay = 0.0\nsustain = 1.0\nrelease = 0.01\n";
    }
    return text;
}

// What a song leaves out is said on one warning line each: notes past the
// notes a song sounds at once, notes shorter than a sample.
TEST(SongCommand, LeftOutNotesAreCountedOnAWarningLine) {
    const test::TempDir dir;
    write_text(dir / "sine.toml", sine_text());
    struct Case {
        const char* name;
        Bytes midi;
        std::string err;
    };
    // 2048 notes at tick 0; two notes of 0 ticks in a song of 96.
    const Bytes short_notes = smf(0, 96,
                                  {Bytes{0x00, 0x90, 60, 100, 0x00, 60, 0, 0x00, 62, 100, 0x00, 62,
                                         0, 0x60, 0xFF, 0x2F, 0x00}});
    for (const Case& c :
         {Case{"flood", test::chord_flood(1),
               "subsynth: warning: song.mid: a song sounds at most 1024 notes at once: 1024 notes "
               "dropped unheard, 0 stolen while sounding\n"},
          Case{"short", short_notes,
               "subsynth: warning: song.mid: 2 notes last less than one sample at their tempo "
               "and are left out\n"}}) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir / "song.mid", c.midi);
        const test::Outcome run =
            run_in(dir.path(), SUBSYNTH_PATH, "", "render sine.toml --midi song.mid -o out.wav");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.err, c.err);
        MonoSound sound;
        ASSERT_TRUE(read_wav_pcm16_mono(sound, dir / "out.wav").ok());
        EXPECT_GE(sound.length, 22050);
    }
}

// Whether the sanitizers instrument this build (and so the command): they
// reserve far more address space than any limit below leaves.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

// Memory running out while the song renders is the song's fault, told as
// such: 1024 notes of 64 voices each need more than the 400 MB of address
// space left to the command; nothing is written.
TEST(SongCommand, OutOfMemoryNamesTheSong) {
    if (instrumented) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
    const test::TempDir dir;
    write_text(dir / "wide.toml", sine_text(64));
    test::write_bytes(dir / "song.mid", test::chord_flood(1));
    const Bytes old_file(100, 0xAB);
    test::write_bytes(dir / "out.wav", old_file);
    const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "ulimit -v 400000 &&",
                                     "render wide.toml --midi song.mid --threads 1 -o out.wav");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "subsynth: warning: song.mid: a song sounds at most 1024 notes at once: 1024 notes "
              "dropped unheard, 0 stolen while sounding\n"
              "subsynth: song.mid: out of memory rendering the song\n");
    EXPECT_TRUE(read_bytes(dir / "out.wav") == old_file);
}

// A song, a command line and the outcome they must give. The name becomes part of the test's name,
// so it has to be unique and made of letters and digits. Here err is always the whole of standard
// error, compared exactly, and PrintTo keeps the raw MIDI bytes out of the test listing.
struct Fault {
    const char* name;
    Bytes midi;  // written as song.mid
    std::string args;
    int exit_status;
    std::string err;
    friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

const std::string render = "render p.toml --midi song.mid -o out.wav";
const Fault faults[] = {
    {"TruncatedFile", Bytes(one_note.begin(), one_note.end() - 3), render, 2,
     "subsynth: song.mid: byte 18: a chunk of 12 bytes runs past the end of the file (9 bytes "
     "left)\n"},
    {"FormatTwo", smf(2, 96, {end_of_track}), render, 2,
     "subsynth: song.mid: byte 8: format 2 (independent sequences) is not supported; formats 0 "
     "and 1 are\n"},
    {"RunningStatusWithoutStatus", smf(0, 96, {Bytes{0x00, 0x45, 0x40}}), render, 2,
     "subsynth: song.mid: byte 23: track 0: data byte 0x45 where an event starts, with no status "
     "byte before it to repeat\n"},
    // A song that lasts no sample, however it comes to: one rule, one line.
    // Tempos of 0 and 1 microseconds per quarter note: 96 ticks take no sample.
    {"TempoOfNothing",
     smf(0, 96,
         {Bytes{0x00, 0xFF, 0x51, 3, 0, 0, 0, 0x00, 0x90, 69, 127, 0x60, 0x80, 69, 0} +
          end_of_track}),
     render, 2,
     "subsynth: song.mid: the song has no notes to play (its 1 note lasts less than one sample "
     "at its tempo) and ends where it starts\n"},
    {"TempoOfAMicrosecond",
     smf(0, 96,
         {Bytes{0x00, 0xFF, 0x51, 3,    0,    0,  1,   0x00, 0x90, 69, 127, 0x60,
                0x80, 69,   0,    0x00, 0x90, 60, 127, 0x60, 0x80, 60, 0} +
          end_of_track}),
     render, 2,
     "subsynth: song.mid: the song has no notes to play (its 2 notes each last less than one "
     "sample at its tempo) and ends where it starts\n"},
    {"NoTracks", smf(1, 96, {}), render, 2,
     "subsynth: song.mid: the song has no notes to play and ends where it starts\n"},
    {"EndOfTrackAlone", smf(0, 96, {end_of_track}), render, 2,
     "subsynth: song.mid: the song has no notes to play and ends where it starts\n"},
    {"NoteOnAtVelocityZero", smf(0, 96, {Bytes{0x00, 0x90, 69, 0} + end_of_track}), render, 2,
     "subsynth: song.mid: the song has no notes to play and ends where it starts\n"},
    {"NoteOfNoTicks", smf(0, 96, {Bytes{0x00, 0x90, 69, 127, 0x00, 0x80, 69, 0} + end_of_track}),
     render, 2,
     "subsynth: song.mid: the song has no notes to play (its 1 note lasts less than one sample "
     "at its tempo) and ends where it starts\n"},
    {"NoteAboveHalfTheRate", smf(0, 96, {Bytes{0x00, 0x90, 127, 9, 0x60, 127, 0} + end_of_track}),
     "render low.toml --midi song.mid -o out.wav", 2,
     "subsynth: song.mid: the note 127 on channel 1 at byte 23 plays voice 1 at 12543.9 Hz, not "
     "between 0 and half the sample rate (4000 Hz)\n"},
    {"MissingSong", one_note, "render p.toml --midi none.mid -o out.wav", 1,
     std::string("subsynth: cannot read none.mid: ") + std::strerror(ENOENT) + "\n"},
    {"MissingChannelPatch", one_note, render + " --patch 2=none.toml", 1,
     std::string("subsynth: cannot read none.toml: ") + std::strerror(ENOENT) + "\n"},
    {"ChannelOutOfRange", one_note, render + " --patch 17=p.toml", 2,
     "subsynth: render: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '17=p.toml'\n"},
    {"ChannelWithoutFile", one_note, render + " --patch 3=", 2,
     "subsynth: render: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '3='\n"},
    {"ChannelTwice", one_note, render + " --patch 3=p.toml --patch 3=p.toml", 2,
     "subsynth: render: --patch names channel 3 twice\n"},
    {"ChannelPatchAtAnotherRate", one_note, render + " --patch 3=low.toml", 2,
     "subsynth: render: low.toml has a sample rate of 8000 Hz, the main patch 44100 Hz; a song "
     "has one rate\n"},
    {"ProgramOutOfRange", one_note, render + " --program 128=p.toml", 2,
     "subsynth: render: --program takes N=FILE, N 0 to 127 as the file sends it, got "
     "'128=p.toml'\n"},
    {"ProgramTwice", one_note, render + " --program 0=p.toml --program 0=p.toml", 2,
     "subsynth: render: --program names program 0 twice\n"},
    {"ProgramWithoutMidi", one_note, "render p.toml --program 3=p.toml -o out.wav", 2,
     "subsynth: render: --program and --bank go with --midi\n"},
    {"MissingBank", one_note, render + " --bank none.toml", 1,
     std::string("subsynth: cannot read none.toml: ") + std::strerror(ENOENT) + "\n"},
    {"BankProgramOutOfRange", one_note, render + " --bank wide.toml", 2,
     "subsynth: wide.toml:2:1: programs.200 must be a program from 0 to 127\n"},
    {"BankOtherKey", one_note, render + " --bank p.toml", 2,
     "subsynth: p.toml:1:1: sample_rate is not a key of a bank file (programs is)\n"},
    {"BankIsAMidiFile", one_note, render + " --bank song.mid", 2,
     "subsynth: song.mid: not a bank file: it looks like a MIDI file\n"},
    {"SongAsAChannelsPatch", one_note, render + " --patch 2=song.mid", 2,
     "subsynth: song.mid: not a patch file: it looks like a MIDI file; use --midi\n"},
    {"BankPatchAtAnotherRate", one_note, render + " --bank low_bank.toml", 2,
     "subsynth: render: low.toml has a sample rate of 8000 Hz, the main patch 44100 Hz; a "
     "song has one rate\n"},
    {"PatchWithoutMidi", one_note, "render p.toml --patch 3=p.toml -o out.wav", 2,
     "subsynth: render: --patch and --threads go with --midi\n"},
    {"NormalizeAboveOne", one_note, render + " --normalize 1.5", 2,
     "subsynth: render: --normalize takes a peak above 0 and at most 1, got '1.5'\n"},
    {"NormalizeNotANumber", one_note, render + " --normalize loud", 2,
     "subsynth: render: --normalize takes a peak above 0 and at most 1, got 'loud'\n"},
};

class Faults : public testing::TestWithParam<Fault> {};

// Each case gets a fresh directory with the same supporting files, whether its command names them
// or not, so a row of the table only has to supply the song and the arguments.
TEST_P(Faults, AreOneLineAndWriteNothing) {
    const Fault& f = GetParam();
    const test::TempDir dir;
    write_text(dir / "p.toml", patch_text("1.0", 220.0));
    // At 8000 Hz the highest frequency allowed is 4000 Hz, and note 127, 440 * 2^(58/12) or about
    // 12543.9 Hz, lies well above it. The same patch serves the cases where a channel or a bank
    // brings in a rate other than 44100 Hz.
    write_text(dir / "low.toml", patch_text("1.0", 220.0, "", 0.3, 8000));
    // The key 200 stands at the start of the second line, hence the 2:1 in the expected message.
    write_text(dir / "wide.toml", "[programs]\n200 = \"p.toml\"\n");
    // The program number is valid here, so the fault can come only from the sample rate of the
    // patch it names.
    write_text(dir / "low_bank.toml", "[programs]\n0 = \"low.toml\"\n");
    // Written in every case, even for MissingSong, whose arguments name none.mid instead.
    test::write_bytes(dir / "song.mid", f.midi);
    // An output file from before the run, with contents no render would produce. If the command
    // opened or truncated out.wav before it found the fault, the last check would fail.
    const Bytes old_file(100, 0xAB);
    test::write_bytes(dir / "out.wav", old_file);
    const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", f.args);
    EXPECT_EQ(run.exit_status, f.exit_status);
    EXPECT_EQ(run.err, f.err);
    EXPECT_EQ(run.out, "");
    // Compared inside EXPECT_TRUE so that a failure does not print both files byte by byte.
    EXPECT_TRUE(read_bytes(dir / "out.wav") == old_file);
}

INSTANTIATE_TEST_SUITE_P(SongCommand, Faults, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace subsynth

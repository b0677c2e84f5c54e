// `subsynth info` and `subsynth convert` as shipped: what they tell and write
// for every encoding the kit writes and for libsndfile's files, the round
// trips through each encoding, the channel mixes, a signal in the middle of a
// conversion, and the exit statuses with their one-line messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/programs/run_binary.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/any.hpp"
#include "wavio/probe.hpp"

namespace subsynth {
namespace {

using test::Call;
using test::read_bytes;
using test::run_in;
using test::see_help;
using test::TempDir;

// Every encoding of the table, in its order.
const std::vector<Encoding> kit_encodings = [] {
    std::vector<Encoding> all;
    for (const EncodingKind& kind : encoding_kinds) all.push_back(kind.encoding);
    return all;
}();

std::vector<double> tone(std::size_t n, double step) {
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = 0.7 * std::sin(step * static_cast<double>(i));
    }
    return s;
}

const StereoSound stereo_tone{22050, 16, 1000, tone(1000, 0.03), tone(1000, 0.11)};
const MonoSound mono_tone{22050, 16, 1000, tone(1000, 0.05)};

test::Outcome run_subsynth(const TempDir& dir, const std::string& args,
                           const std::string& setup = "") {
    return run_in(dir.path(), SUBSYNTH_PATH, setup, args);
}

// ------------------------------------------------------------------ info

TEST(Info, TellsWhatEveryEncodingAndLayoutHolds) {
    const TempDir dir;
    std::string files;
    std::vector<WavInfo> infos;
    for (const Encoding e : kit_encodings) {
        for (const int channels : {1, 2}) {
            const std::string name = std::string(encoding_name(e)) + std::to_string(channels);
            ASSERT_TRUE((channels == 1 ? write_wav(mono_tone, dir / (name + ".wav"), e)
                                       : write_wav(stereo_tone, dir / (name + ".wav"), e))
                            .ok());
            files += " " + name + ".wav";
            infos.emplace_back();
            ASSERT_TRUE(probe_wav(infos.back(), dir / (name + ".wav")).ok());
        }
    }
    const test::Outcome text = run_subsynth(dir, "info" + files);
    ASSERT_EQ(text.exit_status, 0) << text.err;
    const test::Outcome json = run_subsynth(dir, "info --json" + files);
    ASSERT_EQ(json.exit_status, 0) << json.err;
    for (const WavInfo& info : infos) {
        SCOPED_TRACE(describe(info));
        EXPECT_NE(text.out.find("  encoding      " + describe(info) + " (" +
                                encoding_name(info.encoding) + ")\n  channels      " +
                                std::to_string(info.channels) +
                                "\n  sample rate   22050 Hz\n  bits          " +
                                std::to_string(info.bits_per_sample) +
                                "\n  frames        1000\n  duration      0.045351 s\n"),
                  std::string::npos)
            << text.out;
        EXPECT_NE(json.out.find(std::string("\"encoding\": \"") + encoding_name(info.encoding) +
                                "\", \"description\": \"" + describe(info) + "\""),
                  std::string::npos);
    }
    EXPECT_NE(text.out.find("  blocks        512 bytes, 505 frames each\n"), std::string::npos);
    // One JSON object a line, one line a file, each as a JSON parser reads it.
    test::write_bytes(dir / "info.json",
                      std::vector<std::uint8_t>(json.out.begin(), json.out.end()));
    const test::Outcome parsed =
        run_in(dir.path(), "python3", "",
               "-c \"import json,sys; r=[json.loads(l) for l in open('info.json')]; "
               "print(len(r), sum(o['frames'] for o in r), r[9]['samples_per_block'], "
               "r[9]['duration'])\"");
    EXPECT_EQ(parsed.out, std::to_string(2 * kit_encodings.size()) + " " +
                              std::to_string(2000 * kit_encodings.size()) + " 505 0.0453514739\n");
}

// The files of another writer: libsndfile's IMA ADPCM counts whole blocks.
TEST(Info, TellsLibsndfilesFiles) {
    const TempDir dir;
    struct Row {
        int format;
        int channels;
        const char* expected;
    };
    const Row rows[] = {
        {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2,
         "\"encoding\": \"ima_adpcm\", \"description\": \"IMA ADPCM stereo\", \"format_tag\": 17, "
         "\"extensible\": false, \"channels\": 2, \"sample_rate\": 8000, \"bits_per_sample\": 4, "
         "\"block_align\": 512, \"samples_per_block\": 505, \"frames\": 1010"},
        {SF_FORMAT_WAVEX | SF_FORMAT_ULAW, 1,
         "\"encoding\": \"mulaw\", \"description\": \"mu-law mono\", \"format_tag\": 7, "
         "\"extensible\": true, \"channels\": 1, \"sample_rate\": 8000, \"bits_per_sample\": 8, "
         "\"block_align\": 1, \"samples_per_block\": 1, \"frames\": 1000"},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2,
         "\"encoding\": \"pcm24\", \"description\": \"24-bit PCM stereo\", \"format_tag\": 1, "
         "\"extensible\": false, \"channels\": 2, \"sample_rate\": 8000, \"bits_per_sample\": 24, "
         "\"block_align\": 6, \"samples_per_block\": 1, \"frames\": 1000"},
        {SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1,
         "\"encoding\": \"other\", \"description\": \"MS ADPCM mono\", \"format_tag\": 2, "
         "\"extensible\": false, \"channels\": 1, \"sample_rate\": 8000, \"bits_per_sample\": 4, "
         "\"block_align\": 256, \"samples_per_block\": 500"},
    };
    for (const Row& row : rows) {
        SF_INFO sf{};
        sf.samplerate = 8000;
        sf.channels = row.channels;
        sf.format = row.format;
        SNDFILE* file = sf_open((dir / "sf.wav").c_str(), SFM_WRITE, &sf);
        ASSERT_NE(file, nullptr);
        const std::vector<short> silence(2000, 0);
        sf_writef_short(file, silence.data(), 1000);
        sf_close(file);
        const test::Outcome run = run_subsynth(dir, "info --json sf.wav");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_NE(run.out.find(row.expected), std::string::npos) << run.out;
    }
}

// What a script reads: one field a line, a record for a file that cannot be
// read, and a name that is not UTF-8 given back byte for byte by a JSON
// reader that undoes the stated escape (Python's surrogateescape).
TEST(Info, ServesScriptsOneFieldOrValidJsonForAnyName) {
    const TempDir dir;
    ASSERT_TRUE(write_wav(stereo_tone, dir / "s.wav", Encoding::pcm24).ok());
    const struct {
        const char* flag;
        const char* value;
    } fields[] = {{"-r", "22050"}, {"-c", "2"},        {"-b", "24"},      {"-e", "pcm24"},
                  {"-s", "1000"},  {"-D", "0.045351"}, {"-B", "1058400"}, {"--rate", "22050"}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.flag);
        const test::Outcome run = run_subsynth(dir, std::string("info ") + f.flag + " s.wav s.wav");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(f.value) + "\n" + f.value + "\n");
    }
    const test::Outcome plain = run_subsynth(dir, "info s.wav");
    EXPECT_NE(plain.out.find("  time          0:00:00.045\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  file size     6068 bytes\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  bit rate      1058.4 kb/s\n"), std::string::npos) << plain.out;

    const test::Outcome json =
        run_subsynth(dir, "info --json \"$(printf 'caf\\303\\251\\377.wav')\" gone.wav",
                     "cp s.wav \"$(printf 'caf\\303\\251\\377.wav')\" &&");
    EXPECT_EQ(json.exit_status, 1);
    test::write_bytes(dir / "info.json",
                      std::vector<std::uint8_t>(json.out.begin(), json.out.end()));
    const test::Outcome parsed = run_in(
        dir.path(), "python3", "",
        "-c \"import json,os; r=[json.loads(l) for l in open('info.json', encoding='utf-8')]; "
        "print(os.fsencode(r[0]['file']) == b'caf\\xc3\\xa9\\xff.wav', r[0]['frames'], "
        "r[0]['time'], r[1])\"");
    EXPECT_EQ(parsed.out, "True 1000 0:00:00.045 {'file': 'gone.wav', 'error': '" +
                              std::string(std::strerror(ENOENT)) + "'}\n")
        << parsed.err;
}

// `-` is standard input: a file redirected, a pipe, and a stream whose
// header states no length (FFmpeg's into a pipe), which info calls unknown
// and convert reads to its end.
TEST(Info, DashIsStandardInputAndAStreamsLengthIsUnknown) {
    const TempDir dir;
    ASSERT_TRUE(write_wav(mono_tone, dir / "in.wav", Encoding::float32).ok());
    const test::Outcome redirected = run_subsynth(dir, "info -s - < in.wav");
    EXPECT_EQ(redirected.out, "1000\n");
    const test::Outcome piped = run_subsynth(dir, "info -s -", "cat in.wav |");
    EXPECT_EQ(piped.out, "1000\n");
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:r=8000:d=0.5 -c:a pcm_s24le -f wav "
        "- |";
    const test::Outcome streamed = run_subsynth(dir, "info -", ffmpeg);
    EXPECT_NE(
        streamed.out.find("  frames        unknown: a stream whose header states no length\n"),
        std::string::npos)
        << streamed.out;
    EXPECT_EQ(streamed.out.find("duration"), std::string::npos) << streamed.out;
    EXPECT_NE(run_subsynth(dir, "info --json -", ffmpeg).out.find("\"frames\": null"),
              std::string::npos);
    const test::Outcome converted = run_subsynth(dir, "convert - out.wav", ffmpeg);
    ASSERT_EQ(converted.exit_status, 0) << converted.err;
    EXPECT_EQ(converted.err, "");
    MonoSound m;
    ASSERT_EQ(read_wav(m, dir / "out.wav"), WavStatus{});
    EXPECT_EQ(m.length, 4000);
    EXPECT_EQ(m.bits_per_sample, 24);
    // The same samples as FFmpeg's own file of the same tone, whole.
    ASSERT_EQ(run_in(dir.path(), "sh", "",
                     "-c \"ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:r=8000:d=0.5 "
                     "-c:a pcm_s24le whole.wav\"")
                  .exit_status,
              0);
    MonoSound whole;
    ASSERT_EQ(read_wav(whole, dir / "whole.wav"), WavStatus{});
    EXPECT_EQ(m.samples, whole.samples);
    // Mixed down on the way, as copy_frames() mixes.
    const test::Outcome mono =
        run_subsynth(dir, "convert - two.wav --channels 2 --encoding s16", ffmpeg);
    ASSERT_EQ(mono.exit_status, 0) << mono.err;
    StereoSound two;
    ASSERT_EQ(read_wav(two, dir / "two.wav"), WavStatus{});
    EXPECT_EQ(two.left, two.right);
    EXPECT_EQ(two.length, 4000);
}

// --------------------------------------------------------------- convert

// Without --encoding the input's own is kept: every encoding's file comes
// back byte for byte (IMA ADPCM, whose samples are coded again, as the same
// encoding); an alias in any case names its row.
TEST(Convert, KeepsTheInputsEncodingAndTakesAliases) {
    const TempDir dir;
    for (const Encoding e : kit_encodings) {
        SCOPED_TRACE(encoding_name(e));
        ASSERT_TRUE(write_wav(stereo_tone, dir / "in.wav", e).ok());
        const test::Outcome run = run_subsynth(dir, "convert in.wav kept.wav");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        WavInfo info;
        ASSERT_TRUE(probe_wav(info, dir / "kept.wav").ok());
        EXPECT_EQ(info.encoding, e);
        if (e != Encoding::ima_adpcm) {
            EXPECT_EQ(read_bytes(dir / "kept.wav"), read_bytes(dir / "in.wav"));
        }
    }
    const struct {
        const char* alias;
        Encoding encoding;
    } aliases[] = {
        {"ulaw", Encoding::mulaw},         {"U-Law", Encoding::mulaw}, {"mu-law", Encoding::mulaw},
        {"A-LAW", Encoding::alaw},         {"s8", Encoding::pcm8},     {"u8", Encoding::pcm8},
        {"S16", Encoding::pcm16},          {"s24", Encoding::pcm24},   {"s32", Encoding::pcm32},
        {"f32", Encoding::float32},        {"F64", Encoding::float64}, {"ima", Encoding::ima_adpcm},
        {"ima-adpcm", Encoding::ima_adpcm}};
    ASSERT_TRUE(write_wav(mono_tone, dir / "in.wav", Encoding::pcm16).ok());
    for (const auto& a : aliases) {
        SCOPED_TRACE(a.alias);
        const test::Outcome run =
            run_subsynth(dir, std::string("convert in.wav a.wav --encoding ") + a.alias);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        WavInfo info;
        ASSERT_TRUE(probe_wav(info, dir / "a.wav").ok());
        EXPECT_EQ(info.encoding, a.encoding);
    }
}

// The power of the tone at `hz` in the middle half of `s`, over the power of
// all of it there: 1 for a pure tone of that frequency (Goertzel's sum).
double tone_share(const std::vector<double>& s, double hz, double rate) {
    const std::size_t first = s.size() / 4;
    const std::size_t count = s.size() / 2;
    const double w = 2 * 3.14159265358979323846 * hz / rate;
    double re = 0;
    double im = 0;
    double all = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = s[first + i];
        re += v * std::cos(w * static_cast<double>(i));
        im += v * std::sin(w * static_cast<double>(i));
        all += v * v;
    }
    return 2 * (re * re + im * im) / static_cast<double>(count) / all;
}

// --rate resamples: the count is the input's scaled to the new rate, a tone
// keeps its pitch and level, and one above the new Nyquist frequency is gone.
TEST(Convert, ResamplesToTheRateAskedKeepingTheToneAndDroppingWhatNoLongerFits) {
    const TempDir dir;
    MonoSound sound{44100, 16, 44100, {}};
    for (int i = 0; i < sound.length; ++i) {
        sound.samples.push_back(0.5 * std::sin(2 * 3.14159265358979323846 * 1000 * i / 44100.0) +
                                0.25 * std::sin(2 * 3.14159265358979323846 * 19000 * i / 44100.0));
    }
    ASSERT_TRUE(write_wav(sound, dir / "in.wav", Encoding::float64).ok());
    ASSERT_EQ(run_subsynth(dir, "convert in.wav up.wav --rate 48000").exit_status, 0);
    ASSERT_EQ(run_subsynth(dir, "convert in.wav down.wav --rate 16000").exit_status, 0);
    MonoSound up;
    MonoSound down;
    ASSERT_EQ(read_wav(up, dir / "up.wav"), WavStatus{});
    ASSERT_EQ(read_wav(down, dir / "down.wav"), WavStatus{});
    EXPECT_EQ(up.sample_rate, 48000);
    EXPECT_EQ(up.length, 48000);
    EXPECT_EQ(down.length, 16000);
    // Both tones are kept below 24 kHz: 0.25^2 / (0.5^2 + 0.25^2) of the power at
    // 19 kHz, to within the resampler's pass band (19 kHz stands at 0.86 of
    // the input's Nyquist frequency, where it is flat to a few thousandths of
    // a decibel).
    EXPECT_NEAR(tone_share(up.samples, 1000, 48000), 0.8, 5e-4);
    EXPECT_NEAR(tone_share(up.samples, 19000, 48000), 0.2, 5e-4);
    EXPECT_NEAR(tone_share(up.samples, 1000, 48000) + tone_share(up.samples, 19000, 48000), 1.0,
                1e-6);
    // Below 8 kHz only the 1 kHz tone is left, at its level.
    EXPECT_NEAR(tone_share(down.samples, 1000, 16000), 1.0, 1e-6);
    double peak = 0;
    for (std::size_t i = 4000; i < 12000; ++i) peak = std::max(peak, std::fabs(down.samples[i]));
    EXPECT_NEAR(peak, 0.5, 1e-3);
    // render --rate: the preset at 22050 Hz, half its frames.
    ASSERT_EQ(run_subsynth(dir, "render --preset droptom --rate 22050 -o r.wav").exit_status, 0);
    MonoSound r;
    ASSERT_EQ(read_wav(r, dir / "r.wav"), WavStatus{});
    EXPECT_EQ(r.sample_rate, 22050);
    EXPECT_EQ(r.length, 22050);
}

// A loud sound rendered to float keeps every sample beyond full scale.
TEST(Convert, FloatKeepsWhatLiesBeyondFullScale) {
    const TempDir dir;
    const MonoSound loud{8000, 16, 3, {1.75, -2.5, 0.25}};
    ASSERT_TRUE(write_wav(loud, dir / "loud.wav", Encoding::float64).ok());
    ASSERT_EQ(run_subsynth(dir, "convert loud.wav f32.wav --encoding f32").exit_status, 0);
    MonoSound back;
    ASSERT_EQ(read_wav(back, dir / "f32.wav"), WavStatus{});
    EXPECT_EQ(back.samples, loud.samples);
}

// Round trips: 16-bit PCM into each encoding and back. Each step writes what
// the library's own read of its input, written in the step's encoding, gives.
TEST(Convert, RoundTripsThroughEveryEncodingAsTheLibraryReadsThem) {
    const TempDir dir;
    for (const int channels : {1, 2}) {
        ASSERT_TRUE((channels == 1 ? write_wav(mono_tone, dir / "in.wav", Encoding::pcm16)
                                   : write_wav(stereo_tone, dir / "in.wav", Encoding::pcm16))
                        .ok());
        for (const Encoding e : kit_encodings) {
            SCOPED_TRACE(std::string(encoding_name(e)) + " " + std::to_string(channels));
            const std::string name = encoding_name(e);
            const test::Outcome there =
                run_subsynth(dir, "convert in.wav mid.wav --encoding " + name);
            ASSERT_EQ(there.exit_status, 0) << there.err;
            const test::Outcome back =
                run_subsynth(dir, "convert mid.wav back.wav --encoding pcm16");
            ASSERT_EQ(back.exit_status, 0) << back.err;
            EXPECT_TRUE(there.err.empty() && back.err.empty());
            // The library's own steps, through the record of the file's layout.
            const auto library_steps = [&](auto in, auto mid) {
                ASSERT_TRUE(read_wav(in, dir / "in.wav").ok());
                ASSERT_TRUE(write_wav(in, dir / "lib_mid.wav", e).ok());
                ASSERT_TRUE(read_wav(mid, dir / "lib_mid.wav").ok());
                ASSERT_TRUE(write_wav(mid, dir / "lib_back.wav", Encoding::pcm16).ok());
            };
            if (channels == 1) {
                ASSERT_NO_FATAL_FAILURE(library_steps(MonoSound{}, MonoSound{}));
            } else {
                ASSERT_NO_FATAL_FAILURE(library_steps(StereoSound{}, StereoSound{}));
            }
            EXPECT_EQ(read_bytes(dir / "mid.wav"), read_bytes(dir / "lib_mid.wav"));
            EXPECT_EQ(read_bytes(dir / "back.wav"), read_bytes(dir / "lib_back.wav"));
        }
    }
}

// Stereo to mono is (L + R) / 2 for each frame; mono to stereo both channels equal.
TEST(Convert, MixesStereoDownAndSpreadsMonoAlike) {
    const TempDir dir;
    ASSERT_TRUE(write_wav(stereo_tone, dir / "s.wav", Encoding::pcm16).ok());
    ASSERT_EQ(run_subsynth(dir, "convert s.wav m.wav --encoding pcm16 --channels 1").exit_status,
              0);
    StereoSound s;
    MonoSound m;
    ASSERT_TRUE(read_wav(s, dir / "s.wav").ok());
    ASSERT_TRUE(read_wav(m, dir / "m.wav").ok());
    MonoSound mix{s.sample_rate, 16, s.length, {}};
    for (int i = 0; i < s.length; ++i) {
        mix.samples.push_back((s.left[i] + s.right[i]) / 2);
    }
    ASSERT_TRUE(write_wav(mix, dir / "mix.wav", Encoding::pcm16).ok());
    EXPECT_EQ(read_bytes(dir / "m.wav"), read_bytes(dir / "mix.wav"));

    ASSERT_EQ(
        run_subsynth(dir, "convert m.wav two.wav --encoding ima_adpcm --channels 2").exit_status,
        0);
    StereoSound two;
    MonoSound one;
    ASSERT_TRUE(read_wav(two, dir / "two.wav").ok());
    ASSERT_EQ(run_subsynth(dir, "convert m.wav one.wav --encoding ima_adpcm").exit_status, 0);
    ASSERT_TRUE(read_wav(one, dir / "one.wav").ok());
    EXPECT_EQ(two.left, one.samples);
    EXPECT_EQ(two.right, one.samples);
}

// libsndfile's files converted to 16-bit PCM hold the values libsndfile decodes.
TEST(Convert, LibsndfilesFilesConvertToWhatItDecodes) {
    const TempDir dir;
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, SF_FORMAT_WAVEX | SF_FORMAT_ALAW,
                             SF_FORMAT_WAV | SF_FORMAT_PCM_U8}) {
        SCOPED_TRACE(format);
        SF_INFO info{};
        info.samplerate = 16000;
        info.channels = 2;
        info.format = format;
        SNDFILE* file = sf_open((dir / "sf.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> frames;
        for (int i = 0; i < 1500; ++i) {
            frames.push_back(static_cast<short>(20000 * std::sin(0.02 * i)));
            frames.push_back(static_cast<short>(-15000 * std::sin(0.07 * i)));
        }
        sf_writef_short(file, frames.data(), 1500);
        sf_close(file);
        file = sf_open((dir / "sf.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> decoded(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_short(file, decoded.data(), info.frames);
        sf_close(file);

        ASSERT_EQ(run_subsynth(dir, "convert sf.wav out.wav --encoding pcm16").exit_status, 0);
        const std::vector<std::uint8_t> out = read_bytes(dir / "out.wav");
        ASSERT_EQ(out.size(), 44 + decoded.size() * 2);
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            ASSERT_EQ(static_cast<short>(out[44 + 2 * i] | (out[45 + 2 * i] << 8)), decoded[i])
                << "value " << i;
        }
    }
}

// SIGKILL cannot be caught: only a file without a name leaves nothing then.
TEST(Convert, ASignalInTheMiddleLeavesTheOldFileAlone) {
    const struct {
        const char* name;
        int signal;
        bool named_temporary;  // the kernel refuses files without a name
    } stops[] = {{"SIGTERM", SIGTERM, false},
                 {"kill -9", SIGKILL, false},
                 {"SIGTERM, named temporary", SIGTERM, true},
                 {"SIGINT, named temporary", SIGINT, true},
                 {"SIGHUP, named temporary", SIGHUP, true}};
    const bool can_refuse = test::in_child(test::refuse_unnamed_files).empty();
    const TempDir source_dir;
    constexpr std::int32_t frames = 1 << 20;
    ASSERT_TRUE(write_wav(MonoSound{44100, 16, frames, tone(frames, 0.01)}, source_dir / "long.wav",
                          Encoding::pcm16)
                    .ok());
    const std::vector<std::uint8_t> source = read_bytes(source_dir / "long.wav");
    // More than a pipe holds (64 KiB): once it is written the command is in
    // the middle of its copy, waiting for the rest.
    const std::size_t fed = std::size_t{1} << 20;
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        if (stop.named_temporary && !can_refuse) {
            GTEST_SKIP() << "no seccomp filter to refuse files without a name";
        }
        const TempDir dir;
        const std::vector<std::uint8_t> old_file(100, 0xAB);
        test::write_bytes(dir / "out.wav", old_file);
        ASSERT_EQ(::mkfifo((dir / "in.wav").c_str(), 0600), 0);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const test::Started started =
            test::start(dir.path(), SUBSYNTH_PATH,
                        {"convert", "in.wav", "out.wav", "--encoding", "ima_adpcm"}, null, [&] {
                            if (stop.named_temporary) {
                                static_cast<void>(test::refuse_unnamed_files());
                            }
                        });
        ::close(null);
        const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
        const int fifo = ::open((dir / "in.wav").c_str(), O_WRONLY | O_CLOEXEC);
        std::size_t written = 0;
        for (ssize_t n = 0;
             written < fed && (n = ::write(fifo, source.data() + written, fed - written)) > 0;) {
            written += static_cast<std::size_t>(n);
        }
        ::kill(started.pid, stop.signal);
        const test::Ended ended = test::finish(started);
        ::close(fifo);
        std::signal(SIGPIPE, sigpipe);
        EXPECT_EQ(written, fed);
        EXPECT_EQ(ended.signal, stop.signal);  // a shell reports 128 + the signal
        EXPECT_EQ(ended.err, "");
        EXPECT_EQ(read_bytes(dir / "out.wav"), old_file);
        EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"in.wav", "out.wav"}));
    }
}

const std::string pcm16_file = "cp in.wav good.wav &&";
// A 64-bit float mono file of three samples, 0.5, a NaN and -0.5.
const std::string nan_file =
    "printf 'RIFF\\074\\0\\0\\0WAVEfmt \\020\\0\\0\\0\\003\\0\\001\\0\\100\\037\\0\\0"
    "\\0\\372\\0\\0\\010\\0\\100\\0data\\030\\0\\0\\0\\0\\0\\0\\0\\0\\0\\340\\077"
    "\\0\\0\\0\\0\\0\\0\\370\\177\\0\\0\\0\\0\\0\\0\\340\\277' > n.wav &&";
const std::string nan_line =
    "subsynth: cannot write out.wav: a sample is not a finite number (NaN, an infinity, or beyond "
    "the largest float in a 32-bit float file)\n";

const Call calls[] = {
    {"InfoHelp", "", "info --help", 0, "--json"},
    {"ConvertHelp", "", "convert --help", 0, "(L + R) / 2"},
    {"InfoNoFile", "", "info", 2,
     "subsynth: info: name at least one WAV file (- for standard input)" +
         test::see_help_of("info")},
    {"InfoMissing", "", "info none.wav", 1,
     std::string("subsynth: cannot read none.wav: ") + std::strerror(ENOENT) + "\n"},
    {"InfoNotWave", "printf 'this is a text file, not a wave' > t.wav &&", "info t.wav", 1,
     "subsynth: cannot read t.wav: not a RIFF/WAVE file\n"},
    {"InfoTellsTheRestAfterAFailure", "", "info none.wav in.wav", 1,
     std::string("subsynth: cannot read none.wav: ") + std::strerror(ENOENT) + "\n"},
    {"ConvertNoOutput", "", "convert in.wav", 2,
     "subsynth: convert: name the file to read and the file to write (- for standard input or "
     "output)" +
         test::see_help_of("convert")},
    {"ConvertUnknownEncoding", "", "convert in.wav out.wav --encoding flac", 2,
     "subsynth: convert: no encoding named 'flac': the encodings are pcm8, pcm16, mulaw, alaw, "
     "ima_adpcm, pcm24, pcm32, float32 and float64, or an alias of one" +
         test::see_help_of("convert")},
    {"ConvertThreeChannels", "", "convert in.wav out.wav --encoding pcm8 --channels 3", 2,
     "subsynth: convert: --channels takes 1 or 2, got 3" + test::see_help_of("convert")},
    {"ConvertMissingInput", "", "convert none.wav out.wav --encoding pcm8", 1,
     std::string("subsynth: cannot read none.wav: ") + std::strerror(ENOENT) + "\n"},
    {"ConvertOtherEncoding", "sox -n -r 8000 -e ms-adpcm t.wav synth 0.1 sine 300 &&",
     "convert t.wav out.wav --encoding pcm16", 1,
     "subsynth: cannot read t.wav: it holds MS ADPCM mono, which this kit does not decode\n"},
    {"ConvertDiskFull", "", "convert in.wav /dev/full --encoding mulaw", 1,
     std::string("subsynth: cannot write /dev/full: ") + std::strerror(ENOSPC) + "\n"},
    {"ConvertTruncated", "head -c 1044 in.wav > cut.wav &&",
     "convert cut.wav x.wav --encoding alaw", 0,
     "subsynth: cut.wav: the file holds fewer samples than its header states; converting the "
     "500 frames present\n"},
    // A rate the output's header cannot state is refused before it is written.
    {"ConvertRateOfNothing",
     "cp in.wav r.wav && printf '\\0\\0\\0\\0' | dd of=r.wav bs=1 seek=24 conv=notrunc 2>/dev/null "
     "&&",
     "convert r.wav out.wav --encoding pcm16", 1,
     "subsynth: cannot write out.wav: r.wav states a sample rate of 0 Hz, and a pcm16 mono file "
     "states 1 to 134217727 Hz\n"},
    {"ConvertRateBeyondAHeader",
     "cp in.wav r.wav && printf '\\377\\377\\377\\377' | dd of=r.wav bs=1 seek=24 conv=notrunc "
     "2>/dev/null &&",
     "convert r.wav out.wav --encoding ima_adpcm --channels 2", 1,
     "subsynth: cannot write out.wav: r.wav states a sample rate of 4294967295 Hz, and a "
     "ima_adpcm stereo file states 1 to 268435455 Hz\n"},
    // A float file may hold a NaN; no encoding is written with one, its own neither.
    {"ConvertNaN", nan_file, "convert n.wav out.wav --encoding pcm16", 1, nan_line},
    {"ConvertNaNToFloat", nan_file, "convert n.wav out.wav", 1, nan_line},
    // A FIFO tells no size before its frames are declared to the output: a cut is a failure.
    {"ConvertCutFifo", "mkfifo f.wav && (head -c 1044 in.wav > f.wav &) &&",
     "convert f.wav out.wav --encoding alaw", 1,
     "subsynth: cannot read f.wav: the file holds fewer samples than its header states\n"},
};

class Calls : public testing::TestWithParam<Call> {};

// Every failure is one line on standard error, and out.wav, there before, is
// left as it was.
TEST_P(Calls, ExitWithTheirStatusAndOneLine) {
    const Call& c = GetParam();
    const TempDir dir;
    ASSERT_TRUE(write_wav(mono_tone, dir / "in.wav", Encoding::pcm16).ok());
    const std::vector<std::uint8_t> old_file(100, 0xAB);
    test::write_bytes(dir / "out.wav", old_file);
    const test::Outcome run = run_subsynth(dir, c.args, c.setup);
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.exit_status == 0 && c.name != std::string("ConvertTruncated")) {
        EXPECT_NE(run.out.find(c.err), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(read_bytes(dir / "out.wav"), old_file);
}

INSTANTIATE_TEST_SUITE_P(Info, Calls, testing::ValuesIn(calls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace subsynth

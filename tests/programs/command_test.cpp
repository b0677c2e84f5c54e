// The subsynth command as it is shipped: exit statuses and one-line messages,
// every encoding it writes, and every byte it prints to standard output
// checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "synth/engine.hpp"
#include "synth/presets.hpp"
#include "synth/toml/patch_file.hpp"
#include "tests/programs/run_binary.hpp"
#include "tests/support/child.hpp"
#include "tests/support/midi_image.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/any.hpp"
#include "wavio/encoding.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::Call;
using test::read_bytes;
using test::run_in;
using test::see_help;

std::string text_of(const std::filesystem::path& p) {
    const std::vector<std::uint8_t> bytes = read_bytes(p);
    return {bytes.begin(), bytes.end()};
}

// The subcommands the command lists, `play` among them where it was built.
const std::string subcommands = SUBSYNTH_HAS_PLAY ? "render, presets, info, convert or play"
                                                  : "render, presets, info or convert";

// A voice whose level and gain, each within its range, overflow doubles.
const std::string loud_patch =
    "printf 'sample_rate = 8000\\nduration = 0.01\\n[[voice]]\\ngain = 1e300\\n"
    "[voice.oscillator]\\nwave = \"sine\"\\nfrequency = 100.0\\nlevel = 1e300\\n' > "
    "loud.toml &&";
const std::string loud_line =
    "subsynth: loud.toml: voice[1]'s samples are not finite numbers from sample 1 (0.000125 s) "
    "on: its levels and gain take them beyond the range of doubles\n";

const Call calls[] = {
    {"Help", "", "--help", 0, "render"},
    {"RenderHelp", "", "render --help", 0, "--encoding"},
    {"PresetsHelp", "", "presets --help", 0, "--print"},
    {"Version", "", "--version", 0, "subsynth 0."},
    {"VersionShort", "", "-V", 0, "subsynth 0."},
    {"HelpOfASubcommand", "", "help convert", 0, "(L + R) / 2"},
    {"NoSubcommand", "", "", 2, "subsynth: name a subcommand: " + subcommands + see_help},
    {"UnknownSubcommand", "", "sing x", 2,
     "subsynth: no subcommand 'sing': the subcommands are " + subcommands + see_help},
    {"MistypedSubcommand", "", "rendr --preset lowsaw -o out.wav", 2,
     "subsynth: no subcommand 'rendr': did you mean 'render'?" + see_help},
    {"UnknownOption", "", "--rate 48000", 2, "subsynth: no option --rate" + see_help},
    {"UnknownSubcommandOption", "", "render --preset lowsaw -o out.wav --rat 8000", 2,
     "subsynth: render: no option --rat" + test::see_help_of("render")},
    {"ArgumentTooMany", "", "render --preset lowsaw -o out.wav 48000 extra", 2,
     "subsynth: render: one argument too many: 'extra'" + test::see_help_of("render")},
    {"OptionTwice", "", "render --preset lowsaw -o a.wav -o b.wav", 2,
     "subsynth: render: --output is given more than once" + test::see_help_of("render")},
    {"OptionWithoutValue", "", "render --preset lowsaw -o", 2,
     "subsynth: render: --output needs a value" + test::see_help_of("render")},
    {"NotANumber", "", "render --preset lowsaw -o out.wav --channels two", 2,
     "subsynth: render: --channels takes a whole number, got 'two'" + test::see_help_of("render")},
    {"NoOutput", "", "render --preset lowsaw", 2,
     "subsynth: render: name the file to write with -o FILE (- for standard output)" +
         test::see_help_of("render")},
    {"UnknownEncoding", "", "render --preset lowsaw -o out.wav --encoding flac", 2,
     "subsynth: render: no encoding named 'flac': the encodings are pcm8, pcm16, mulaw, alaw, "
     "ima_adpcm, pcm24, pcm32, float32 and float64, or an alias of one" +
         test::see_help_of("render")},
    {"PatchAndPreset", "echo > p.toml &&", "render p.toml --preset lowsaw -o out.wav", 2,
     "subsynth: render: give one patch file or one --preset NAME\n"},
    {"UnknownPreset", "", "render --preset bass -o out.wav", 2,
     "subsynth: render: no preset named 'bass' (subsynth presets lists them)\n"},
    {"BadPatch", "printf 'duration = 1.0\\n[[voice]]\\ngain = nan\\n' > bad.toml &&",
     "render bad.toml -o out.wav", 2,
     "subsynth: bad.toml:2:1: voice[1].oscillator is missing: the voice's [voice.oscillator] "
     "table\n"},
    // A file that is no patch at all says what it looks like.
    {"PatchIsAWavFile", "printf 'RIFF\\044\\0\\0\\0WAVEfmt ' > tom.wav &&",
     "render tom.wav -o out.wav", 2,
     "subsynth: tom.wav: not a patch file: it looks like a WAV file\n"},
    {"PatchIsAMidiFile", "printf 'MThd\\0\\0\\0\\6' > song.mid &&", "render song.mid -o out.wav", 2,
     "subsynth: song.mid: not a patch file: it looks like a MIDI file; use --midi\n"},
    // One rule for a file too large to be what it is named as: exit 2, as for
    // any other fault of a patch or a song.
    {"PatchTooLarge", "truncate -s 1048577 big.toml &&", "render big.toml -o out.wav", 2,
     "subsynth: big.toml: larger than 1 MiB, too large for a patch file\n"},
    {"SongTooLarge", "truncate -s 67108865 big.mid &&",
     "render --preset lowsaw --midi big.mid -o out.wav", 2,
     "subsynth: big.mid: larger than 64 MiB, too large for a MIDI file\n"},
    // A sound whose samples stop being finite numbers is refused as the patch's
    // fault, whatever the encoding and with --normalize, naming the block.
    {"SamplesNotFinite", loud_patch, "render loud.toml -o out.wav", 2, loud_line},
    {"SamplesNotFiniteAsFloat", loud_patch, "render loud.toml -o out.wav --encoding f32", 2,
     loud_line},
    {"SamplesNotFiniteNormalized", loud_patch, "render loud.toml -o out.wav --normalize", 2,
     loud_line},
    {"MissingPatch", "", "render bass.toml -o out.wav", 1,
     std::string("subsynth: cannot read bass.toml: ") + std::strerror(ENOENT) + "\n"},
    {"DiskFull", "", "render --preset droptom -o /dev/full", 1,
     std::string("subsynth: cannot write /dev/full: ") + std::strerror(ENOSPC) + "\n"},
    {"FileSizeLimit", "ulimit -f 1 &&", "render --preset droptom -o out.wav", 1,
     std::string("subsynth: cannot write out.wav: ") + std::strerror(EFBIG) + "\n"},
    {"UnknownPresetToPrint", "", "presets --print bass", 2,
     "subsynth: presets: no preset named 'bass' (subsynth presets lists them)\n"},
};

class Calls : public testing::TestWithParam<Call> {};

// Exit 0 prints to standard output only; every failure is one line on
// standard error, and out.wav, there before, is left as it was: a write that
// fails part-way leaves the old file too.
TEST_P(Calls, ExitWithTheirStatusAndOneLine) {
    const Call& c = GetParam();
    const test::TempDir dir;
    const std::vector<std::uint8_t> old_file(100, 0xAB);
    test::write_bytes(dir / "out.wav", old_file);
    const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, c.setup, c.args);
    EXPECT_EQ(run.exit_status, c.exit_status);
    if (c.exit_status == 0) {
        EXPECT_NE(run.out.find(c.err), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(read_bytes(dir / "out.wav"), old_file);
}

INSTANTIATE_TEST_SUITE_P(Command, Calls, testing::ValuesIn(calls),
                         [](const testing::TestParamInfo<Call>& info) { return info.param.name; });

// Both subcommands that write a file offer the encodings of the table, in its
// order: the --encoding entry of their help names every row.
TEST(Command, HelpOffersEveryEncodingOfTheTable) {
    std::string choices;
    for (const EncodingKind& kind : encoding_kinds) {
        const bool last = &kind == &encoding_kinds.back();
        choices += (choices.empty() ? "" : last ? " or " : ", ") + std::string(kind.name);
    }
    const test::TempDir dir;
    for (const std::string subcommand : {"render", "convert"}) {
        SCOPED_TRACE(subcommand);
        const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", subcommand + " --help");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const std::size_t option = run.out.find("--encoding");
        ASSERT_NE(option, std::string::npos) << run.out;
        // The entry runs to the next option; its description may stand on a line of its own.
        const std::string entry = run.out.substr(option, run.out.find("\n  -", option) - option);
        EXPECT_NE(entry.find(choices), std::string::npos) << entry;
    }
}

// The bash completion offers what the command lists: every encoding of the
// table after --encoding, every preset after --preset, and wav after the
// --format of either subcommand that writes a file.
TEST(Command, BashCompletionOffersTheTablesEncodingsAndThePresets) {
    const test::TempDir dir;
    const std::string script = "source '" + std::string(COMPLETION_SCRIPT) +
                               "'\nCOMP_WORDS=('" SUBSYNTH_PATH
                               "' convert in.wav out.wav --encoding '')\nCOMP_CWORD=5\n_subsynth\n"
                               "echo \"${COMPREPLY[*]}\"\nCOMP_WORDS=('" SUBSYNTH_PATH
                               "' render --preset '')\nCOMP_CWORD=3\n_subsynth\n"
                               "echo \"${COMPREPLY[*]}\"\nCOMP_WORDS=('" SUBSYNTH_PATH
                               "' render --fo)\nCOMP_CWORD=2\n_subsynth\n"
                               "echo \"${COMPREPLY[*]}\"\nCOMP_WORDS=('" SUBSYNTH_PATH
                               "' convert in.wav x.flac --fo)\nCOMP_CWORD=4\n_subsynth\n"
                               "echo \"${COMPREPLY[*]}\"\nCOMP_WORDS=('" SUBSYNTH_PATH
                               "' convert in.wav x.flac --format '')\nCOMP_CWORD=5\n_subsynth\n"
                               "echo \"${COMPREPLY[*]}\"\n";
    test::write_bytes(dir / "complete.sh", std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string complete = "complete.sh";
    const test::Outcome run = run_in(dir.path(), "bash", "", complete);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string encodings;
    for (const EncodingKind& kind : encoding_kinds) {
        encodings += (encodings.empty() ? "" : " ") + std::string(kind.name);
    }
    std::string names;
    for (const Preset& p : presets()) {
        names += (names.empty() ? "" : " ") + std::string(p.name);
    }
    EXPECT_EQ(run.out, encodings + "\n" + names + "\n--format\n--format\nwav\n");
}

TEST(Command, PresetsListsEveryPresetOnALine) {
    const test::TempDir dir;
    const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", "presets");
    EXPECT_EQ(run.exit_status, 0);
    std::string expected;
    for (const Preset& p : presets()) {
        EXPECT_NE(run.out.find(std::string(p.name) + " "), std::string::npos) << p.name;
        EXPECT_NE(run.out.find(std::string(p.description) + "\n"), std::string::npos);
    }
}

struct Written {
    const char* encoding;
    int channels;
    WavStatus (*mono)(const MonoSound&, const std::filesystem::path&);
    WavStatus (*stereo)(const StereoSound&, const std::filesystem::path&);
};

// The stereo layouts that only the writer by encoding has.
template <Encoding E>
WavStatus stereo_of(const StereoSound& sound, const std::filesystem::path& file) {
    return write_wav(sound, file, E);
}

// Each encoding and channel count writes the bytes the library's own writer
// gives for the same sound, a stereo file with the mono sound in both channels.
TEST(Command, WritesEveryEncodingAsTheLibraryDoes) {
    const Written table[] = {
        {"pcm8", 1, write_wav_pcm8_mono, nullptr},
        {"pcm8", 2, nullptr, write_wav_pcm8_stereo},
        {"pcm16", 1, write_wav_pcm16_mono, nullptr},
        {"pcm16", 2, nullptr, write_wav_pcm16_stereo},
        {"mulaw", 1, write_wav_mulaw_mono, nullptr},
        {"mulaw", 2, nullptr, stereo_of<Encoding::mulaw>},
        {"alaw", 1, write_wav_alaw_mono, nullptr},
        {"alaw", 2, nullptr, stereo_of<Encoding::alaw>},
        {"ima_adpcm", 1, write_wav_ima_adpcm_mono, nullptr},
        {"ima_adpcm", 2, nullptr, stereo_of<Encoding::ima_adpcm>},
    };
    const MonoSound sound = render_patch(droptom_patch());
    const StereoSound both{sound.sample_rate, 16, sound.length, sound.samples, sound.samples};
    for (const Written& w : table) {
        SCOPED_TRACE(std::string(w.encoding) + " " + std::to_string(w.channels));
        const test::TempDir dir;
        const test::Outcome run =
            run_in(dir.path(), SUBSYNTH_PATH, "",
                   "render --preset droptom -o out.wav --encoding " + std::string(w.encoding) +
                       " --channels " + std::to_string(w.channels));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_TRUE(
            (w.mono ? w.mono(sound, dir / "lib.wav") : w.stereo(both, dir / "lib.wav")).ok());
        EXPECT_EQ(read_bytes(dir / "out.wav"), read_bytes(dir / "lib.wav"));
    }
}

// A patch whose LFO routes to pan is written in stereo whatever --channels
// says: the library's two channels in 16 bits. --normalize scales both by
// one factor to the peak of either, and a song through the patch is stereo
// though no channel sends a pan.
TEST(Command, APatchThatPansIsWrittenInStereo) {
    const std::filesystem::path example =
        std::filesystem::path(EXAMPLE_PATCHES) / "autopan_keys.toml";
    const ParsedPatch parsed = parse_patch(text_of(example), "autopan_keys.toml");
    ASSERT_TRUE(parsed.patch) << parsed.error;
    const StereoSound sound = render_patch_stereo(*parsed.patch);
    ASSERT_NE(sound.left, sound.right);
    const test::TempDir dir;
    ASSERT_TRUE(write_wav_pcm16_stereo(sound, dir / "lib.wav").ok());
    const std::string render = "render " + test::quoted(example);
    for (const char* channels : {"", " --channels 1", " --channels 2"}) {
        SCOPED_TRACE(channels);
        const test::Outcome run =
            run_in(dir.path(), SUBSYNTH_PATH, "", render + channels + " -o out.wav");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_bytes(dir / "out.wav"), read_bytes(dir / "lib.wav"));
    }

    ASSERT_EQ(run_in(dir.path(), SUBSYNTH_PATH, "", render + " --normalize -o n.wav").exit_status,
              0);
    StereoSound normalized;
    ASSERT_TRUE(read_wav_pcm16_stereo(normalized, dir / "n.wav").ok());
    double peak = 0.0;
    for (std::size_t n = 0; n < sound.left.size(); ++n) {
        peak = std::max({peak, std::fabs(sound.left[n]), std::fabs(sound.right[n])});
    }
    ASSERT_EQ(normalized.left.size(), sound.left.size());
    for (std::size_t n = 0; n < sound.left.size(); ++n) {
        ASSERT_NEAR(normalized.left[n], sound.left[n] / peak, 1.0 / 32768) << n;
        ASSERT_NEAR(normalized.right[n], sound.right[n] / peak, 1.0 / 32768) << n;
    }

    using test::operator+;
    test::write_bytes(
        dir / "note.mid",
        test::smf(0, 96,
                  {test::Bytes{0x00, 0x90, 57, 100, 0x60, 0x80, 57, 0} + test::end_of_track}));
    ASSERT_EQ(
        run_in(dir.path(), SUBSYNTH_PATH, "", render + " --midi note.mid -o song.wav").exit_status,
        0);
    StereoSound song;
    ASSERT_TRUE(read_wav_pcm16_stereo(song, dir / "song.wav").ok());
    EXPECT_NE(song.left, song.right);
}

TEST(Command, DashWritesToStandardOutput) {
    const test::TempDir dir;
    const test::Outcome file =
        run_in(dir.path(), SUBSYNTH_PATH, "", "render --preset droptom -o x.wav");
    const test::Outcome piped =
        run_in(dir.path(), SUBSYNTH_PATH, "", "render --preset droptom -o -");
    EXPECT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out, text_of(dir / "x.wav"));
}

// ------------------------------------------------------------ output names

// An output name and what a subcommand that writes a file does with it.
struct OutputName {
    const char* name;
    std::string output;
    std::string format;  // the --format option and its value, or ""
    bool written;        // else refused: exit 2, one line, no file
    friend void PrintTo(const OutputName& o, std::ostream* os) { *os << o.name; }
};

// The kit writes WAV: a name of another container, or of none, is refused
// unless --format wav asks for WAV under it; standard output and a device
// take what is written as they are, whatever their names say.
const OutputName output_names[] = {
    {"Flac", "x.flac", "", false},
    {"NoExtension", "x", "", false},
    {"WavInsideTheName", "x.wav.part", "", false},
    {"Wav", "x.wav", "", true},
    {"WavInCapitals", "X.WAV", "", true},
    {"Wave", "x.Wave", "", true},
    {"FlacAsWav", "x.flac", " --format wav", true},
    {"FormatInCapitals", "x.flac", " --format WAV", true},
    {"OtherFormat", "x.wav", " --format flac", false},
    {"StandardOutput", "-", "", true},
    {"Device", "/dev/null", "", true},
};

class OutputNames : public testing::TestWithParam<OutputName> {};

TEST_P(OutputNames, AreWavOrAskedToBe) {
    const OutputName& o = GetParam();
    for (const std::string subcommand : {"render", "convert"}) {
        SCOPED_TRACE(subcommand);
        const test::TempDir dir;
        ASSERT_TRUE(
            write_wav_pcm16_mono(MonoSound{8000, 16, 3, {0.1, 0.2, 0.3}}, dir / "in.wav").ok());
        const std::string args = subcommand == "render"
                                     ? "render --preset droptom -o " + o.output + o.format
                                     : "convert in.wav " + o.output + o.format;
        const test::Outcome run = run_in(dir.path(), SUBSYNTH_PATH, "", args);
        const bool named = o.output != "-" && o.output != "/dev/null";
        if (o.written) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string bytes = named ? text_of(dir / o.output) : run.out;
            EXPECT_EQ(bytes.substr(0, 4), o.output == "/dev/null" ? "" : "RIFF");
            continue;
        }
        EXPECT_EQ(run.exit_status, 2);
        const std::string why =
            o.format.empty()
                ? o.output +
                      ": the kit writes WAV files only; name the output .wav or .wave, "
                      "or give --format wav to write WAV under this name"
                : "--format takes wav, the one container the kit writes, got 'flac'";
        EXPECT_EQ(run.err, "subsynth: " + subcommand + ": " + why + test::see_help_of(subcommand));
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"in.wav"});
    }
}

INSTANTIATE_TEST_SUITE_P(Command, OutputNames, testing::ValuesIn(output_names),
                         [](const testing::TestParamInfo<OutputName>& info) {
                             return info.param.name;
                         });

// A FIFO takes what is written whatever its name: it is no file of a container.
TEST(Command, AFifoOfAnyNameTakesTheWav) {
    const test::TempDir dir;
    ASSERT_TRUE(write_wav_pcm16_mono(MonoSound{8000, 16, 3, {0.1, 0.2, 0.3}}, dir / "in.wav").ok());
    for (const std::string subcommand : {"render", "convert"}) {
        SCOPED_TRACE(subcommand);
        const std::filesystem::path fifo = dir / (subcommand + ".pipe");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading and writing, the FIFO never blocks the writer's
        // open, and never ends before the last byte is read.
        const int ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(ends, 0);
        std::atomic<bool> exited{false};
        std::string got;
        std::thread drain([&] {
            char chunk[4096];
            for (;;) {
                pollfd ready{ends, POLLIN, 0};
                ::poll(&ready, 1, 50);
                const ssize_t n = ::read(ends, chunk, sizeof chunk);
                if (n > 0) {
                    got.append(chunk, static_cast<std::size_t>(n));
                } else if (exited) {
                    // Every byte was written before the exit: what is left is the rest.
                    for (ssize_t rest; (rest = ::read(ends, chunk, sizeof chunk)) > 0;) {
                        got.append(chunk, static_cast<std::size_t>(rest));
                    }
                    return;
                }
            }
        });
        const std::vector<std::string> args =
            subcommand == "render"
                ? std::vector<std::string>{"render", "--preset", "droptom", "-o", fifo.string()}
                : std::vector<std::string>{"convert", "in.wav", fifo.string()};
        const test::Ended ended = test::finish(test::start(dir.path(), SUBSYNTH_PATH, args, -1));
        exited = true;
        drain.join();
        ::close(ends);
        EXPECT_EQ(ended.exit_status, 0) << ended.err;
        EXPECT_EQ(got.substr(0, 4), "RIFF");
    }
}

// ---------------------------------------------------------- standard output

// Every call that prints to standard output, and the name its failure line
// gives that output.
struct Printer {
    const char* name;
    std::vector<std::string> args;
    std::string output = "standard output";
    friend void PrintTo(const Printer& p, std::ostream* os) { *os << p.name; }
};

const Printer printers[] = {
    {"Help", {"--help"}},
    {"RenderHelp", {"render", "--help"}},
    {"InfoHelp", {"info", "--help"}},
    {"Version", {"--version"}},
    {"Presets", {"presets"}},
    {"PresetsPrint", {"presets", "--print", "lowsaw"}},
    {"Info", {"info", "in.wav"}},
    {"InfoJson", {"info", "--json", "in.wav"}},
    {"RenderToStandardOutput", {"render", "--preset", "droptom", "-o", "-"}, "-"},
};

// What standard output is when it fails: the descriptor the call gets, set up
// in `dir`, and what runs in the child before the call.
struct OutputFault {
    const char* name;
    std::function<int(const std::filesystem::path& dir)> open;
    std::function<void()> prepare;
    int os_error;
};

int open_file(const std::filesystem::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

const OutputFault output_faults[] = {
    {"a full disk", [](const auto&) { return open_file("/dev/full"); }, {}, ENOSPC},
    {"a size limit of 0 bytes", [](const auto& dir) { return open_file(dir / "out.txt"); },
     [] { test::limit_file_size(0); }, EFBIG},
    // Shorter than the shortest output (--version): a part is written first.
    {"a size limit of 8 bytes", [](const auto& dir) { return open_file(dir / "out.txt"); },
     [] { test::limit_file_size(8); }, EFBIG},
    {"a closed descriptor", [](const auto&) { return -1; }, {}, EBADF},
};

class Printing : public testing::TestWithParam<Printer> {};

// A byte that cannot be printed is one line on standard error and exit 1,
// whatever stops it.
TEST_P(Printing, FailsWithOneLineWhenStandardOutputFails) {
    const Printer& p = GetParam();
    for (const OutputFault& fault : output_faults) {
        SCOPED_TRACE(fault.name);
        const test::TempDir dir;
        ASSERT_TRUE(
            write_wav_pcm16_mono(MonoSound{8000, 16, 3, {0.1, 0.2, 0.3}}, dir / "in.wav").ok());
        const int out = fault.open(dir.path());
        const test::Started started =
            test::start(dir.path(), SUBSYNTH_PATH, p.args, out, fault.prepare);
        if (out >= 0) {
            ::close(out);
        }
        const test::Ended ended = test::finish(started);
        EXPECT_EQ(ended.exit_status, 1);
        const std::string line = "subsynth: cannot write " + p.output + ": ";
        // Closed, standard output leaves /dev/stdout nothing to lead to.
        const std::string reason = fault.os_error == EBADF && p.output == "-"
                                       ? std::strerror(ENOENT)
                                       : std::strerror(fault.os_error);
        EXPECT_EQ(ended.err, line + reason + "\n");
    }
}

// A reader that goes away ends the call by SIGPIPE, with nothing said.
TEST_P(Printing, EndsQuietlyWhenTheReaderIsGone) {
    const Printer& p = GetParam();
    const test::TempDir dir;
    ASSERT_TRUE(write_wav_pcm16_mono(MonoSound{8000, 16, 3, {0.1, 0.2, 0.3}}, dir / "in.wav").ok());
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const test::Started started = test::start(dir.path(), SUBSYNTH_PATH, p.args, ends[1]);
    ::close(ends[1]);
    const test::Ended ended = test::finish(started);
    EXPECT_EQ(ended.signal, SIGPIPE);
    EXPECT_EQ(ended.err, "");
}

INSTANTIATE_TEST_SUITE_P(Command, Printing, testing::ValuesIn(printers),
                         [](const testing::TestParamInfo<Printer>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace subsynth

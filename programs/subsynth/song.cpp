// `subsynth render --midi`: see programs/subsynth/song.hpp.
#include "programs/subsynth/song.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "synth/detail/whole_file.hpp"
#include "synth/engine.hpp"
#include "synth/midi_file.hpp"
#include "synth/song.hpp"
#include "synth/toml/bank_file.hpp"

namespace subsynth::command {
namespace {

// The patches of a song: the main one and those --patch, --program and
// --bank name, which live here.
struct SongPatches {
    // A deque, because appending to it leaves the earlier elements where they are; a vector could
    // reallocate and leave the pointers in `map` dangling. Moving the struct keeps those pointers
    // good, but a copy's map would still point into the original's patches.
    std::deque<Patch> own;  // `map` points into it
    ChannelPatches map;
};

// A bank file is a few lines; anything far larger is not one.
constexpr std::size_t largest_bank_file = 1 << 20;

// The whole text must be the number: "12x" stops at the x and is refused, as are an empty text and
// a value too large for int. from_chars takes no leading space or plus sign. A minus sign is
// accepted, so "-3" comes back as a number and the caller's range check has to refuse it.
std::optional<int> whole_number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// --normalize's PEAK, or nothing when it is not a number above 0 and at most 1.
std::optional<double> peak_of(const std::string& text) {
    // --normalize may be given without a value, and the peak is then full scale.
    if (text.empty()) return 1.0;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written as !(value > 0.0) so that "nan", which from_chars accepts, is refused too: a
    // comparison with NaN is false, and value <= 0.0 would let it through. "inf" falls to the
    // upper bound.
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0.0) || value > 1.0) {
        return std::nullopt;
    }
    return value;
}

// A patch of the song read from `file`, at the main patch's rate; on failure
// prints why and sets `status`.
const Patch* load_one(SongPatches& patches, const std::string& file, const Patch& main,
                      int& status) {
    std::optional<Patch> patch = read_patch_file(file, status);
    if (!patch) return nullptr;
    // The song is rendered at the main patch's rate alone, so a patch at another rate is refused
    // here and not resampled.
    if (patch->sample_rate != main.sample_rate) {
        status = fail("render: " + file + " has a sample rate of " +
                          std::to_string(patch->sample_rate) + " Hz, the main patch " +
                          std::to_string(main.sample_rate) + " Hz; a song has one rate",
                      usage_error);
        return nullptr;
    }
    // The returned pointer stays valid while later patches are added, for as long as the deque's
    // elements live.
    return &patches.own.emplace_back(std::move(*patch));
}

// NUMBER=FILE split, NUMBER from `low` to `high`; nothing when it is not.
std::optional<std::pair<int, std::string>> mapping_of(const std::string& mapping, int low,
                                                      int high) {
    // Splits at the first '=', so the file name may itself contain one: "10=a=b.toml" gives 10 and
    // "a=b.toml".
    const std::size_t equals = mapping.find('=');
    const std::optional<int> number =
        equals == std::string::npos ? std::nullopt : whole_number(mapping.substr(0, equals));
    // The number is tested first: without an '=' there is none, and the test ends before `equals +
    // 1` is worked out from npos. The last condition refuses "10=", which names no file.
    if (!number || *number < low || *number > high || equals + 1 == mapping.size()) {
        return std::nullopt;
    }
    return std::pair{*number, mapping.substr(equals + 1)};
}

// The bank's programs with their files named from the bank's directory; on
// failure prints why and sets `status`.
std::optional<std::vector<std::pair<int, std::string>>> read_bank(const std::string& name,
                                                                  int& status) {
    std::vector<std::uint8_t> bytes;
    const WholeFile read = read_whole_file(name, largest_bank_file, bytes);
    if (read.too_large) {
        status = fail(name + ": larger than 1 MiB, too large for a bank file", usage_error);
        return std::nullopt;
    }
    // A file that cannot be read gives file_error, while one that is too large or malformed gives
    // usage_error; the command's exit status keeps the two apart.
    if (!read.ok()) {
        status = fail("cannot read " + name + ": " + std::strerror(read.os_error), file_error);
        return std::nullopt;
    }
    ParsedBank bank = parse_bank(std::string(bytes.begin(), bytes.end()), name);
    if (!bank.error.empty()) {
        status = fail(bank.error, usage_error);
        return std::nullopt;
    }
    // With "kits/a.toml", the entry "tom.toml" becomes "kits/tom.toml". A bare "a.toml" has an
    // empty parent path, which leaves entries relative to the working directory, and an absolute
    // entry replaces the directory altogether.
    const std::filesystem::path directory = std::filesystem::path(name).parent_path();
    for (auto& [program, file] : bank.programs) {
        file = (directory / file).string();
    }
    return std::move(bank.programs);
}

// Reads every --patch CHANNEL=FILE, --program N=FILE and the --bank; on
// failure prints why and sets `status`.
std::optional<SongPatches> load_patches(const SongOptions& o, const Patch& main, int& status) {
    SongPatches patches;
    // Only the address is kept, so `main` must outlive the result.
    patches.map.main = &main;
    for (const std::string& mapping : o.patches) {
        const auto channel = mapping_of(mapping, 1, 16);
        if (!channel) {
            status =
                fail("render: --patch takes CHANNEL=FILE, CHANNEL 1 to 16, got '" + mapping + "'",
                     usage_error);
            return std::nullopt;
        }
        // Channels count from 1 on the command line and from 0 in the array, so "10=tom.toml"
        // fills index 9. The slot is taken by reference: null means the channel is still free, and
        // the loaded patch is stored through the same name.
        const Patch*& slot = patches.map.channel[channel->first - 1];
        if (slot != nullptr) {
            status =
                fail("render: --patch names channel " + std::to_string(channel->first) + " twice",
                     usage_error);
            return std::nullopt;
        }
        slot = load_one(patches, channel->second, main, status);
        if (slot == nullptr) return std::nullopt;
    }
    // Marks the programs given by --program. It serves twice: a second --program with the same
    // number is an error, and a bank entry with that number is passed over.
    std::array<bool, 128> named{};
    for (const std::string& mapping : o.programs) {
        const auto program = mapping_of(mapping, 0, 127);
        if (!program) {
            status = fail("render: --program takes N=FILE, N 0 to 127 as the file sends it, got '" +
                              mapping + "'",
                          usage_error);
            return std::nullopt;
        }
        if (named[static_cast<std::size_t>(program->first)]) {
            status =
                fail("render: --program names program " + std::to_string(program->first) + " twice",
                     usage_error);
            return std::nullopt;
        }
        named[static_cast<std::size_t>(program->first)] = true;
        const Patch* patch = load_one(patches, program->second, main, status);
        if (patch == nullptr) return std::nullopt;
        patches.map.program[static_cast<std::size_t>(program->first)] = patch;
    }
    if (!o.bank.empty()) {
        const auto bank = read_bank(o.bank, status);
        if (!bank) return std::nullopt;
        for (const auto& [program, file] : *bank) {
            // --program wins over the bank. With --program 5=x.toml, the bank's file for program 5
            // is not even opened, so it may be missing or broken without stopping the render.
            if (named[static_cast<std::size_t>(program)]) continue;
            const Patch* patch = load_one(patches, file, main, status);
            if (patch == nullptr) return std::nullopt;
            patches.map.program[static_cast<std::size_t>(program)] = patch;
        }
    }
    // Moved into the optional, not copied, which is what keeps the pointers in `map` aimed at the
    // patches in `own`.
    return patches;
}

// The song, planned; on failure prints why and sets `status`.
std::optional<SongPlan> plan(const std::string& name, const ChannelPatches& patches, int& status) {
    MidiSong song;
    const MidiStatus read = read_midi_file(input_file(name), song);
    // The causes are told apart from the most specific on: a system error exits as a file error, a
    // file too large is reported without a position, and what remains is a fault in the contents,
    // reported with its byte offset.
    if (read.os_error != 0) {
        status = fail("cannot read " + name + ": " + read.what, file_error);
        return std::nullopt;
    }
    if (read.too_large) {
        status = fail(name + ": " + read.what, usage_error);
        return std::nullopt;
    }
    if (!read.ok()) {
        status =
            fail(name + ": byte " + std::to_string(read.offset) + ": " + read.what, usage_error);
        return std::nullopt;
    }
    SongPlan planned;
    // Only the planning is guarded, so that running out of memory there is reported under the MIDI
    // file's name.
    try {
        if (const std::optional<std::string> fault = plan_song(song, patches, planned)) {
            status = fail(name + ": " + *fault, usage_error);
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        status = fail(name + ": out of memory planning the song", file_error);
        return std::nullopt;
    }
    // From here on the song is playable, and the messages are warnings: fail() is called for its
    // printing, with ok, and its result is dropped, so `status` stays as it was.
    if (song.skipped_system_messages > 0) {
        const std::size_t n = song.skipped_system_messages;
        fail("warning: " + name + ": " + std::to_string(n) + " system message" +
                 (n == 1 ? "" : "s") + " inside a track skipped, the first at byte " +
                 std::to_string(song.first_skipped_system_offset),
             ok);
    }
    if (const std::size_t n = planned.too_short; n > 0) {
        fail("warning: " + name + ": " + std::to_string(n) +
                 (n == 1 ? " note lasts less than one sample at its tempo and is"
                         : " notes last less than one sample at their tempo and are") +
                 " left out",
             ok);
    }
    // Either count brings the warning, and both are printed, so one of them can be 0. The noun
    // agrees with the dropped notes: 1 dropped and 3 stolen reads "1 note dropped unheard, 3
    // stolen while sounding".
    if (planned.stolen + planned.dropped > 0) {
        const std::size_t n = planned.dropped;
        fail("warning: " + name + ": a song sounds at most " + std::to_string(song_voice_cap) +
                 " notes at once: " + std::to_string(n) + (n == 1 ? " note" : " notes") +
                 " dropped unheard, " + std::to_string(planned.stolen) + " stolen while sounding",
             ok);
    }
    return planned;
}

// Memory running out in the song's stream, which the song's voices take:
// told as the song's fault, not the output's.
struct SongOutOfMemory {};

// Runs `work` and passes its result through, changing only std::bad_alloc into SongOutOfMemory.
// Other exceptions, RenderDiverged among them, go by untouched. It has to wrap each step that
// belongs to the song, both building the stream and every render call, since a bad_alloc from the
// writer must stay distinguishable.
template <class Work>
auto song_memory(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw SongOutOfMemory{};
    }
}

}  // namespace

// --threads has a default value, so only its option's count tells whether it was given.
// add_song_options must therefore have set `threads_option` first. --normalize is left out because
// it also works without a MIDI file.
bool SongOptions::given_without_midi() const {
    return midi.empty() &&
           (!patches.empty() || !programs.empty() || !bank.empty() || threads_option->count() > 0);
}

// Not giving --normalize is a success with `peak` empty, so the return value alone does not say
// whether to scale. False means a bad value, already reported.
bool SongOptions::normalize_peak(std::optional<double>& peak) const {
    peak.reset();
    if (normalize_option->count() == 0) return true;
    peak = peak_of(normalize);
    if (!peak) {
        fail("render: --normalize takes a peak above 0 and at most 1, got '" + normalize + "'",
             usage_error);
    }
    return peak.has_value();
}

// The options are bound by reference and filled at parsing, so `options` must stay at the same
// address until then. The two option pointers stored in it let the member functions above ask
// whether a flag was given.
void add_song_options(CLI::App& render, SongOptions& options) {
    render.add_option("--midi", options.midi,
                      "Play a Standard MIDI File through the patch, each note one voice; - for "
                      "standard input");
    render
        .add_option("--patch", options.patches,
                    "CHANNEL=FILE: the patch of one MIDI channel (1 to 16), with --midi; the "
                    "main patch plays the others")
        ->allow_extra_args(false);  // one CHANNEL=FILE each time, never the patch after it
    render
        .add_option("--program", options.programs,
                    "N=FILE: the patch of MIDI program N (0 to 127, as the file sends it) for the "
                    "notes after a program change, with --midi; before --patch and the main patch")
        ->allow_extra_args(false);
    render.add_option("--bank", options.bank,
                      "A bank file (TOML, [programs] N = \"FILE\") of programs' patches, named "
                      "from the bank's directory, with --midi");
    options.normalize_option =
        render
            .add_option("--normalize", options.normalize,
                        "Scale the sound to this peak (above 0, at most 1; 1 when left out) "
                        "instead of writing it clipped")
            ->expected(0, 1);
    options.threads_option =
        render
            .add_option("--threads", options.threads,
                        "With --midi: threads rendering voices, 0 for one per core; the file "
                        "is the same for any number")
            ->check(CLI::Range(0, 1024))
            ->capture_default_str();
}

// Loads the patches, plans the notes and only then starts writing, so a bad mapping, bank or MIDI
// file is found before write_rendering is called. The patches and the plan are locals that last
// until writing ends.
int render_song_file(const SongOptions& o, const Patch& main, Encoding encoding, int channels,
                     const std::string& output, std::optional<double> peak, bool quiet,
                     std::uint32_t rate) {
    if (o.given_without_midi()) {
        return fail(o.programs.empty() && o.bank.empty()
                        ? "render: --patch and --threads go with --midi"
                        : "render: --program and --bank go with --midi",
                    usage_error);
    }
    int status = ok;
    const std::optional<SongPatches> patches = load_patches(o, main, status);
    if (!patches) return status;
    const std::optional<SongPlan> planned = plan(o.midi, patches->map, status);
    if (!planned) return status;
    const int threads =
        o.threads > 0 ? o.threads : static_cast<int>(std::thread::hardware_concurrency());
    Rendering song{planned->length, main.sample_rate, {}, {}};
    // A reference into `planned`, handed on to the streams by the lambdas below; the plan must
    // stay alive while the song is written.
    const std::vector<NotePlay>& plays = planned->plays;
    const std::int64_t length = planned->length;
    // Two channels are rendered when the plan needs them or the user asks for them, so --channels
    // 1 does not fold a panned song to mono.
    if (planned->stereo || channels == 2) {
        song.start_stereo = [&]() -> StereoSource {
            // Guarded on its own because the allocation happens when the writer calls
            // `start_stereo`, inside write_rendering, where a plain bad_alloc would look like the
            // writer's.
            auto stream = song_memory(
                [&] { return std::make_shared<SongStream>(plays, main, threads, length, true); });
            return [stream](std::span<double> left, std::span<double> right) {
                return song_memory([&] { return stream->render(left, right); });
            };
        };
    } else {
        song.start = [&]() -> SoundSource {
            auto stream = song_memory(
                [&] { return std::make_shared<SongStream>(plays, main, threads, length); });
            return [stream](std::span<double> out) {
                return song_memory([&] { return stream->render(out); });
            };
        };
    }
    try {
        return write_rendering(song, peak, encoding, channels, output, quiet, rate);
    } catch (const SongOutOfMemory&) {
        // The writer has abandoned its output, and the old file stands.
        return fail(o.midi + ": out of memory rendering the song", file_error);
    } catch (const RenderDiverged& e) {
        // Divergence counts as a fault of the input and exits as a usage error, whereas running
        // out of memory above exits as a file error.
        return fail(o.midi + ": " + e.what(), usage_error);
    }
}

}  // namespace subsynth::command

// `subsynth info`: what each WAV file holds, as the probe tells it, in aligned
// lines for a person, one JSON object per file for a script, or one field per
// file (-r, -c, -b, -e, -s, -D, -B) for a shell.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "wavio/probe.hpp"

namespace subsynth::command {
namespace {

// The single fields a script may ask for, one value a line per file.
enum class Field { none, rate, channels, bits, encoding, frames, duration, bit_rate };

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
    std::vector<std::pair<Field, bool>> fields;  // the flags, each once given
};

// What `info` tells beyond the probe: the input's size and the figures made
// from it.
struct Told {
    WavInfo info;
    bool truncated = false;
    std::optional<std::uintmax_t> file_size;  // bytes; none for a FIFO or a pipe
};

// The length of the first UTF-8 sequence at `text[at]` when it is a whole,
// shortest-form sequence of a scalar value; 0 otherwise.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) return 0;
        value = value << 6 | (byte(i) & 0x3FU);
    }
    const bool shortest =
        (length == 3 && value >= 0x800) || (length == 4 && value >= 0x10000) || length == 2;
    const bool scalar = value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF);
    return shortest && scalar ? length : 0;
}

// A file name (any bytes) as a JSON string: quotes, backslashes and control
// characters escaped; valid UTF-8 as it is; each byte that is not part of
// valid UTF-8 as the lone surrogate U+DC00 + byte ("\udcff" for 0xFF), the
// escape of Python's "surrogateescape", so that a reader gets the bytes back
// with os.fsencode().
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const std::size_t length = utf8_sequence(text, at);
        std::array<char, 8> escaped{};
        if (c == '"' || c == '\\') {
            out += '\\';
            out += text[at];
        } else if (c < 0x20) {
            std::snprintf(escaped.data(), escaped.size(), "\\u%04x", c);
            out += escaped.data();
        } else if (length == 0) {
            std::snprintf(escaped.data(), escaped.size(), "\\udc%02x", c);
            out += escaped.data();
        } else {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        ++at;
    }
    return out + "\"";
}

// The duration in seconds; none without a sample rate or a known length.
std::optional<double> seconds(const WavInfo& info) {
    if (info.sample_rate == 0 || info.streamed) return std::nullopt;
    return static_cast<double>(info.frames) / static_cast<double>(info.sample_rate);
}

// The duration as h:mm:ss.sss, rounded to the millisecond.
std::string clock_time(double s) {
    const auto ms = static_cast<std::uint64_t>(std::llround(s * 1000));
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text.data();
}

// The bits a second of sample data takes, as the layout states it: a frame
// of block_align bytes (a block of samples_per_block frames) per sample
// period; none for a layout whose frames are not told.
std::optional<double> bit_rate(const WavInfo& info) {
    if (info.samples_per_block == 0 || info.block_align == 0) return std::nullopt;
    return 8.0 * info.block_align * info.sample_rate / info.samples_per_block;
}

std::string number_or_null(std::optional<double> v, const char* format) {
    if (!v) return "null";
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), format, *v);
    return text.data();
}

void print_json(const std::string& file, const Told& t) {
    const WavInfo& info = t.info;
    const auto number = [](auto v) { return std::to_string(v); };
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    const std::optional<double> s = seconds(info);
    std::string line = "{\"file\": " + json_string(file);
    line += ", \"encoding\": " + json_string(encoding_name(info.encoding));
    line += ", \"description\": " + json_string(describe(info));
    line += ", \"format_tag\": " + number(info.format_tag);
    line += ", \"extensible\": " + flag(info.extensible);
    line += ", \"channels\": " + number(info.channels);
    line += ", \"sample_rate\": " + number(info.sample_rate);
    line += ", \"bits_per_sample\": " + number(info.bits_per_sample);
    line += ", \"block_align\": " + number(info.block_align);
    line += ", \"samples_per_block\": " + number(info.samples_per_block);
    line += ", \"frames\": " + (info.streamed ? std::string("null") : number(info.frames));
    line += ", \"stated_frames\": " +
            (info.streamed ? std::string("null") : number(info.stated_frames));
    line += ", \"duration\": " + number_or_null(s, "%.9g");
    line += ", \"data_offset\": " + number(info.data_offset);
    line += ", \"truncated\": " + flag(t.truncated);
    line += ", \"time\": " + (s ? json_string(clock_time(*s)) : std::string("null"));
    line += ", \"file_size\": " + (t.file_size ? number(*t.file_size) : std::string("null"));
    line += ", \"bit_rate\": " + number_or_null(bit_rate(info), "%.0f");
    line += ", \"rf64\": " + flag(info.rf64);
    line += ", \"streamed\": " + flag(info.streamed) + "}";
    std::printf("%s\n", line.c_str());
}

void print_text(const std::string& file, const Told& t) {
    const WavInfo& info = t.info;
    std::printf("%s\n", file.c_str());
    std::printf("  encoding      %s (%s)\n", describe(info).c_str(), encoding_name(info.encoding));
    std::printf("  channels      %u\n", static_cast<unsigned>(info.channels));
    std::printf("  sample rate   %lu Hz\n", static_cast<unsigned long>(info.sample_rate));
    std::printf("  bits          %u\n", static_cast<unsigned>(info.bits_per_sample));
    if (info.streamed) {
        std::printf("  frames        unknown: a stream whose header states no length\n");
    } else {
        std::printf("  frames        %llu\n", static_cast<unsigned long long>(info.frames));
    }
    if (const std::optional<double> s = seconds(info)) {
        std::printf("  duration      %.6f s\n", *s);
        std::printf("  time          %s\n", clock_time(*s).c_str());
    }
    if (info.samples_per_block > 1) {
        std::printf("  blocks        %u bytes, %lu frames each\n",
                    static_cast<unsigned>(info.block_align),
                    static_cast<unsigned long>(info.samples_per_block));
    }
    if (t.file_size) {
        std::printf("  file size     %ju bytes\n", *t.file_size);
    }
    if (const std::optional<double> rate = bit_rate(info)) {
        std::printf("  bit rate      %.1f kb/s\n", *rate / 1000);
    }
    if (info.rf64) {
        std::printf("  container     RF64 (64-bit sizes)\n");
    }
    if (t.truncated) {
        std::printf("  truncated     the header states %llu frames\n",
                    static_cast<unsigned long long>(info.stated_frames));
    }
}

// One field, as the flag asks for it.
std::string field_value(Field field, const Told& t) {
    const WavInfo& info = t.info;
    switch (field) {
    case Field::rate: return std::to_string(info.sample_rate);
    case Field::channels: return std::to_string(info.channels);
    case Field::bits: return std::to_string(info.bits_per_sample);
    case Field::encoding: return encoding_name(info.encoding);
    case Field::frames: return info.streamed ? "unknown" : std::to_string(info.frames);
    case Field::duration: return number_or_null(seconds(info), "%.6f");
    case Field::bit_rate: return number_or_null(bit_rate(info), "%.0f");
    case Field::none: break;
    }
    return "";
}

int info(const InfoOptions& o) {
    if (o.files.empty()) {
        return usage("info", "name at least one WAV file (- for standard input)");
    }
    Field field = Field::none;
    int fields = 0;
    for (const auto& [f, given] : o.fields) {
        if (given) {
            field = f;
            ++fields;
        }
    }
    if (fields > 1 || (fields == 1 && o.json)) {
        return usage("info", "give at most one of -r, -c, -b, -e, -s, -D, -B and --json");
    }
    int status = ok;
    for (const std::string& file : o.files) {
        Told t;
        const std::string path = input_file(file);
        const WavStatus read = probe_wav(t.info, path);
        if (!read.has_samples()) {
            if (o.json) {
                std::printf("{\"file\": %s, \"error\": %s}\n", json_string(file).c_str(),
                            json_string(failure_reason(read)).c_str());
            }
            status = fail("cannot read " + file + ": " + failure_reason(read), file_error);
            continue;
        }
        t.truncated = read.error == WavError::truncated;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            t.file_size = std::filesystem::file_size(path, error);
            if (error) t.file_size.reset();
        }
        if (field != Field::none) {
            std::printf("%s\n", field_value(field, t).c_str());
        } else if (o.json) {
            print_json(file, t);
        } else {
            print_text(file, t);
        }
    }
    return status;
}

}  // namespace

Subcommand add_info(CLI::App& command) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* app = command.add_subcommand("info", "Tell what WAV files hold");
    app->add_option("files", options->files, "The WAV files; - for standard input");
    app->add_flag("--json", options->json, "One JSON object per file, one per line");
    const struct {
        Field field;
        const char* flag;
        const char* help;
    } flags[] = {
        {Field::rate, "-r,--rate", "Print the sample rate (Hz) alone, one line per file"},
        {Field::channels, "-c,--channels", "Print the channel count alone"},
        {Field::bits, "-b,--bits", "Print the stated bits per sample alone"},
        {Field::encoding, "-e,--encoding", "Print the encoding's name alone (pcm16, ..., other)"},
        {Field::frames, "-s,--samples", "Print the frames (samples per channel) alone"},
        {Field::duration, "-D,--duration", "Print the duration in seconds alone"},
        {Field::bit_rate, "-B,--bit-rate", "Print the bit rate of the sample data (bits/s) alone"},
    };
    options->fields.reserve(std::size(flags));
    for (const auto& f : flags) {
        options->fields.emplace_back(f.field, false);
        app->add_flag(f.flag, options->fields.back().second, f.help);
    }
    app->footer(
        "Prints the encoding, channels, sample rate, bits, frames, duration (also as\n"
        "h:mm:ss.sss), file size, bit rate and, for a block-coded format, the block layout;\n"
        "a file whose data ends before its header's count says so, and a stream whose header\n"
        "states no length says that it is unknown. A file that cannot be read is one line on\n"
        "standard error and exit 1 (with --json also a record with an \"error\" field); the\n"
        "others are still told.\n"
        "Examples:\n"
        "  subsynth info tom.wav\n"
        "  subsynth info --json *.wav\n"
        "  subsynth info -D tom.wav            # 1.000000");
    return {app, [options] { return info(*options); }};
}

}  // namespace subsynth::command

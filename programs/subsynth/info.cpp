// `subsynth info`: what each WAV file holds, as the probe tells it, in aligned
// lines for a person or one JSON object per file for a script.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "programs/common/run.hpp"
#include "programs/subsynth/command.hpp"
#include "wavio/probe.hpp"

namespace subsynth::command {
namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

// A string as a JSON string: quotes, backslashes and control characters escaped.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The duration in seconds, as a JSON number; null without a sample rate.
std::string json_duration(const WavInfo& info) {
    if (info.sample_rate == 0) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g",
                  static_cast<double>(info.frames) / static_cast<double>(info.sample_rate));
    return text;
}

void print_json(const std::string& file, const WavInfo& info, bool truncated) {
    const auto number = [](auto v) { return std::to_string(v); };
    std::string line = "{\"file\": " + json_string(file);
    line += ", \"encoding\": " + json_string(encoding_name(info.encoding));
    line += ", \"description\": " + json_string(describe(info));
    line += ", \"format_tag\": " + number(info.format_tag);
    line += std::string(", \"extensible\": ") + (info.extensible ? "true" : "false");
    line += ", \"channels\": " + number(info.channels);
    line += ", \"sample_rate\": " + number(info.sample_rate);
    line += ", \"bits_per_sample\": " + number(info.bits_per_sample);
    line += ", \"block_align\": " + number(info.block_align);
    line += ", \"samples_per_block\": " + number(info.samples_per_block);
    line += ", \"frames\": " + number(info.frames);
    line += ", \"stated_frames\": " + number(info.stated_frames);
    line += ", \"duration\": " + json_duration(info);
    line += ", \"data_offset\": " + number(info.data_offset);
    line += std::string(", \"truncated\": ") + (truncated ? "true" : "false") + "}";
    std::printf("%s\n", line.c_str());
}

void print_text(const std::string& file, const WavInfo& info, bool truncated) {
    std::printf("%s\n", file.c_str());
    std::printf("  encoding      %s (%s)\n", describe(info).c_str(), encoding_name(info.encoding));
    std::printf("  channels      %u\n", static_cast<unsigned>(info.channels));
    std::printf("  sample rate   %lu Hz\n", static_cast<unsigned long>(info.sample_rate));
    std::printf("  bits          %u\n", static_cast<unsigned>(info.bits_per_sample));
    std::printf("  frames        %llu\n", static_cast<unsigned long long>(info.frames));
    if (info.sample_rate != 0) {
        std::printf("  duration      %.6f s\n",
                    static_cast<double>(info.frames) / static_cast<double>(info.sample_rate));
    }
    if (info.encoding == Encoding::ima_adpcm) {
        std::printf("  blocks        %u bytes, %lu frames each\n",
                    static_cast<unsigned>(info.block_align),
                    static_cast<unsigned long>(info.samples_per_block));
    }
    if (truncated) {
        std::printf("  truncated     the header states %llu frames\n",
                    static_cast<unsigned long long>(info.stated_frames));
    }
}

int info(const InfoOptions& o) {
    int status = ok;
    for (const std::string& file : o.files) {
        WavInfo probed;
        const WavStatus read = probe_wav(probed, file);
        if (!read.has_samples()) {
            status = fail("cannot read " + file + ": " + failure_reason(read), file_error);
            continue;
        }
        const bool truncated = read.error == WavError::truncated;
        if (o.json) {
            print_json(file, probed, truncated);
        } else {
            print_text(file, probed, truncated);
        }
    }
    return status;
}

}  // namespace

Subcommand add_info(CLI::App& command) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* app = command.add_subcommand("info", "Tell what WAV files hold");
    app->add_option("files", options->files, "The WAV files")->required();
    app->add_flag("--json", options->json, "One JSON object per file, one per line");
    app->footer(
        "Prints the encoding, channels, sample rate, bits, frames, duration and, for IMA\n"
        "ADPCM, the block layout; a file whose data ends before its header's count says so.\n"
        "A file that cannot be read is one line on standard error and exit 1; the others\n"
        "are still told.\n"
        "Examples:\n"
        "  subsynth info tom.wav\n"
        "  subsynth info --json *.wav");
    return {app, [options] { return info(*options); }};
}

}  // namespace subsynth::command

// Write faults, for every writer: each fault must be reported as a failure with
// the operating system's reason, never as success.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "wavio/wav.hpp"

namespace subsynth {
namespace {

using test::TempDir;

// A writer given a small record of its kind, so that the header and a few
// samples are all that reach the file.
struct Writer {
    const char* name;
    std::function<WavStatus(const std::filesystem::path&)> write;
};

template <class Write>
Writer mono(const char* name, Write write, std::int32_t bits) {
    return {name, [=](const std::filesystem::path& p) {
                return write(MonoSound{8000, bits, 3, {-0.5, 0.0, 0.5}}, p);
            }};
}

template <class Write>
Writer stereo(const char* name, Write write, std::int32_t bits) {
    return {name, [=](const std::filesystem::path& p) {
                return write(StereoSound{8000, bits, 3, {-0.5, 0.0, 0.5}, {0.5, 0.0, -0.5}}, p);
            }};
}

const Writer writers[] = {
    mono("pcm8 mono", write_wav_pcm8_mono, 8),
    stereo("pcm8 stereo", write_wav_pcm8_stereo, 8),
    mono("pcm16 mono", write_wav_pcm16_mono, 16),
    stereo("pcm16 stereo", write_wav_pcm16_stereo, 16),
    mono("mu-law", write_wav_mulaw_mono, 16),
    mono("A-law", write_wav_alaw_mono, 16),
    mono("IMA ADPCM", write_wav_ima_adpcm_mono, 16),
};

struct Fault {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> path;
    WavError error;
    int os_error;
};

const Fault faults[] = {
    // Every byte is buffered until the close: the failure shows there.
    {"disk full", [](const TempDir&) { return std::filesystem::path("/dev/full"); },
     WavError::write_failed, ENOSPC},
    {"name taken by a directory",
     [](const TempDir& dir) {
         std::filesystem::create_directory(dir / "taken.wav");
         return dir / "taken.wav";
     },
     WavError::cannot_create, EISDIR},
    {"missing directory", [](const TempDir& dir) { return dir / "absent" / "file.wav"; },
     WavError::cannot_create, ENOENT},
};

TEST(WriteFaults, EveryWriterReportsEveryFault) {
    for (const Fault& fault : faults) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + fault.name);
            const TempDir dir;
            const WavStatus status = writer.write(fault.path(dir));
            EXPECT_FALSE(status.ok());
            EXPECT_EQ(status.error, fault.error) << describe(status);
            EXPECT_EQ(status.os_error, fault.os_error) << describe(status);
            EXPECT_EQ(describe(status),
                      describe(WavStatus{fault.error}) + ": " + std::strerror(fault.os_error));
        }
    }
}

}  // namespace
}  // namespace subsynth

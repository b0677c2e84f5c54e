// What the WAV fuzz targets share. The readers take a path, so each input is
// written to a file of this process's own (in /dev/shm where there is one) and
// read from there. Whatever the bytes, a read must end in a record that its
// status describes:
//   - the status is one of the WavError values;
//   - has_samples(): length >= 0, every array holds exactly `length` values,
//     every value finite and within [-1, 1) (for a float file, whose values
//     are read as they are, any value);
//   - any other status: length 0 and every array empty.
// The record handed to the reader is stale (other length, out-of-range values),
// so a reader that leaves anything of it behind is caught as well. A violated
// property names itself on stderr and aborts, which libFuzzer reports as a
// crash.
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "wavio/encoding.hpp"
#include "wavio/probe.hpp"
#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth::fuzz {

inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// The file each input is written to, one per process, so that parallel jobs
// (-jobs, -fork) never share one; removed at exit.
inline const std::filesystem::path& input_file() {
    static const std::filesystem::path file = [] {
        std::error_code ec;
        const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec)
                                              ? std::filesystem::path("/dev/shm")
                                              : std::filesystem::temp_directory_path();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(input_file(), ignored);
        });
        return dir / ("subsynth-fuzz-" + std::to_string(::getpid()) + ".wav");
    }();
    return file;
}

// Writes one input to input_file().
inline void write_input(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(input_file().c_str(), "wb");
    require(file != nullptr, "the input file can be created");
    const bool written = std::fwrite(data, 1, size, file) == size;
    require(std::fclose(file) == 0 && written, "the input file can be written");
}

// The sample arrays of a record, as pointers.
template <class Sound>
auto arrays(Sound& sound) {
    if constexpr (requires { sound.samples; }) {
        return std::array{&sound.samples};
    } else {
        return std::array{&sound.left, &sound.right};
    }
}

// Whether the reader by encoding meets a float file in input_file(), whose
// samples may take any value.
inline bool input_is_float() {
    WavInfo info;
    const WavStatus probed = probe_wav(info, input_file());
    const EncodingKind* kind = encoding_kind(info.encoding);
    return probed.has_samples() && kind != nullptr && kind->floating;
}

// Reads input_file() with `read` into a stale record and checks the record
// against the status; returns both. `any_value`: the file is read as float.
template <class Sound, class Read>
WavStatus read_and_check(Read read, Sound& sound, bool any_value = false) {
    sound.sample_rate = 1;
    sound.bits_per_sample = 1;
    sound.length = 3;
    for (auto* samples : arrays(sound)) {
        *samples = {2.0, -3.0, std::numeric_limits<double>::quiet_NaN()};
    }

    const WavStatus status = read(sound, input_file());

    // describe() knows every WavError value; os_error aside, anything else is unknown.
    require(describe(WavStatus{status.error, 0}) != "unknown status",
            "the status is a WavError value");
    if (status.has_samples()) {
        require(sound.length >= 0, "length >= 0");
        for (const auto* samples : arrays(sound)) {
            require(samples->size() == static_cast<std::size_t>(sound.length),
                    "every array holds exactly `length` values");
            for (const double s : *samples) {
                require(any_value || (std::isfinite(s) && s >= -1.0 && s < 1.0),
                        "every sample is finite and within [-1, 1)");
            }
        }
    } else {
        require(sound.length == 0, "a failed read leaves length 0");
        for (const auto* samples : arrays(sound)) {
            require(samples->empty(), "a failed read leaves every array empty");
        }
    }
    return status;
}

}  // namespace subsynth::fuzz

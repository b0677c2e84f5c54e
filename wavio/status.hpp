// The outcome of a WAV read or write.
//
// Every reader and writer returns a WavStatus. `WavError::none` is success.
// `WavError::truncated` is a read that kept what the file really holds: the
// record holds the whole frames present and `length` counts them. After any
// other error a reader leaves its record with `length` 0 and empty arrays, and
// a writer may have left a partial file behind.
#pragma once

#include <string>

namespace subsynth {

enum class WavError {
    none,              // success
    truncated,         // the file holds fewer samples than its header states
    cannot_open,       // the file cannot be opened for reading
    cannot_create,     // the file cannot be created or truncated for writing
    read_failed,       // the operating system reported a read error
    write_failed,      // a write or the final close failed
    short_header,      // the file ends inside its header
    not_wave,          // not a RIFF/WAVE file
    no_format_chunk,   // no "fmt " chunk before the sample data
    format_too_short,  // the "fmt " chunk is shorter than its fields
    no_data_chunk,     // no "data" chunk
    chunk_past_end,    // a chunk before the sample data runs past the end of the file
    bad_block_layout,  // block align or samples per block that no block can hold
    bad_step_index,    // an ADPCM block header holds a step index above 88
    too_large,         // more samples than a signed 32-bit length or a WAV size can state
    out_of_memory,     // the sample arrays cannot be allocated
    invalid_record,    // a negative length, or arrays shorter than the length
};

// What one call returns: the error, and the errno behind it where the system
// reported one. A plain value; it refers to nothing.
struct WavStatus {
    WavError error = WavError::none;
    int os_error = 0;  // the errno behind cannot_open, cannot_create, read_failed, write_failed

    // Tells whether the call succeeded.
    //   Returns: true for WavError::none only.
    [[nodiscard]] constexpr bool ok() const { return error == WavError::none; }
    // Tells whether a read left samples in its record: success, or a truncated
    // file read as far as it goes.
    //   Returns: true for WavError::none and WavError::truncated.
    [[nodiscard]] constexpr bool has_samples() const {
        return error == WavError::none || error == WavError::truncated;
    }
    friend constexpr bool operator==(WavStatus, WavStatus) = default;
};

// Describes a status in words, for a person: "No space left on device", "the
// file ends inside its header".
//   status   in: any WavStatus, also one with an error value outside the enum.
//   Owns:    the caller owns the returned string.
//   Returns: the operating system's message for `os_error` when it is not 0,
//            otherwise one fixed sentence per WavError ("success" for none,
//            "unknown status" for a value outside the enum).
[[nodiscard]] std::string describe(WavStatus status);

}  // namespace subsynth

// The outcome of a WAV read or write.
//
// Every reader and writer returns a WavStatus. `WavError::none` is success.
// `WavError::truncated` is a read that kept what the file really holds: the
// record holds the whole frames present and `length` counts them. After any
// other error a reader leaves its record with `length` 0 and empty arrays, and
// a writer leaves the file that was there untouched (wavio/wav.hpp).
#pragma once

#if __cplusplus < 202002L
#error "subsynth's headers need C++20: compile with -std=c++20"
#endif

#include <string>

namespace subsynth {

// Every error: its name and the sentence describe() gives for it, in one list
// from which both the enum and describe() are made. The sentences of the four
// errors the system reports read as the first half of "cannot open: <the
// system's reason>".
#define SUBSYNTH_WAV_ERRORS(X)                                                                   \
    X(none, "success")                                                                           \
    X(truncated, "the file holds fewer samples than its header states")                          \
    X(cannot_open, "cannot open")     /* the file cannot be opened for reading */                \
    X(cannot_create, "cannot create") /* the file cannot be created or truncated for writing */  \
    X(read_failed, "read error")      /* the operating system reported a read error */           \
    X(write_failed, "write error")    /* a write or the final close failed */                    \
    X(short_header, "the file ends inside its header")                                           \
    X(not_wave, "not a RIFF/WAVE file")                                                          \
    X(no_format_chunk, "no \"fmt \" chunk before the sample data")                               \
    X(format_too_short, "the \"fmt \" chunk is shorter than its fields")                         \
    X(no_data_chunk, "no \"data\" chunk")                                                        \
    X(chunk_past_end, "a chunk before the sample data runs past the end of the file")            \
    X(bad_block_layout, "block align or samples per block that no block can hold")               \
    X(bad_step_index, "an ADPCM block header holds a step index above 88")                       \
    X(too_large, "more samples than a signed 32-bit length or a WAV size can state")             \
    X(out_of_memory, "out of memory")                                                            \
    X(invalid_record, "the sound's length is negative or exceeds its arrays")                    \
    X(rf64, "an RF64 file without the \"ds64\" chunk that states its sizes")                     \
    X(wrong_encoding, "the file holds another encoding or channel count than the one asked for") \
    X(unsupported_encoding,                                                                      \
      "an encoding or channel count that this library does not read or write")                   \
    X(past_end, "a read after the stream's end, or on a stream that is not open")                \
    X(frame_count_mismatch, "the frames written are not the count declared when it was opened")  \
    X(channel_mismatch, "a channel count the stream or its encoding does not have")              \
    X(no_temporary,                                                                              \
      "its directory takes no new file, and a file is replaced only through a temporary "        \
      "beside it: write it elsewhere")                                                           \
    X(hard_linked,                                                                               \
      "the file has other hard links, which a replace would split from it: write it elsewhere, " \
      "or remove the other links")                                                               \
    X(non_finite,                                                                                \
      "a sample is not a finite number (NaN, an infinity, or beyond the largest float in a "     \
      "32-bit float file)")

enum class WavError {
#define SUBSYNTH_WAV_ERROR_NAME(name, sentence) name,
    SUBSYNTH_WAV_ERRORS(SUBSYNTH_WAV_ERROR_NAME)
#undef SUBSYNTH_WAV_ERROR_NAME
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

// Describes a status in words, for a person: "the file ends inside its
// header", "write error: No space left on device".
//   status   in: any WavStatus, also one with an error value outside the enum.
//   Owns:    the caller owns the returned string.
//   Returns: the error's sentence from the list above ("unknown status" for a
//            value outside the enum), followed by ": " and the operating
//            system's message for `os_error` when that is not 0.
[[nodiscard]] std::string describe(WavStatus status);

}  // namespace subsynth

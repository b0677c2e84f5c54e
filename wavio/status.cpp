// One message per status, and the operating system's own where it has one.
#include "wavio/status.hpp"

#include <system_error>

namespace subsynth {

std::string describe(WavStatus status) {
    if (status.os_error != 0) {
        return std::generic_category().message(status.os_error);
    }
    switch (status.error) {
    case WavError::none: return "success";
    case WavError::truncated: return "the file holds fewer samples than its header states";
    case WavError::cannot_open: return "the file cannot be opened";
    case WavError::cannot_create: return "the file cannot be created";
    case WavError::read_failed: return "the file cannot be read";
    case WavError::write_failed: return "the file cannot be written";
    case WavError::short_header: return "the file ends inside its header";
    case WavError::not_wave: return "not a RIFF/WAVE file";
    case WavError::no_format_chunk: return "no \"fmt \" chunk before the sample data";
    case WavError::format_too_short: return "the \"fmt \" chunk is too short";
    case WavError::no_data_chunk: return "no \"data\" chunk";
    case WavError::chunk_past_end: return "a chunk runs past the end of the file";
    case WavError::bad_block_layout: return "the block layout cannot hold its samples";
    case WavError::bad_step_index: return "an ADPCM block header holds a step index above 88";
    case WavError::too_large: return "more samples than a WAV file or a sound record can hold";
    case WavError::out_of_memory: return "out of memory";
    case WavError::invalid_record: return "the sound's length is negative or exceeds its arrays";
    }
    return "unknown status";
}

}  // namespace subsynth

// The probe's answer from a header already walked, for a caller that goes on
// to read the samples from the same open file (the stream reader: a FIFO can
// be read only once). Internal to the library.
#pragma once

#include <cstdint>

#include "wavio/detail/format.hpp"
#include "wavio/probe.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// Fills `info` as probe_wav() does (wavio/probe.hpp) from the header and the
// bytes of sample data present (the stated size, cut to what a file whose
// size can be told holds).
//   Returns: none, or the plan's error (bad_block_layout, format_too_short);
//            truncation is the caller's to tell, from `frames` and
//            `stated_frames`.
[[nodiscard]] WavStatus info_of(const riff::WaveHeader& header, std::uint64_t data_bytes,
                                WavInfo& info);

}  // namespace subsynth::codec

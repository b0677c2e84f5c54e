// What encoding a "fmt " chunk states, and the check every reader makes before
// it decodes. Internal to the library; the rules are those of wavio/probe.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wavio/detail/format.hpp"
#include "wavio/encoding.hpp"
#include "wavio/status.hpp"

namespace subsynth::codec {

// The format tag of WAVE_FORMAT_EXTENSIBLE, which names its encoding in a sub-format.
inline constexpr std::uint16_t extensible_tag = 0xFFFE;

// The tag the samples are coded in: the format tag, or an extensible file's
// sub-format tag (the first two bytes of its GUID, eight bytes into the
// extension); 0 for an extensible "fmt " too short to hold its sub-format.
[[nodiscard]] std::uint16_t coding_tag(const riff::WaveFormat& format);

// The kit's encoding of the samples: the first row of encoding_kinds whose
// tag is the coding tag and whose bit range holds the stated bits; otherwise
// (and for 0 channels) Encoding::other.
[[nodiscard]] Encoding encoding_of(const riff::WaveFormat& format);

// Whether a file of this "fmt " can be decoded as `encoding` into `channels`
// channels: none, or wrong_encoding when the encoding or the channel count
// differs. Every reader asks this before it plans its read.
[[nodiscard]] WavStatus check_encoding(const riff::WaveFormat& format, Encoding encoding,
                                       std::size_t channels);

// The encoding in which a reader that takes any of the kit's encodings
// decodes a file of this "fmt " into `channels` channels: none with `encoding`
// set; unsupported_encoding for Encoding::other or more than two channels;
// wrong_encoding for a file of the other of one and two channels.
[[nodiscard]] WavStatus decodable_encoding(const riff::WaveFormat& format, std::size_t channels,
                                           Encoding& encoding);

}  // namespace subsynth::codec

// The encoding of a "fmt " chunk: the row of wavio/encoding.hpp whose tag and
// bit range it states.
#include "wavio/detail/encoding_check.hpp"

#include "wavio/detail/bytes.hpp"

namespace subsynth::codec {

std::uint16_t coding_tag(const riff::WaveFormat& format) {
    if (format.format_tag != extensible_tag) {
        return format.format_tag;
    }
    // Extension size, valid bits, channel mask, then the sub-format GUID.
    constexpr std::size_t guid_at = 8;
    // `extra_size` counts the bytes the chunk walk kept, not the extension size the chunk states.
    // A 40-byte body keeps 24 and just passes; an 18-byte body keeps 2 and yields 0.
    return format.extra_size >= guid_at + 16 ? riff::get_u16(&format.extra[guid_at]) : 0;
}

Encoding encoding_of(const riff::WaveFormat& format) {
    if (format.channels == 0) {
        return Encoding::other;
    }
    const std::uint16_t tag = coding_tag(format);
    const std::uint16_t bits = format.bits_per_sample;
    // The table's order decides if two rows accept the same tag and bits. The bits compared are
    // the shared field's, not the valid bits in the extension.
    for (const EncodingKind& kind : encoding_kinds) {
        if (kind.format_tag == tag && bits >= kind.fewest_bits && bits <= kind.most_bits) {
            return kind.encoding;
        }
    }
    return Encoding::other;
}

WavStatus check_encoding(const riff::WaveFormat& format, Encoding encoding, std::size_t channels) {
    if (encoding_of(format) != encoding || format.channels != channels) {
        return {WavError::wrong_encoding};
    }
    return {};
}

WavStatus decodable_encoding(const riff::WaveFormat& format, std::size_t channels,
                             Encoding& encoding) {
    // Set before either check, so after wrong_encoding the caller still learns what the file
    // holds. A file of no channels is refused below as Encoding::other.
    encoding = encoding_of(format);
    if (encoding == Encoding::other || format.channels > 2) {
        return {WavError::unsupported_encoding};
    }
    return format.channels == channels ? WavStatus{} : WavStatus{WavError::wrong_encoding};
}

}  // namespace subsynth::codec

// Asking a WAV file what it holds, before deciding how to read it.
//
// probe_wav() walks the chunks in front of the samples, exactly as every reader
// does, and reports the encoding, the layout and the frame count a read would
// deliver, without reading a sample byte and without allocating anything that
// grows with the file. describe() puts the answer in words for a person
// ("16-bit PCM stereo", "IMA ADPCM mono", "24-bit PCM mono", "GSM 6.10 mono").
//
// The encoding comes from the format tag, and for WAVE_FORMAT_EXTENSIBLE (tag
// 0xFFFE) from its sub-format, whose first two GUID bytes are the tag it
// stands for. Linear PCM is named by its container: 1 to 8 stated bits are
// 8-bit PCM, 9 to 16 are 16-bit PCM (a 12-bit file is stored in 16-bit
// words), 17 to 24 are 24-bit and 25 to 32 are 32-bit PCM; 0 bits, or more
// than 32, is another encoding. IEEE float (tag 3) states 32 or 64 bits; any
// other count is another encoding. A G.711 file is one
// code byte per sample whatever its bits field states, so that field is not
// compared (0, 8 and 16 are all seen in the wild). An IMA ADPCM file states 4
// bits; any other count is a variant of the format the kit does not decode.
// These rules are the rows of encoding_kinds (wavio/encoding.hpp): a tag and
// the bit counts taken as each encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "wavio/encoding.hpp"
#include "wavio/status.hpp"

namespace subsynth {

// What a WAV file holds, as its chunks in front of the samples state it.
struct WavInfo {
    Encoding encoding = Encoding::other;
    std::uint16_t format_tag = 0;         // the tag; an extensible file's sub-format tag
    bool extensible = false;              // the "fmt " tag was 0xFFFE
    std::uint16_t channels = 0;           // as stated
    std::uint32_t sample_rate = 0;        // Hz, as stated
    std::uint16_t bits_per_sample = 0;    // as stated (IMA ADPCM: 4; G.711: whatever was written)
    std::uint16_t block_align = 0;        // bytes of one frame, or of one IMA ADPCM block
    std::uint32_t samples_per_block = 0;  // IMA ADPCM: frames of one block; 1 for PCM and G.711
    // Frames the header states: "fact" (G.711, IMA ADPCM) or the data size; for
    // stereo IMA ADPCM a "fact" that leaves whole blocks unused gives way to
    // what the blocks hold (see ima_adpcm.cpp).
    std::uint64_t stated_frames = 0;
    std::uint64_t frames = 0;       // frames a read delivers: stated_frames cut to the file
    std::uint64_t data_offset = 0;  // byte offset of the first sample byte in the file
    // The bytes of sample data: the "data" chunk's size as stated (an RF64
    // file's from its "ds64" chunk); for a header that states no size, the
    // rest of the file, or 0 where that cannot be told.
    std::uint64_t data_size = 0;
    bool rf64 = false;  // an RF64 or BW64 file, whose sizes stand in its "ds64" chunk
    // A FIFO or a pipe whose header states no size: the placeholder of a
    // writer that streams into a pipe (FFmpeg's 0xFFFFFFFF, SoX's 0x7FFFF000,
    // or 0). The data runs to the end of the input, no "fact" count is taken,
    // and how many frames come is told only by reading them: `stated_frames`,
    // `frames` and `data_size` are 0.
    bool streamed = false;
};

// Reads the chunks in front of the sample data of a WAV file and tells what it
// holds.
//   info       out: replaced as a whole. For the kit's encodings every field as
//              above; `frames` is what the matching reader delivers. For another
//              encoding, the stated fields, `samples_per_block` as the extension
//              of a block-coded format states it (MS ADPCM, IMA ADPCM variants,
//              GSM 6.10; else 0), and frames taken from "fact" where there is
//              one, else from the data size in block-align units (which counts
//              frames only for uncompressed data).
//   file_name  in: the file to probe; a FIFO or pipe is read up to its samples.
//   Owns:      nothing; the file is closed before the call returns.
//   Returns:   none, or truncated when the file holds fewer frames than its
//              header states (`frames` then counts those it holds; for a FIFO
//              or a pipe, whose size cannot be told, the header is trusted).
//              The chunk-walk errors of the readers (wavio/wav.hpp): cannot_open,
//              read_failed, short_header, not_wave, rf64, no_format_chunk,
//              format_too_short, no_data_chunk, chunk_past_end; and
//              bad_block_layout for IMA ADPCM blocks that cannot hold their
//              samples; out_of_memory. A file of another encoding is not an
//              error here: its `encoding` is Encoding::other. After an error
//              `info` is empty.
//   Limits:    reads at most the chunks in front of the samples.
[[nodiscard]] WavStatus probe_wav(WavInfo& info, const std::filesystem::path& file_name);

// Describes what a probed file holds, for a person: the encoding with its bits
// where it has them, then the channels: "16-bit PCM stereo", "mu-law mono",
// "IMA ADPCM mono", "24-bit PCM stereo", "32-bit float mono", "MS ADPCM
// stereo", "GSM 6.10 mono", "format tag 0x0055 (16 bits), 6 channels".
//   info     in: a WavInfo as probe_wav() fills it.
//   Owns:    the caller owns the returned string.
//   Returns: the coding's name (with its bits for PCM, float and an IMA ADPCM
//            variant; the format tag and bits for a tag without a name), then
//            " mono", " stereo" or ", N channels".
[[nodiscard]] std::string describe(const WavInfo& info);

}  // namespace subsynth

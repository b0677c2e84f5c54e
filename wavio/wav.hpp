// WAV readers and writers, one pair per encoding and channel layout.
//
// Every function takes the record, then the path, and returns a WavStatus
// (wavio/status.hpp). Files are opened and closed within the one call and are
// read and written strictly forward, in file order.
//
// Writers only read the record. They write the canonical header of their
// encoding, then the samples quantised by the rule of wavio/quantize.hpp.
// They report a record with a negative `length`, with arrays shorter than
// `length`, or too long for the 32-bit sizes of a WAV header, as
// WavError::invalid_record or WavError::too_large before creating any file.
// No writer turns a NaN or an infinity into a sample value: a record that
// holds one (or, for a 32-bit float file, a double beyond the largest float,
// which the file would hold as an infinity) is WavError::non_finite, found as
// the samples are encoded, and the file that was there stays as it was.
//
// A writer replaces a file whole or not at all. It writes the new file without
// a name in the directory of the name (Linux's O_TMPFILE; where the file system
// refuses that, as a temporary file beside the name, ".<name>.<16 hex
// digits>.tmp", created exclusively), checks its close, and renames it over
// the name; a symbolic link is followed and the file it names is replaced.
// After any failure the temporary is removed and the file that was there is
// untouched. A process that ends part-way leaves the old file as it was and,
// without a name, nothing else; a named temporary stays behind unless a
// signal's handler removes it (wavio/interrupt.hpp). Before a rename over an
// existing file the new file is flushed to the disk (fsync), so that not even a
// system crash can leave a partly written file in place of the old one; this
// costs a wait for the disk on each replacement (a 5 MB file: about 22 ms
// against 18 ms for a rewrite in place on ext4, which flushes that on its own),
// while a new name is not flushed. The replaced file's mode is kept, and so
// are its owner and group where the process may set them (root; an ordinary
// user sets at most a group of its own) and its extended attributes and ACLs
// where the file system and the process's privileges allow; the rest is as a
// new file gets it. Refused before anything is created: a file the process
// may not write (cannot_create, EACCES), as an open of it would be, though a
// rename could replace it; a file with other hard links (hard_linked), which a
// rename would split from them; an existing file in a directory that takes no
// new file (no_temporary), which could only be written in place, where a
// failure would destroy it.
// What a rename cannot replace is written directly, as it is opened: a FIFO, a
// pipe, a device (/dev/stdout, /dev/null) and a name under /proc; after a
// failure these hold what reached them.
//
// Readers fill the record they are given, replacing its arrays. They read the
// canonical layout of their encoding, and any other RIFF/WAVE layout as well:
// chunks such as "LIST" or "JUNK" are skipped and the fields are taken from the
// "fmt ", "fact" and "data" chunks wherever they stand before the sample data.
// Before decoding, a reader checks that the file holds its encoding and channel
// count, by the rules of wavio/probe.hpp (format tag or extensible sub-format,
// bits, channels); any other file is WavError::wrong_encoding, and probe_wav()
// tells the caller what it holds. A reader never allocates for more samples than
// the file holds: a header that states more gives the whole frames present and
// WavError::truncated. A file whose size shows more samples than a record can
// count is refused as WavError::too_large before any array is allocated; a
// FIFO or a pipe, which has no size to show, is refused when the count is
// passed.
#pragma once

#include <filesystem>

#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth {

// Every function below follows one of these two contracts; the notes of each
// encoding add what is particular to it.
//
// read_wav_<encoding>_<layout>(sound, file_name): decodes the file into `sound`.
//   sound      out: replaced as a whole. `sample_rate` as the header states it
//              (Hz, taken as a signed 32-bit value), `bits_per_sample` as the
//              encoding's notes say, `length` the samples (frames) decoded, 0 to
//              2^31 - 1, and the arrays exactly `length` values each, within
//              [-1.0, +1.0) (a float file's: the values it holds).
//   file_name  in: the file to read.
//   Owns:      `sound` owns its new arrays; the old ones are released. The file
//              is closed before the call returns.
//   Returns:   none: every sample the header states was read. truncated: the
//              file ends first; `sound` holds the whole frames present.
//              cannot_open, read_failed: the system refused (os_error holds
//              errno). short_header, not_wave, no_format_chunk, format_too_short,
//              no_data_chunk, chunk_past_end: the chunks in front of the samples
//              are malformed. rf64: an RF64 file whose data size stands in
//              no "ds64" chunk. wrong_encoding: the file
//              holds another encoding or channel count. bad_block_layout,
//              bad_step_index: blocks that cannot be decoded (IMA ADPCM, see
//              its notes). too_large: more than 2^31 - 1 samples, told before
//              any array is allocated. out_of_memory: the arrays cannot be
//              allocated. After any status but none and truncated, `sound` is
//              empty: every field 0, no samples.
//
// write_wav_<encoding>_<layout>(sound, file_name): encodes `sound` into a file.
//   sound      in: `sample_rate` (Hz) is stated in the header as it is;
//              `bits_per_sample` is ignored, the encoding states its own;
//              `length` 0 to 2^31 - 1, and at most what the 32-bit sizes of the
//              header can count; each array at least `length` values, any
//              double: values beyond full scale, infinities and NaN are clipped
//              by the quantisation rule (wavio/quantize.hpp), except by the
//              float writers, which keep them.
//   file_name  in: the file to create or to replace whole; a symbolic link
//              is followed to the file it names.
//   Owns:      `sound` is only read; the file is closed before the call returns.
//   Returns:   none: the whole file was written and closed. invalid_record: a
//              negative `length` or an array shorter than it; too_large: more
//              data than a WAV size holds; both before any file is created.
//              cannot_create, write_failed: the system refused (os_error holds
//              the errno of the first failure, such as ENOSPC or EFBIG); the
//              file that was there is untouched and no temporary is left.
//              no_temporary, hard_linked: a file that cannot be replaced
//              safely, refused before anything is written (above).
//              out_of_memory: the write buffer cannot be allocated.

// Linear PCM, format tag 1, 44-byte header. 8-bit samples are unsigned bytes
// decoded as (b - 128) / 128; 16-bit samples are signed little-endian values
// decoded as v / 32768. Readers store the header's sample rate and its bits per
// sample (a signed 16-bit field); writers state 8 or 16 bits as their name says,
// whatever `bits_per_sample` holds. `write_wav_pcm8_mono` follows an odd number
// of samples with one zero pad byte that no header size counts. In the stereo
// files a frame is the left sample, then the right one, and `length` counts
// frames. The data chunk holds at most 2^32 - 37 bytes, so a writer takes a
// `length` up to 2^31 - 1 for 8-bit mono, 2147483629 for 16-bit mono and 8-bit
// stereo, and 1073741814 for 16-bit stereo.
WavStatus read_wav_pcm8_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm8_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm8_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm8_stereo(const StereoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm16_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm16_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm16_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm16_stereo(const StereoSound& sound, const std::filesystem::path& file_name);

// G.711, one companded code per sample: mu-law (format tag 7) and A-law (format
// tag 6). Writers produce a 58-byte header ("fmt " of 18 bytes, then "fact" and
// "data"), state 8 bits whatever `bits_per_sample` holds, and follow an odd
// number of codes with one zero pad byte that no size counts. Readers decode
// with the G.711 expansion to a 16-bit value v, stored as v / 32768, set
// `bits_per_sample` to 16, and take `length` from the "fact" count (from the
// data size when there is no "fact"); a count beyond the codes that the data
// chunk holds gives those codes and WavError::truncated. Both laws code v and
// -v alike but for bit 7, so mu-law's negative zero 0x7F reads as 0.0 and is
// written back as 0xFF.
WavStatus read_wav_mulaw_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_mulaw_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_alaw_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_alaw_mono(const MonoSound& sound, const std::filesystem::path& file_name);

// IMA ADPCM (format tag 17), four bits per sample. The writer produces a 60-byte
// header ("fmt " of 20 bytes, then "fact" and "data") and blocks of 256 bytes
// holding 505 samples; the last block is completed with silence and the "fact"
// count states the true `length`. The reader takes block align and samples per
// block from the header, sets `bits_per_sample` to 16 and `length` to the
// "fact" count (what the blocks hold when there is none), cut to the whole
// blocks present with WavError::truncated. A block layout that cannot hold its
// samples is WavError::bad_block_layout; a block header whose step index is
// above 88 is WavError::bad_step_index and the read delivers nothing.
WavStatus read_wav_ima_adpcm_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_ima_adpcm_mono(const MonoSound& sound, const std::filesystem::path& file_name);

// Samples wider than 16 bits: linear PCM of 24 and 32 bits (format tag 1) and
// IEEE float of 32 and 64 bits (format tag 3). Writers produce
// WAVE_FORMAT_EXTENSIBLE, a 40-byte "fmt " whose sub-format is the tag, as the
// format's conventions ask above 16 bits: a 68-byte header for PCM, 80 bytes
// for float, which adds a "fact" chunk with the frame count; they state 24, 32
// or 64 bits whatever `bits_per_sample` holds. Readers take the plain tag as
// well, and the extensible one; a PCM file stating 17 to 24 bits is read as
// 24-bit, 25 to 32 as 32-bit. Integer samples are signed little-endian values,
// decoded as v / 2^23 and v / 2^31 and written by the quantisation rule
// (wavio/quantize.hpp). A float file is read to exactly the values it holds,
// each a double: beyond full scale, infinities and NaN included, so the
// arrays' range is not [-1.0, +1.0) here; its writers clip nothing, the 32-bit
// one storing each double rounded to the nearest float (wavio/quantize.hpp's
// to_float32), the 64-bit one the double itself. Readers store the header's
// bits per sample and take `length` from the data size (a float file's "fact"
// count is not consulted). The data chunk holds at most 2^32 - 61 bytes
// (2^32 - 73 for float), so a writer takes a `length` up to 1431655745 for
// 24-bit mono, 715827872 for 24-bit stereo, 1073741808 and 536870904 for
// 32-bit PCM mono and stereo, 1073741805 and 536870902 for 32-bit float, and
// 536870902 and 268435451 for 64-bit float.
WavStatus read_wav_pcm24_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm24_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm24_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm24_stereo(const StereoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm32_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm32_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_pcm32_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_pcm32_stereo(const StereoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_float32_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_float32_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_float32_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_float32_stereo(const StereoSound& sound,
                                   const std::filesystem::path& file_name);
WavStatus read_wav_float64_mono(MonoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_float64_mono(const MonoSound& sound, const std::filesystem::path& file_name);
WavStatus read_wav_float64_stereo(StereoSound& sound, const std::filesystem::path& file_name);
WavStatus write_wav_float64_stereo(const StereoSound& sound,
                                   const std::filesystem::path& file_name);

}  // namespace subsynth

// Reading a WAV file of any of the kit's encodings by what it holds, and
// writing one in an encoding given as a value.
//
// read_wav() decodes the file in the encoding its header states (the rules of
// wavio/probe.hpp), so a caller need not know the encoding in advance; a
// caller who must know the channel count first asks probe_wav(). write_wav()
// takes the encoding as an Encoding value, so a converter needs no switch of
// its own. Besides the layouts of the per-encoding functions (wavio/wav.hpp),
// both read and write stereo G.711 (frames of a left and a right code) and
// stereo IMA ADPCM (the two-channel block layout of ima_adpcm.cpp: 512-byte
// blocks of 505 frames when written).
#pragma once

#include <filesystem>

#include "wavio/encoding.hpp"
#include "wavio/sound.hpp"
#include "wavio/status.hpp"

namespace subsynth {

// Decodes a mono file of any of the kit's encodings into `sound`.
//   sound      out: as the read contract of wavio/wav.hpp says, with
//              `bits_per_sample` as the encoding's reader sets it (8-bit PCM:
//              the stated bits; the others 16).
//   file_name  in: the file to read.
//   Owns:      `sound` owns its new arrays; the file is closed before the call
//              returns.
//   Returns:   what the per-encoding reader of the file's encoding returns
//              (none, truncated, and every error of wavio/wav.hpp), and
//              unsupported_encoding: the file holds another encoding (24-bit
//              PCM, float, MS ADPCM, GSM 6.10, ...) or more than two
//              channels; wrong_encoding: a stereo file, which this record does
//              not hold (read it into a StereoSound and mix the channels as the
//              caller needs). probe_wav() and describe() name what it holds.
//   Limits:    a record counts at most 2^31 - 1 samples: a longer file is
//              too_large before anything is allocated (wavio/stream.hpp reads
//              it a run at a time).
WavStatus read_wav(MonoSound& sound, const std::filesystem::path& file_name);

// Decodes a stereo file of any of the kit's encodings into `sound`, as above;
// a mono file is wrong_encoding (read it into a MonoSound).
WavStatus read_wav(StereoSound& sound, const std::filesystem::path& file_name);

// Encodes `sound` into a file of `encoding`, in the layout the per-encoding
// writer of wavio/wav.hpp produces (the same bytes), or for a stereo G.711 or
// IMA ADPCM file the stereo layout described above.
//   sound      in: as the write contract of wavio/wav.hpp says.
//   file_name  in: the file to create or replace.
//   encoding   in: any of the kit's encodings (wavio/encoding.hpp).
//   Owns:      `sound` is only read; the file is closed before the call returns.
//   Returns:   what the write contract returns, and unsupported_encoding for
//              Encoding::other, before any file is created.
//   Limits:    the data chunk holds at most 2^32 - 37 bytes (too_large past it).
WavStatus write_wav(const MonoSound& sound, const std::filesystem::path& file_name,
                    Encoding encoding);
WavStatus write_wav(const StereoSound& sound, const std::filesystem::path& file_name,
                    Encoding encoding);

}  // namespace subsynth

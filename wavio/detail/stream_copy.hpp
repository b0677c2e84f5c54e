// One stream copied into another (copy_frames of wavio/stream.hpp), on the
// library's own stream reader and writer. Internal to the library.
//
// Two ways, with the same bytes:
//  - through code tables, where both encodings code each sample on its own
//    (8- and 16-bit PCM, mu-law, A-law: one frame a unit) and the channels are
//    kept, or one becomes two. A sample's output code is then a function of
//    its input code alone, so a table of the output code of every input code
//    (256 or 65536 of them), made by running the input's decoding step and
//    the output's encoding step over every code, maps the file's bytes
//    straight to the output's bytes;
//  - through runs of doubles otherwise (IMA ADPCM on either side, two channels
//    mixed into one): each run decoded by read() and handed to write().
#pragma once

#include <cstddef>

#include "wavio/detail/stream_reader.hpp"
#include "wavio/detail/stream_writer.hpp"
#include "wavio/stream.hpp"

namespace subsynth::codec {

// Copies the rest of `in`, a file of `channels` channels, into `out`, as
// copy_frames() (wavio/stream.hpp) tells.
//   in        in/out: an open reader, not at its end.
//   channels  in: the reader's channels, 1 or 2.
//   out       in/out: an open writer; not closed.
//   progress  in: told the frames written so far after each run; may be empty.
//   Returns:  the last read's status and the write's, as copy_frames() tells.
//   Limits:   std::bad_alloc from the table or the runs passes through, and
//             whatever `progress` throws.
[[nodiscard]] CopyStatus copy_stream(StreamReader& in, std::size_t channels, StreamWriter& out,
                                     const CopyProgress& progress);

}  // namespace subsynth::codec

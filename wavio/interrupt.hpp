// What a write cut short by the end of its process leaves, and how a program
// makes a signal leave nothing.
//
// A writer that replaces or creates a regular file (wavio/wav.hpp) writes the
// new file without a name, in the directory of the name (Linux's O_TMPFILE),
// gives it a temporary name beside the name only once it is whole, and renames
// that over the name at once. A file without a name is freed by the system
// however the process ends, kill -9 included, so an interrupted write leaves
// nothing. Where the file system refuses files without a name, the writer
// writes a named temporary beside the name from the start
// (".<name>.<16 hex digits>.tmp"), and a process that ends before the rename
// leaves it behind, unless the signal that ends it removes it first:
// remove_temporaries() removes the temporaries under way, and
// remove_temporaries_on_signals() makes SIGINT, SIGTERM and SIGHUP do so.
// SIGKILL cannot be caught: it leaves a named temporary behind, and also the
// one an unnamed file is given in the instant between its link and its rename.
// Whatever the signal, the file that was there keeps its name and its bytes.
#pragma once

namespace subsynth {

// Removes the temporary name of every write under way in this process, so that
// the process can end without leaving one. Async-signal-safe, for a signal
// handler: it calls only unlink(), on names kept in static storage, and
// leaves errno as it was. A write whose temporary it removed fails at its
// rename, leaving the old file as it was.
//   Owns:    nothing; allocates nothing.
//   Returns: nothing.
//   Limits:  a temporary whose path is 4096 bytes or longer, or one named while
//            16 others are, keeps no name here and is not removed.
void remove_temporaries() noexcept;

// Installs a handler for SIGINT, SIGTERM and SIGHUP that calls
// remove_temporaries() and then ends the process by the same signal, through
// its default action (a shell then reports the status 128 plus the signal's
// number). A signal that the process ignores, as under nohup, stays ignored;
// any other handler is replaced.
//   Owns:    the three signals' dispositions, for the rest of the process;
//            calling it again changes nothing.
//   Returns: nothing.
void remove_temporaries_on_signals();

}  // namespace subsynth

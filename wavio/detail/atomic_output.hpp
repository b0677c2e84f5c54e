// The output of a writer, made so that a failed or interrupted write never
// destroys the file it replaces. Internal to the library; POSIX (Linux).
//
// A regular file, or a name that does not exist yet, is written as a new file
// without a name in the directory of the name (O_TMPFILE), which is flushed
// when it replaces a file, linked in under a temporary name beside the name
// (".<name>.<unique>.tmp") only once it is whole, closed, the close checked,
// and renamed over the name. Where the file system refuses files without a
// name, the temporary is created under its name from the start, exclusively.
// Whoever opens the name finds the old file or the new one whole; a failure at
// any step removes the temporary and leaves the old file as it was, and the
// end of the process (kill -9 too) frees a file without a name. The name of a
// named temporary is kept for remove_temporaries() (wavio/interrupt.hpp).
//
// What a replace keeps of the old file: its permission bits, its owner and
// group where the process may set them (root, or a group the user is in),
// and its extended attributes, ACLs among them (system.posix_acl_access),
// each where the file system and the process's privileges allow; what cannot
// be set is left as a new file gets it. A symbolic link is followed to the
// file it names, which is replaced; the link stays a link.
//
// Refused, before anything is created: a file this process may not write
// (EACCES), as an open of it would be, though a rename could replace it; a
// file with other hard links (hard_linked), which a rename would split from
// them; an existing file in a directory that takes no new file (no_temporary),
// which could be replaced only by writing it in place, where a failure would
// destroy it.
//
// Written directly, as a plain open for writing that creates or truncates:
// whatever a rename cannot replace (a FIFO, a pipe, a character device such as
// /dev/full or a terminal) and a name under /proc (where /dev/stdout and
// /dev/fd/N lead: they stand for a file that is already open).
//
// Stable storage: when an existing file is replaced, the new file is flushed
// to the disk (fsync) before the rename, so that not even a crash of the whole
// system can leave the name holding a partly written file in place of the old
// one. A new name has no old file to lose and is not flushed: after a system
// crash it may be missing or short, as after any ordinary write. The directory
// is not flushed either: after a system crash the name may still hold the old
// file, whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "wavio/status.hpp"

namespace subsynth::detail {

class AtomicOutput {
public:
    AtomicOutput() = default;
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    // Abandons an output that was opened and never committed.
    ~AtomicOutput();

    // Opens the output for `file_name`, as the top of this file says.
    //   file_name  in: the file to create or replace.
    //   Owns:      the open output until commit() or abandon().
    //   Returns:   none; cannot_create with the errno of the refusal;
    //              no_temporary; hard_linked. After a refusal nothing has been
    //              created.
    [[nodiscard]] WavStatus open(const std::filesystem::path& file_name);

    // Tells the size the output will have, so that the file system can place
    // a temporary's blocks at once rather than page by page as the writes
    // arrive (Linux's fallocate, keeping the size: the file still grows only
    // by what is written). Only a hint: where it is refused, or the output is
    // written directly, nothing changes, and a disk too full for it shows in
    // the writes themselves.
    //   bytes  in: the bytes the output will hold.
    //   Limits: errno is left as it was.
    void expect(std::uint64_t bytes);

    // Writes all of `data` after the bytes written so far. After the first
    // failure (kept for commit()) later writes are dropped.
    //   data  in: the bytes, any number.
    void write(std::span<const std::uint8_t> data);

    // Ends the output: flushes to the disk when an existing file is replaced,
    // gives a file without a name its temporary name, closes, and renames the
    // temporary over the name.
    //   Returns: none: the name holds every byte written. write_failed with
    //            the errno of the first failure of a write, the flush, the
    //            link, the close or the rename: the temporary is removed and
    //            the old file (if any) is untouched; a file written directly
    //            holds what reached it.
    [[nodiscard]] WavStatus commit();

    // Ends the output without a result: closes it and removes the temporary,
    // leaving the old file untouched. Does nothing when no output is open.
    void abandon();

    // The first failure of a write so far.
    //   Returns: none, or write_failed with its errno.
    [[nodiscard]] WavStatus failed() const {
        return error_ == 0 ? WavStatus{} : WavStatus{WavError::write_failed, error_};
    }

    // Tells whether the open output goes through a temporary and a rename.
    //   Returns: false when it is written directly or nothing is open.
    [[nodiscard]] bool replaces() const { return !final_.empty(); }

private:
    void link_in();

    int fd_ = -1;
    bool unnamed_ = false;             // fd_ is a file without a name yet
    std::filesystem::path temporary_;  // the temporary's name, once it has one
    std::filesystem::path final_;      // what it is renamed to; empty when direct
    int slot_ = -1;                    // where remove_temporaries() finds its name
    bool flush_ = false;               // an existing file is replaced
    int error_ = 0;                    // the errno of the first failure
};

}  // namespace subsynth::detail

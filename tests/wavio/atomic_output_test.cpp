// The writers' output: a file is replaced whole or not at all, through a file
// without a name or a named temporary; links are followed, what cannot be
// replaced safely is refused, and what is not a regular file is written
// directly.
#include "wavio/detail/atomic_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/attributes.hpp"
#include "tests/support/child.hpp"
#include "tests/support/temp_dir.hpp"
#include "wavio/interrupt.hpp"

namespace subsynth {
namespace {

namespace fs = std::filesystem;
using detail::AtomicOutput;
using test::names_in;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// Byte i is seed + 7i + (i >> 8), modulo 256. Since 7 * 256 is a multiple of 256, the first two
// terms alone would repeat after 256 bytes; the last term shifts each block, so with seed 1 byte 0
// is 1 and byte 256 is 2. A block lost or written twice therefore shows up in a comparison.
// Patterns with different seeds differ from their first byte on, and size 0 gives an empty one.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// One whole write in the order the class needs: open, write, commit. A refused open returns its
// own status and nothing is written.
WavStatus write_file(const fs::path& name, const Bytes& bytes) {
    AtomicOutput out;
    if (const WavStatus s = out.open(name); !s.ok()) {
        return s;
    }
    // write() gives no result to check here; a failed write is reported by commit(), whose status
    // the tests compare.
    out.write(bytes);
    return out.commit();
}

// Uses lstat, so a symbolic link is described itself and not its target. A failure is recorded
// without ending the test, and the caller then gets a zeroed structure.
struct stat status_of(const fs::path& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
    return st;
}

// The mask drops the file type bits of st_mode and keeps the permissions together with the set-id
// and sticky bits, so the result can be compared with a plain octal mode.
mode_t mode_of(const fs::path& name) { return status_of(name).st_mode & 07777; }

// Whether `dir` takes files without a name: then a write under way shows no
// temporary there.
bool takes_unnamed_files(const fs::path& dir) {
    // O_TMPFILE takes the directory's own path and needs a mode that allows writing. The file has
    // no link, so closing the descriptor frees it and the probe leaves no name that could upset a
    // count of the directory.
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // The reason for the failure does not matter: an old kernel, a file system without support or
    // a filter all mean that a named temporary is to be expected.
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Whether `name` is a writer's named temporary of "old.wav".
bool is_temporary_of_old(const std::string& name) {
    // The prefix is 9 characters, then come 16 hexadecimal digits and the 4 of ".tmp", 29 in all.
    // The search starts at 9 and must stop at 25, the dot of ".tmp", which is the first character
    // that is not a digit. The length is tested first, so size() - 4 cannot wrap round.
    return name.size() == std::string(".old.wav.").size() + 16 + 4 &&
           name.starts_with(".old.wav.") && name.ends_with(".tmp") &&
           name.find_first_not_of("0123456789abcdef", 9) == name.size() - 4;
}

TEST(AtomicOutput, ANewFileGetsTheModeOfTheUmask) {
    // The expected mode is 0666 without the bits of the umask: 0666 & ~022 is 0644, and 0666 &
    // ~027 is 0640.
    const struct {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
    for (const auto& c : cases) {
        // The trace prints the value in decimal, so umask 022 appears as 18 in a failure message.
        SCOPED_TRACE(c.umask);
        const TempDir dir;
        // The umask belongs to the whole process, so it is changed just around the write and put
        // back before the checks. The temporary directory is made earlier and does not depend on
        // it.
        const mode_t before = ::umask(c.umask);
        EXPECT_TRUE(write_file(dir / "new.wav", pattern(1000, 1)).ok());
        ::umask(before);
        EXPECT_EQ(read_bytes(dir / "new.wav"), pattern(1000, 1));
        EXPECT_EQ(mode_of(dir / "new.wav"), c.mode);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"new.wav"});
    }
}

TEST(AtomicOutput, AnOldFileIsReplacedWholeAndKeepsItsMode) {
    // The sizes cover a file that shrinks, one that grows, an empty one that gets a byte and one
    // that becomes empty. Bytes left from a longer old file would show in the first and last
    // cases. Mode 0755 has execute bits, which creating a file with 0666 could not give.
    const struct {
        mode_t mode;
        std::size_t old_size, new_size;
    } cases[] = {{0600, 5000, 100}, {0640, 100, 200000}, {0755, 0, 1}, {0604, 70000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const TempDir dir;
        write_bytes(dir / "old.wav", pattern(c.old_size, 2));
        // Set after the file is written, because a mode changed this way is not cut down by the
        // umask.
        fs::permissions(dir / "old.wav", static_cast<fs::perms>(c.mode));
        // The new file exists before the old one is released, so the file system cannot give it
        // the same inode number; a different number after the commit is proof of a new file.
        const ino_t old_inode = status_of(dir / "old.wav").st_ino;

        AtomicOutput out;
        ASSERT_TRUE(out.open(dir / "old.wav").ok());
        EXPECT_TRUE(out.replaces());
        out.write(pattern(c.new_size, 3));
        // Until the commit the name holds the old file; the new one has no
        // name, or one beside it.
        EXPECT_EQ(read_bytes(dir / "old.wav"), pattern(c.old_size, 2));
        // With a file without a name the directory lists just old.wav; otherwise the named
        // temporary is the second entry.
        EXPECT_EQ(names_in(dir.path()).size(), takes_unnamed_files(dir.path()) ? 1U : 2U);
        EXPECT_TRUE(out.commit().ok());

        EXPECT_EQ(read_bytes(dir / "old.wav"), pattern(c.new_size, 3));
        EXPECT_EQ(mode_of(dir / "old.wav"), c.mode);
        EXPECT_NE(status_of(dir / "old.wav").st_ino, old_inode);  // renamed over, not rewritten
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.wav"});
    }
}

TEST(AtomicOutput, AnAbandonedOutputLeavesTheOldFileAndNoTemporary) {
    // Each ending takes the owning pointer by reference, so that one can call a method on the
    // output and the other can destroy it before the checks run.
    const std::function<void(std::unique_ptr<AtomicOutput>&)> endings[] = {
        [](std::unique_ptr<AtomicOutput>& out) { out->abandon(); },
        [](std::unique_ptr<AtomicOutput>& out) { out.reset(); },  // destroyed uncommitted
    };
    for (const auto& end : endings) {
        const TempDir dir;
        write_bytes(dir / "old.wav", pattern(3000, 4));
        // Held by pointer so that its lifetime can end inside the loop body. After abandon() the
        // object is still alive during the checks, which shows that the clean-up does not wait for
        // the destructor.
        auto out = std::make_unique<AtomicOutput>();
        ASSERT_TRUE(out->open(dir / "old.wav").ok());
        out->write(pattern(9000, 5));
        end(out);
        EXPECT_EQ(read_bytes(dir / "old.wav"), pattern(3000, 4));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.wav"});
    }
}

TEST(AtomicOutput, ALinkIsFollowedAndStaysALink) {
    // Relative link texts are resolved from the directory of the link that holds them. In the case
    // of two links, link.wav leads to sub/middle.wav, whose text "target.wav" means
    // sub/target.wav. Resolved from the top directory instead, it would create a second target.wav
    // beside link.wav, which the list of names at the end would reveal.
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;  // makes "link.wav" lead to "sub/target.wav"
        bool target_exists;
    } cases[] = {
        {"absolute link",
         [](const TempDir& d) { fs::create_symlink(d / "sub/target.wav", d / "link.wav"); }, true},
        {"relative link",
         [](const TempDir& d) { fs::create_symlink("sub/target.wav", d / "link.wav"); }, true},
        {"link to a link",
         [](const TempDir& d) {
             fs::create_symlink("target.wav", d / "sub/middle.wav");
             fs::create_symlink("sub/middle.wav", d / "link.wav");
         },
         true},
        {"dangling link",
         [](const TempDir& d) { fs::create_symlink("sub/target.wav", d / "link.wav"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::create_directory(dir / "sub");
        // Without a target the write has to create it through the dangling link, and the same
        // checks then hold as for a replaced target.
        if (c.target_exists) {
            write_bytes(dir / "sub/target.wav", pattern(500, 6));
        }
        c.make(dir);
        // The text is kept as it was stored, absolute or relative, so the later comparison also
        // notices a link that was made anew with another spelling of the same target.
        const fs::path link_text = fs::read_symlink(dir / "link.wav");
        EXPECT_TRUE(write_file(dir / "link.wav", pattern(800, 7)).ok());
        EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
        EXPECT_EQ(fs::read_symlink(dir / "link.wav"), link_text);
        EXPECT_EQ(read_bytes(dir / "sub/target.wav"), pattern(800, 7));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.wav", "sub"}));
    }
}

TEST(AtomicOutput, WhatARenameCannotReplaceIsWrittenDirectly) {
    const TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Bytes bytes = pattern(300000, 8);  // several times a pipe's buffer
    Bytes streamed;
    // Opening a fifo for writing blocks until someone opens it for reading, and a write larger
    // than the pipe's buffer blocks until it is drained. The reader must therefore run in its own
    // thread, started before the open.
    std::thread reader([&] { streamed = read_bytes(dir / "fifo"); });
    AtomicOutput out;
    ASSERT_TRUE(out.open(dir / "fifo").ok());
    EXPECT_FALSE(out.replaces());
    out.write(bytes);
    EXPECT_TRUE(out.commit().ok());
    // The reader finishes when it meets the end of the stream, which needs the writing end closed
    // by the commit. Joining also makes it correct to look at `streamed`, which the other thread
    // fills.
    reader.join();
    EXPECT_EQ(streamed, bytes);
    // A rename would have put a regular file under this name.
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);

    // The same object is opened again after a commit, here and once more below.
    ASSERT_TRUE(out.open("/dev/null").ok());
    EXPECT_FALSE(out.replaces());
    out.write(bytes);
    EXPECT_TRUE(out.commit().ok());

    // This device refuses writes with ENOSPC, so the error path of a direct write is reached
    // without filling a disk.
    ASSERT_TRUE(out.open("/dev/full").ok());
    out.write(bytes);
    EXPECT_EQ(out.commit(), (WavStatus{WavError::write_failed, ENOSPC}));
}

TEST(AtomicOutput, StandardOutputIsWrittenDirectlyWhateverItIs) {
    const Bytes bytes = pattern(20000, 9);  // fits a pipe's buffer: no reader needed
    // Standard output a pipe: the bytes arrive in it.
    EXPECT_EQ(test::in_child([&]() -> std::string {
                  // The redirection is done in a child because descriptor 1 belongs to the whole
                  // process, and the test runner still needs its own for its report.
                  int ends[2];
                  if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) {
                      return "no pipe";
                  }
                  AtomicOutput out;
                  if (!out.open("/dev/stdout").ok() || out.replaces()) {
                      return "not opened directly";
                  }
                  out.write(bytes);
                  if (!out.commit().ok()) {
                      return "write failed";
                  }
                  // One byte longer than expected, so that surplus output changes the length and
                  // fails the comparison. A single read is used because this process still holds
                  // writing ends of the pipe: a read until the end of the stream would wait for
                  // good.
                  Bytes got(bytes.size() + 1);
                  const ssize_t n = ::read(ends[0], got.data(), got.size());
                  got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
                  return got == bytes ? "" : "the pipe holds other bytes";
              }),
              "");
    // Standard output a regular file: written in place, not replaced.
    const TempDir dir;
    write_bytes(dir / "out.wav", {});
    // /dev/stdout is a link that leads through the process's descriptor to the redirected file.
    // Following it to the file's name and renaming over that would change the inode, while the
    // bytes alone would look right.
    const ino_t inode = status_of(dir / "out.wav").st_ino;
    EXPECT_EQ(test::in_child([&]() -> std::string {
                  const int fd = ::open((dir / "out.wav").c_str(), O_WRONLY);
                  if (fd < 0 || ::dup2(fd, 1) != 1) {
                      return "no redirection";
                  }
                  return write_file("/dev/stdout", bytes).ok() ? "" : "write failed";
              }),
              "");
    EXPECT_EQ(read_bytes(dir / "out.wav"), bytes);
    EXPECT_EQ(status_of(dir / "out.wav").st_ino, inode);
}

TEST(AtomicOutput, ARefusedOpenCreatesNothing) {
    // The path function may first create what the case needs, such as a directory in the file's
    // place or the links a.wav and b.wav that lead to each other. The expected status holds both
    // the library's error and the system's error number.
    const struct {
        const char* name;
        std::function<fs::path(const TempDir&)> path;
        int os_error;
    } cases[] = {
        {"missing directory", [](const TempDir& d) { return d / "absent/file.wav"; }, ENOENT},
        {"a directory",
         [](const TempDir& d) {
             fs::create_directory(d / "taken.wav");
             return d / "taken.wav";
         },
         EISDIR},
        {"an empty name", [](const TempDir&) { return fs::path(); }, ENOENT},
        {"a name ending in a slash", [](const TempDir& d) { return d / "new.wav/"; }, EISDIR},
        {"a loop of links",
         [](const TempDir& d) {
             fs::create_symlink("b.wav", d / "a.wav");
             fs::create_symlink("a.wav", d / "b.wav");
             return d / "a.wav";
         },
         ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const fs::path name = c.path(dir);
        // Listed after the path function has run, so its own entries count as present before the
        // open and just what the open adds would be a difference.
        const std::vector<std::string> before = names_in(dir.path());
        AtomicOutput out;
        EXPECT_EQ(out.open(name), (WavStatus{WavError::cannot_create, c.os_error}));
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

TEST(AtomicOutput, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    // Both limits leave room for the old file of 3000 bytes but not for the new one of 200000: the
    // first allows 4096 bytes in a file, the second 65536 on the disk.
    const struct {
        const char* name;
        std::function<std::string(const fs::path&)> limit;  // in the child, on the directory
        int os_error;
    } faults[] = {
        {"file size limit",
         [](const fs::path&) {
             test::limit_file_size(4096);
             return std::string();
         },
         EFBIG},
        {"full disk", [](const fs::path& d) { return test::mount_small_disk(d, 64 * 1024); },
         ENOSPC},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        const TempDir dir;
        // The limits change the state of the process, so they are set in a child. It reports by a
        // string: empty for success, "skip: " and a reason where the limit cannot be set, other
        // text for a failure. The parent turns the prefix into a skip, which the child could not
        // do for it.
        const std::string outcome = test::in_child([&]() -> std::string {
            if (std::string why = fault.limit(dir.path()); !why.empty()) {
                return "skip: " + why;
            }
            // Written after the limit is in place, since a disk mounted on the directory would
            // hide a file made there earlier. The checks run in the child for the same reason:
            // they must look at the mounted disk.
            write_bytes(dir / "old.wav", pattern(3000, 10));
            const WavStatus status = write_file(dir / "old.wav", pattern(200000, 11));
            if (status != WavStatus{WavError::write_failed, fault.os_error}) {
                return "status " + describe(status);
            }
            if (read_bytes(dir / "old.wav") != pattern(3000, 10)) {
                return "the old file changed";
            }
            return names_in(dir.path()) == std::vector<std::string>{"old.wav"}
                       ? ""
                       : "a temporary was left behind";
        });
        if (outcome.starts_with("skip: ")) {
            // A skip leaves the whole test, not one turn of the loop. The file size limit comes
            // first, so it has been checked even where the small disk cannot be mounted.
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, "");
    }
}

// Only a write in place could replace a file whose directory takes no new
// file, and a failure there would destroy it: it is refused.
TEST(AtomicOutput, AFileInADirectoryClosedToNewNamesIsRefusedAndKept) {
    const TempDir dir;
    fs::create_directory(dir / "closed");
    write_bytes(dir / "closed/old.wav", pattern(100, 12));
    const ino_t inode = status_of(dir / "closed/old.wav").st_ino;
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));  // open to every user
    const std::string outcome = test::in_child([&]() -> std::string {
        // Root is not held back by permission bits, so the closed directory means something just
        // for an ordinary user. The directory is closed after the change of user, which requires
        // that this user may change its mode.
        if (std::string why = test::become_ordinary_user({dir / "closed", dir / "closed/old.wav"});
            !why.empty()) {
            return "skip: " + why;
        }
        if (::chmod((dir / "closed").c_str(), 0555) != 0) {
            return "cannot close the directory";
        }
        AtomicOutput out;
        const WavStatus status = out.open(dir / "closed/old.wav");
        return status == WavStatus{WavError::no_temporary} ? "" : describe(status);
    });
    // Done before the skip below, so that the directory can be emptied and removed at the end of
    // the test on either path.
    fs::permissions(dir / "closed", fs::perms::owner_all);
    if (outcome.starts_with("skip: ")) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(read_bytes(dir / "closed/old.wav"), pattern(100, 12));
    EXPECT_EQ(status_of(dir / "closed/old.wav").st_ino, inode);
    EXPECT_EQ(names_in(dir / "closed"), std::vector<std::string>{"old.wav"});
}

// A rename would leave the other names with the old bytes: refused, every
// name as it was.
TEST(AtomicOutput, AHardLinkedFileIsRefusedAndKeepsItsLinks) {
    const TempDir dir;
    write_bytes(dir / "old.wav", pattern(100, 17));
    // Both names now refer to one inode, and the check of equal inodes after the refusal shows
    // that neither name was moved to another file.
    fs::create_hard_link(dir / "old.wav", dir / "other.wav");
    AtomicOutput out;
    EXPECT_EQ(out.open(dir / "old.wav"), WavStatus{WavError::hard_linked});
    EXPECT_EQ(read_bytes(dir / "old.wav"), pattern(100, 17));
    EXPECT_EQ(status_of(dir / "old.wav").st_ino, status_of(dir / "other.wav").st_ino);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"old.wav", "other.wav"}));
}

// Where no file without a name can be made, the temporary is named beside the
// file from the start, and every ending removes it.
TEST(AtomicOutput, WhereUnnamedFilesAreRefusedTheTemporaryIsNamedBesideTheFile) {
    const TempDir dir;
    const std::string outcome = test::in_child([&]() -> std::string {
        if (std::string why = test::refuse_unnamed_files(); !why.empty()) {
            return "skip: " + why;
        }
        write_bytes(dir / "old.wav", pattern(300, 18));
        AtomicOutput out;
        // replaces() must still be true here: the named temporary is another way to the same
        // rename, not a fall back to writing in place.
        if (!out.open(dir / "old.wav").ok() || !out.replaces()) {
            return "not replaced";
        }
        out.write(pattern(5000, 19));
        const std::vector<std::string> during = names_in(dir.path());
        // names_in() is relied on to give sorted names: the temporary begins with a dot, which
        // sorts before the "o" of old.wav, so it is the first entry.
        if (during.size() != 2 || !is_temporary_of_old(during[0])) {
            return "no temporary beside the file";
        }
        out.abandon();
        if (names_in(dir.path()) != std::vector<std::string>{"old.wav"} ||
            read_bytes(dir / "old.wav") != pattern(300, 18)) {
            return "the abandoned write left something";
        }
        if (!write_file(dir / "old.wav", pattern(5000, 19)).ok()) {
            return "the write failed";
        }
        if (names_in(dir.path()) != std::vector<std::string>{"old.wav"} ||
            read_bytes(dir / "old.wav") != pattern(5000, 19)) {
            return "the committed write left something";
        }
        // remove_temporaries() takes the name from under a write, which then fails.
        if (!out.open(dir / "old.wav").ok()) {
            return "not opened again";
        }
        out.write(pattern(100, 20));
        // The output is still open at this point, so the function has to find the temporary
        // without being given the object.
        remove_temporaries();
        if (names_in(dir.path()) != std::vector<std::string>{"old.wav"}) {
            return "remove_temporaries() left the temporary";
        }
        const WavStatus status = out.commit();
        // The commit has no name left to rename and reports ENOENT. The target keeps the 5000
        // bytes of the commit before, as the last check shows.
        if (status != WavStatus{WavError::write_failed, ENOENT}) {
            return "commit after the removal: " + describe(status);
        }
        return read_bytes(dir / "old.wav") == pattern(5000, 19) ? "" : "the file changed";
    });
    if (outcome.starts_with("skip: ")) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "");
}

// Root replacing another user's file keeps its owner, group, mode, extended
// attributes and ACL, through a file without a name and through a named one.
TEST(AtomicOutput, AReplaceKeepsOwnerGroupAttributesAndAcl) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give the new file another user";
    }
    // Attributes where the file system keeps them: the temporary directory's,
    // else the working directory's.
    const TempDir in_tmp;
    const TempDir in_work(fs::current_path());
    const TempDir* dir = nullptr;
    std::string refusals;
    // The first directory whose file system accepts the attributes is used. The reasons of those
    // that refuse are collected, so that a skip can name them together.
    for (const TempDir* d : {&in_tmp, &in_work}) {
        write_bytes(*d / "old.wav", pattern(700, 21));
        const std::string why = test::give_attributes(*d / "old.wav");
        if (why.empty()) {
            dir = d;
            break;
        }
        refusals += why + "; ";
    }
    if (dir == nullptr) {
        GTEST_SKIP() << refusals;
    }
    // User and group 65534 differ from root's, so a new file that simply kept the ids of its
    // creator would be noticed.
    ASSERT_EQ(::chown((*dir / "old.wav").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((*dir / "old.wav").c_str(), 0640), 0);
    // Recorded after the changes of owner and mode, since chmod can also alter the mask of an ACL.
    // Requiring two attributes next keeps the later comparison from passing on two empty lists.
    const test::Keeps before = test::keeps_of(*dir / "old.wav");
    ASSERT_EQ(before.attributes.size(), 2U) << test::text_of(before);
    // The second pass replaces the file that the first pass wrote, and is still compared with the
    // state recorded before both: what is kept must survive two replacements in a row.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "file without a name");
        const std::string outcome = test::in_child([&]() -> std::string {
            if (named) {
                if (std::string why = test::refuse_unnamed_files(); !why.empty()) {
                    return "skip: " + why;
                }
            }
            const WavStatus status = write_file(*dir / "old.wav", pattern(900, 22));
            return status.ok() ? "" : describe(status);
        });
        if (outcome.starts_with("skip: ")) {
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, "");
        EXPECT_EQ(read_bytes(*dir / "old.wav"), pattern(900, 22));
        const test::Keeps after = test::keeps_of(*dir / "old.wav");
        EXPECT_TRUE(after == before) << test::text_of(after) << " for " << test::text_of(before);
    }
}

// A signal that the process ignores stays ignored; the others get the handler.
TEST(AtomicOutput, SignalsThatAreIgnoredStayIgnored) {
    EXPECT_EQ(test::in_child([]() -> std::string {
                  // Dispositions are inherited, so a test run started with SIGHUP or others
                  // ignored would otherwise decide the result. Starting from the defaults leaves
                  // SIGHUP as the one signal ignored here.
                  test::default_signals();
                  std::signal(SIGHUP, SIG_IGN);
                  remove_temporaries_on_signals();
                  struct sigaction hup {
                  }, term{}, interrupt{};
                  ::sigaction(SIGHUP, nullptr, &hup);
                  ::sigaction(SIGTERM, nullptr, &term);
                  ::sigaction(SIGINT, nullptr, &interrupt);
                  if (hup.sa_handler != SIG_IGN) {
                      return "SIGHUP no longer ignored";
                  }
                  // A query with a null new action changes nothing. Any handler other than the
                  // default is accepted, as its address is not visible to the test.
                  return term.sa_handler != SIG_DFL && interrupt.sa_handler != SIG_DFL
                             ? ""
                             : "no handler";
              }),
              "");
}

TEST(AtomicOutput, AFileClosedToWritingIsRefusedAndKept) {
    const TempDir dir;
    write_bytes(dir / "kept.wav", pattern(100, 15));
    // A rename needs write permission on the directory and not on the file, so the system itself
    // would let this file be replaced. The refusal with EACCES has to come from a check of the
    // file's own mode.
    fs::permissions(dir / "kept.wav", static_cast<fs::perms>(0444));
    const std::string outcome = test::in_child([&]() -> std::string {
        if (std::string why = test::become_ordinary_user({dir.path(), dir / "kept.wav"});
            !why.empty()) {
            return why;
        }
        const WavStatus status = write_file(dir / "kept.wav", pattern(2000, 16));
        return status == WavStatus{WavError::cannot_create, EACCES} ? "" : describe(status);
    });
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(read_bytes(dir / "kept.wav"), pattern(100, 15));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.wav"});
}

TEST(AtomicOutput, OutputsOpenAtOnceGetTheirOwnTemporaries) {
    const TempDir dir;
    write_bytes(dir / "same.wav", pattern(10, 14));
    // Pointers keep the open outputs in place while the vector grows, and keep all 50 open
    // together until the commits.
    std::vector<std::unique_ptr<AtomicOutput>> outputs;
    for (int i = 0; i < 50; ++i) {
        outputs.push_back(std::make_unique<AtomicOutput>());
        ASSERT_TRUE(outputs.back()->open(dir / "same.wav").ok());
        outputs.back()->write(pattern(100, static_cast<std::uint8_t>(i)));
    }
    // With named temporaries the directory holds 50 of them and the file itself, 51 names; two
    // outputs sharing a temporary would lower the count.
    EXPECT_EQ(names_in(dir.path()).size(), takes_unnamed_files(dir.path()) ? 1U : 51U);
    // The commits run in the order of opening, each renaming over the result of the one before, so
    // the seed that remains is 49.
    for (auto& out : outputs) {
        EXPECT_TRUE(out->commit().ok());
    }
    EXPECT_EQ(read_bytes(dir / "same.wav"), pattern(100, 49));  // the last commit wins
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.wav"});
}

}  // namespace
}  // namespace subsynth

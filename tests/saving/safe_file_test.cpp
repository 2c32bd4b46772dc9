// Saving: through symbolic links, keeping what the replaced file had, refusing read-only
// files, and leaving no temporary file behind when the program is stopped while saving.

#include "saving/safe_file.h"
#include "saving/unfinished_saves.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Deletes whatever an earlier run left, so that the checks on folder contents start from nothing.
// A second call with the same name wipes the first one's files, so each test or case needs its own
// name.
fs::path Folder(const std::string& name) {
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "safe_file" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A complete save: the bytes go to a temporary file first and reach the target at Commit.
// Exceptions from any of the three steps pass to the caller.
void Save(const fs::path& target, const std::string& text, SafeFileOptions options = {}) {
    SafeFileStream file(target.string(), std::move(options));
    file.Write(text.data(), text.size());
    file.Commit();
}

// Lists one level, including names that start with a dot, so a temporary file left behind shows
// up. Sorting is needed because directory iteration has no defined order.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Serves as both user and group id. chown takes bare numbers, so no such account has to exist.
constexpr uid_t Nobody = 65534;

TEST(SafeFileStream, SavesThroughSymbolicLinks) {
    const fs::path folder = Folder("links");
    fs::create_directories(folder / "real");
    const fs::path real = folder / "real" / "doc.pdf";
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // next line touches it.
    std::ofstream(real) << "old";
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a save that
    // did not carry the mode over would be noticed.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative link target is resolved from the folder of the link, not from the working
    // directory.
    fs::create_symlink("real/doc.pdf", folder / "first.pdf");
    fs::create_symlink(folder / "first.pdf", folder / "second.pdf"); // a chain, absolute
    // The target does not exist yet; saving through this link has to create real/new.pdf rather
    // than replace the link.
    fs::create_symlink("real/new.pdf", folder / "dangling.pdf");

    Save(folder / "second.pdf", "new");
    Save(folder / "dangling.pdf", "created");

    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadFile(folder / "real" / "new.pdf"), "created");
    // is_symlink looks at the link itself. A rename onto the link's own path would have turned it
    // into a regular file.
    for (const char* link : {"first.pdf", "second.pdf", "dangling.pdf"})
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    EXPECT_EQ(Entries(folder),
              (std::vector<std::string>{"dangling.pdf", "first.pdf", "real", "second.pdf"}));
    EXPECT_EQ(Entries(folder / "real"), (std::vector<std::string>{"doc.pdf", "new.pdf"}));
}

// The two links point at each other, so following them never reaches a file. The expected text is
// the system's message for ELOOP.
TEST(SafeFileStream, LinkLoopFails) {
    const fs::path folder = Folder("loop");
    fs::create_symlink("b.pdf", folder / "a.pdf");
    fs::create_symlink("a.pdf", folder / "b.pdf");
    try {
        Save(folder / "a.pdf", "x");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many levels of symbolic links");
    }
}

TEST(SafeFileStream, KeepsOwnerAndExtendedAttributes) {
    const fs::path folder = Folder("owner");
    const fs::path file = folder / "doc.pdf";
    std::ofstream(file) << "old";
    // Only the superuser can give a file away. For other users the owner checks below merely
    // compare with their own ids.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), Nobody, Nobody), 0);
    }
    // Remembered instead of asserted, because some file systems refuse user attributes; the owner
    // checks still run before the test is skipped.
    const bool attributes = ::setxattr(file.c_str(), "user.origin", "scanner", 7, 0) == 0;

    Save(file, "new");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, root ? Nobody : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? Nobody : ::getegid());
    if (!attributes)
        GTEST_SKIP() << "this file system takes no user attributes";
    // The attribute is stored as 7 bytes without a terminator; the zeroed buffer supplies it for
    // the string comparison.
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 7);
    EXPECT_STREQ(value, "scanner");
}

// Whether the user may write the file is the test's say; the owner is the real one.
struct ReadOnlyCase {
    // Becomes part of the folder name and of the test name, so it may hold only letters, digits
    // and underscores.
    const char* name;
    // Passed on as replaceReadOnly.
    bool confirmed;
    // When false, the file is handed to Nobody, which needs superuser rights.
    bool ownedByUser;
    // The expected outcome: true only when the save is both confirmed and made by the owner.
    bool replaced;
};

class ReadOnlyTarget : public testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTarget, IsReplacedOnlyByItsOwnerWhoConfirmed) {
    const ReadOnlyCase& c = GetParam();
    if (!c.ownedByUser && ::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make a file that another user owns";
    const fs::path folder = Folder(std::string("readonly-") + c.name);
    const fs::path file = folder / "doc.pdf";
    std::ofstream(file) << "old";
    // Set after the text is written, since an ordinary user could not open a 0444 file for
    // writing.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (!c.ownedByUser) {
        ASSERT_EQ(::chown(file.c_str(), Nobody, Nobody), 0);
    }
    SafeFileOptions options;
    options.replaceReadOnly = c.confirmed;
    std::string asked;
    // Stands in for the system's check, which would let the superuser write despite mode 0444.
    // Returning false makes the file count as read-only for whoever runs the test.
    options.mayWrite = [&](const std::string& path) {
        asked = path;
        return false;
    };
    try {
        Save(file, "new", options);
        // Reached only when Save did not throw, so each branch checks the outcome that the case
        // expects.
        EXPECT_TRUE(c.replaced) << "replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(c.replaced) << e.what();
        EXPECT_STREQ(e.what(), "Permission denied");
    }
    // The question must concern the target, not the temporary file.
    EXPECT_EQ(asked, file.string());
    EXPECT_EQ(ReadFile(file), c.replaced ? "new" : "old");
    // A replaced file has to be read-only again, just like a refused one.
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"doc.pdf"});
}

INSTANTIATE_TEST_SUITE_P(SafeFileStream, ReadOnlyTarget,
                         testing::Values(ReadOnlyCase{"NotConfirmed", false, true, false},
                                         ReadOnlyCase{"Confirmed", true, true, true},
                                         ReadOnlyCase{"ConfirmedButNotOwned", true, false, false}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& row) {
                             return std::string(row.param.name);
                         });

// The system's own check, run as a user that is not the superuser when the test is: a
// child process gives up its rights and tries to save over a 0444 file it owns in a
// folder it may write.
TEST(SafeFileStream, SystemRefusesAReadOnlyFileToItsOwner) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. Any user can
    // pass through /tmp, which the child needs after giving up its rights.
    char pattern[] = "/tmp/qv-readonly-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path file = folder / "doc.pdf";
    std::ofstream(file) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // mkdtemp creates the folder with mode 0700, and saving creates and renames files in it,
        // so the child must own the folder too.
        ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(::chown(file.c_str(), Nobody, Nobody), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // it.
        if (root && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(10);
        // Test assertions made in the child would not reach the parent's results, so the outcome
        // travels as an exit code, and _exit keeps the copied test program from running on.
        int status = 0;
        try {
            Save(file, "refused");
            status = 11;
        } catch (const std::runtime_error& e) {
            status = std::string(e.what()) == "Permission denied" ? 0 : 12;
        }
        SafeFileOptions confirmed;
        confirmed.replaceReadOnly = true;
        try {
            Save(file, "confirmed", confirmed);
        } catch (const std::runtime_error&) {
            // Keeps the first failure: a 11 or 12 from the refused save is not overwritten by 13.
            status = status == 0 ? 13 : status;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: rights, 11: not refused, 12: other error, "
                                         "13: confirmed save failed";
    EXPECT_EQ(ReadFile(file), "confirmed");
    fs::remove_all(folder);
}

// A child process writes part of a file and then waits, holding the temporary file, until
// the signal comes.
struct Writer {
    // Stays -1 when the pipes or the fork fail.
    pid_t pid = -1;
    std::string tempName;
};

// Two pipes keep the processes in step: the child reports its temporary file name on ready, then
// blocks on hold. The stream is opened after the fork, so the temporary file belongs to the child
// alone.
Writer StartWriter(const fs::path& target, int signal) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // A program started in the background of a script ignores SIGINT, and the clean-up
        // leaves an ignored signal ignored; this one is a program in the foreground.
        std::signal(signal, SIG_DFL);
        SafeFileStream file(target.string());
        const std::string part(100000, 'x');
        file.Write(part.data(), part.size());
        const std::string name = file.TempName() + "\n";
        if (::write(ready[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
            ::_exit(20);
        // The parent keeps its end of hold open and writes nothing, so the read blocks until the
        // signal ends the child. Exit code 21 would mean that it returned after all.
        char c;
        (void)::read(hold[0], &c, 1);
        ::_exit(21);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::string name;
    char c;
    // Reads up to the newline. Because the parent closed its own write end, a child that dies
    // early gives end of file here instead of a hang.
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
        name += c;
    ::close(ready[0]);
    return {pid, name};
}

class InterruptedSave : public testing::TestWithParam<int> {};

TEST_P(InterruptedSave, SignalRemovesTheTemporaryFile) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread leaves its blocking call, and the
    // writer waits in one: the child would never end.
    GTEST_SKIP() << "signals reach a blocked forked child late under ThreadSanitizer";
#endif
    const int signal = GetParam();
    const fs::path folder = Folder("signal-" + std::to_string(signal));
    const fs::path target = folder / "target.pdf";
    std::ofstream(target) << "old";
    const Writer writer = StartWriter(target, signal);
    ASSERT_GT(writer.pid, 0);
    // A name received means that the child has opened its file and written to it, so the signal
    // cannot come too early.
    ASSERT_FALSE(writer.tempName.empty());
    // Without this check, the clean folder at the end could also mean that no temporary file ever
    // existed.
    EXPECT_TRUE(fs::exists(writer.tempName));
    ASSERT_EQ(::kill(writer.pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
    // Cleaning up and then exiting normally would not do: a calling shell must see that the signal
    // ended the program.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program must still end by the signal";
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"target.pdf"});
    EXPECT_EQ(ReadFile(target), "old");
}

INSTANTIATE_TEST_SUITE_P(SafeFileStream, InterruptedSave, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& row) {
                             // Gives the short signal name, so SIGINT yields a test called INT.
                             return std::string(sigabbrev_np(row.param));
                         });

TEST(SafeFileStream, QuittingDiscardsUnfinishedSaves) {
    const fs::path folder = Folder("quit");
    SafeFileStream file((folder / "a.pdf").string());
    file.Write("abc", 3);
    ASSERT_TRUE(fs::exists(file.TempName()));
    // rfind with position 0 can match only at the start, so 0 means that the name has this prefix:
    // dot, target name, .qv, host tag, process id.
    EXPECT_EQ(fs::path(file.TempName())
                  .filename()
                  .string()
                  .rfind(".a.pdf.qv" + HostTag() + "-" + std::to_string(::getpid()) + "-", 0),
              0u)
        << file.TempName();
    DiscardUnfinishedSaves();
    EXPECT_TRUE(Entries(folder).empty());
    // The discarded data is gone, so Commit must fail and must not leave an empty or partial
    // a.pdf.
    EXPECT_THROW(file.Commit(), std::runtime_error);
    EXPECT_TRUE(Entries(folder).empty());
}

TEST(SafeFileStream, RemovesStaleTemporaryFilesOfGoneProcesses) {
    const fs::path folder = Folder("stale");
    // A process that has ended: its pid is free, as after a crash in the middle of a save.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child remains as a zombie and its pid still counts as in
    // use.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string here = ".old.pdf.qv" + HostTag() + "-";
    // Another machine's, saving into the same shared folder: its processes are not ours to see.
    const std::string elsewhere =
        ".old.pdf.qv" + std::string(HostTag() == "00000000" ? "11111111" : "00000000") + "-";
    const std::string stale = here + std::to_string(gone) + "-a1B2c3";
    // The parent of the test process serves as a pid that is known to be alive.
    const std::string running = here + std::to_string(::getppid()) + "-a1B2c3";
    // Each name misses one condition for removal: a live pid, another host tag, no host tag, a
    // suffix of two characters instead of six, no .qv part, and no leading dot.
    const std::vector<std::string> kept{running, // its program still runs
                                        elsewhere + std::to_string(gone) + "-a1B2c3",
                                        ".old.pdf.qv" + std::to_string(gone) + "-a1B2c3",
                                        here + std::to_string(gone) + "-a1", // not our pattern
                                        ".old.pdf.Xy12Zw",                   // another program's
                                        "old.pdf.qv" + HostTag() + "-" + std::to_string(gone) +
                                            "-a1B2c3"};
    for (const std::string& name : kept)
        std::ofstream(folder / name) << "x";
    std::ofstream(folder / stale) << "x";
    // Saves under a different name, so the clean-up has to cover the folder's leftovers and not
    // just those of its own target.
    Save(folder / "new.pdf", "new");
    std::vector<std::string> expected = kept;
    expected.push_back("new.pdf");
    // Sorted like the result of Entries; the stale name is absent because it must be gone.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(folder), expected);
}

} // namespace
} // namespace qv

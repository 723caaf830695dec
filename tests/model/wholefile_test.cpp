// Exports go whole into place or leave the target as it was, and never reach the open
// database, a device, a FIFO, a socket or a folder.
#include "model/wholefile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "db_fixture.h"

namespace {

using WholeFile = DbFixture;
namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// when this returns. An existing file is cut to nothing first.
void writeFile(const std::string& path, const std::string& s) {
    std::ofstream(path, std::ios::binary) << s;
}

// The names in dir, hidden ones included: a failed export leaves none of its own.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // A directory_iterator gives its entries in no set order; sorted, the list can be compared
    // with a literal one.
    std::sort(out.begin(), out.end());
    return out;
}

// The same file is reached through its own path, a path with "./" in it, a hard link, a symlink
// and a symlink to that symlink. Comparing path strings would miss all but the first, yet the
// message names path_ each time, not the name that was given.
TEST_F(WholeFile, TheOpenDatabaseIsRefusedByEveryName) {
    fill({"b/k=v"});
    const std::string before = readFile(path_);
    ASSERT_EQ(::link(path_.c_str(), (dir_ + "/hard.db").c_str()), 0);
    // A relative symlink target is resolved from the folder of the link, so this points at the
    // database whatever the working directory is.
    ASSERT_EQ(::symlink("test.db", (dir_ + "/soft.db").c_str()), 0);
    ASSERT_EQ(::symlink("soft.db", (dir_ + "/softer.db").c_str()), 0);
    for (const std::string& name :
         {path_, dir_ + "/./test.db", dir_ + "/hard.db", dir_ + "/soft.db", dir_ + "/softer.db"}) {
        SCOPED_TRACE(name);
        // Leave to overwrite makes no difference: the refusal is the same with and without it, and
        // without it comes in place of ErrFileExists.
        for (bool overwrite : {false, true}) {
            vorn::Error e = exportValue(*db_, {"b", "k"}, name, overwrite);
            EXPECT_EQ(e.message(), "that is the open database " + path_);
            e = exportJSON(*db_, {"b"}, name, Progress{}, overwrite);
            EXPECT_EQ(e.message(), "that is the open database " + path_);
        }
    }
    EXPECT_EQ(readFile(path_), before);
    // A rename onto the link would have put a regular file in its place; the exact list of names
    // below also rules out a left temporary file.
    EXPECT_TRUE(fs::is_symlink(dir_ + "/soft.db"));
    EXPECT_EQ(names(dir_),
              (std::vector<std::string>{"hard.db", "soft.db", "softer.db", "test.db"}));
    EXPECT_FALSE(db_->View([](vorn::Tx& tx) {
        EXPECT_TRUE(tx.Check().empty());
        return vorn::Error();
    }));
}

// Opening a FIFO for writing blocks while nobody reads it, so the kind of the target has to be
// found out before any such open, or this test would hang.
TEST_F(WholeFile, FilesThatAreNotRegularAreRefusedAndLeftAlone) {
    fill({"b/k=v"});
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const std::string fifo = sub + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = sub + "/sock";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which memcpy does not copy but
    // the zeroed addr already holds.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::string name;
        const char* kind;
    };
    std::vector<Case> cases = {{fifo, "a FIFO"}, {sock, "a socket"}, {sub, "a folder"}};
    // A copy of /dev/full: writes to it fail, and deleting it is no better.
    const std::string dev = sub + "/full";
    // Making a device node takes a privilege most test runs lack. Without it this case drops out
    // and the other three still run.
    if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        cases.push_back({dev, "a device"});
    // Taken once all the special files exist, so that the comparison at the end shows both a
    // deleted one and anything left beside them.
    const std::vector<std::string> before = names(sub);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool overwrite : {false, true}) {
            const std::string want = c.name + " is " + c.kind + ": nothing written";
            EXPECT_EQ(exportValue(*db_, {"b", "k"}, c.name, overwrite).message(), want);
            EXPECT_EQ(exportJSON(*db_, {"b"}, c.name, Progress{}, overwrite).message(), want);
            EXPECT_EQ(writeToFile(c.name, "x", overwrite).message(), want);
        }
        // A symlink to it is the same file.
        const std::string link = dir_ + "/link";
        // The link is made anew for each case and unlinked at the end of the round, as symlink()
        // fails on a name that exists. The message then names the file it points to, not the link.
        ASSERT_EQ(::symlink(c.name.c_str(), link.c_str()), 0);
        EXPECT_EQ(exportValue(*db_, {"b", "k"}, link, true).message(),
                  c.name + " is " + c.kind + ": nothing written");
        ::unlink(link.c_str());
    }
    EXPECT_EQ(names(sub), before);
    ::close(s);
}

TEST_F(WholeFile, AFailedOrCancelledExportLeavesTheTargetAsItWas) {
    fill({"b/k=v"});
    const std::string out = dir_ + "/out.json";
    writeFile(out, "the user's own file");
    // An unusual mode, set by chmod and so untouched by the umask: a newly made file would hardly
    // have it by chance, which gives the check of the permission bits below its worth.
    ASSERT_EQ(::chmod(out.c_str(), 0641), 0);
    const vorn::Error broke = vorn::Error::make("disk on fire");
    for (bool overwrite : {false, true}) {
        // The writer puts some bytes out and then fails, so an implementation that wrote straight
        // into the target would be caught. With overwrite the writer's own error comes back
        // unchanged; without it the existing file is reported instead.
        vorn::Error e = writeWholeFile(out, overwrite, [&](int fd) {
            (void)writeAll(fd, "half of it");
            return broke;
        });
        EXPECT_EQ(e, overwrite ? broke : ErrFileExists);
    }
    ASSERT_FALSE(db_->Update([](vorn::Tx& tx) -> vorn::Error {
        auto b = tx.CreateBucket("many");
        for (int i = 0; !b.err && i < 10000; ++i) {
            if (vorn::Error e = b.value->Put("k" + std::to_string(i), "v")) return e;
        }
        return b.err;
    }));
    // A cancel can only come from a progress call, so the bucket must be large enough for the
    // export to make one before it is done.
    EXPECT_EQ(exportJSON(
                  *db_, {"many"}, out, [](uint64_t) { return false; }, true),
              errCancelled());
    EXPECT_EQ(readFile(out), "the user's own file");
    // And a new name stays missing.
    EXPECT_TRUE(writeWholeFile(dir_ + "/new", true, [&](int) { return broke; }));
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"out.json", "test.db"}));

    // Done, it is replaced whole, keeping its permission bits.
    ASSERT_FALSE(exportJSON(*db_, {"b"}, out, Progress{}, true));
    // The new text has 9 bytes and the old one 19: written over it without a cut, it would be
    // followed by the last 10 old bytes.
    EXPECT_EQ(readFile(out), R"({"k":"v"})");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask takes the file type out of st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0641u);
    EXPECT_EQ(names(dir_), (std::vector<std::string>{"out.json", "test.db"}));
}

TEST_F(WholeFile, ASymlinkStaysAndItsTargetIsReplaced) {
    fill({"b/k=v"});
    const std::string sub = dir_ + "/real";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    writeFile(sub + "/target.txt", "old");
    const std::string link = dir_ + "/link.txt";
    ASSERT_EQ(::symlink("real/target.txt", link.c_str()), 0);
    // The first argument is the name as typed, the second the path looked at. For a link the
    // question also tells the full path of the file that would be lost.
    EXPECT_EQ(overwriteQuestion("link.txt", link), "'link.txt' is a symlink to '" + dir_ +
                                                       "/real/target.txt', which exists. "
                                                       "Overwrite it? (y/n)");
    EXPECT_EQ(overwriteQuestion("real/target.txt", sub + "/target.txt"),
              "File 'real/target.txt' exists. Overwrite? (y/n)");
    // The link is followed for this check too: it is the existing target that stands in the way.
    EXPECT_EQ(exportValue(*db_, {"b", "k"}, link, false), ErrFileExists);
    ASSERT_FALSE(exportValue(*db_, {"b", "k"}, link, true));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(sub + "/target.txt"), "v\n");
    // The folder of the target, not only that of the link, must be free of leftovers.
    EXPECT_EQ(names(sub), std::vector<std::string>{"target.txt"});
    // A link to nowhere yet: the file is made where it points.
    ASSERT_EQ(::symlink("real/made.txt", (dir_ + "/dangling").c_str()), 0);
    // No leave to overwrite is needed here: the link exists, but the file it names does not.
    ASSERT_FALSE(exportValue(*db_, {"b", "k"}, dir_ + "/dangling", false));
    EXPECT_EQ(readFile(sub + "/made.txt"), "v\n");
}

}  // namespace

// The UUCP lock file of a serial device: a lock of a live process (also one
// of another user, which the process cannot signal) makes the device busy;
// one of a process that is gone is removed; a folder that cannot be written
// leaves the device without a lock file and still lets the run go on; the
// lock made is ten digits and a newline, and release removes only our own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "linux_io/uucp_lock.h"
#include "run_flx.h"

namespace {

using host::uucp_lock;

std::string text_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string pid_text(pid_t pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
    return buf;
}

// A process that is gone: a child that has ended and been waited for.
pid_t dead_pid() {
    pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

TEST(UucpLock, TheNameIsTheDevicesOwnNameAfterLinksAreFollowed) {
    EXPECT_EQ(host::uucp_lock_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
    std::string dir = flxtest::make_temp_dir();
    ASSERT_EQ(::symlink("/dev/null", (dir + "/usb-FTDI_serial").c_str()), 0);
    EXPECT_EQ(host::uucp_lock_name(dir + "/usb-FTDI_serial"), "LCK..null");
}

TEST(UucpLock, ALockOfALiveProcessIsBusyOneOfAProcessThatIsGoneIsRemoved) {
    struct lock_case {
        const char* name;
        std::string content;  // of the lock file already there; "" for none
        uucp_lock::outcome expected;
        const char* said;     // in what take says
    };
    pid_t live = ::getppid();
    int binary_live = static_cast<int>(live);
    pid_t dead = dead_pid();
    const lock_case cases[] = {
        {"none", "", uucp_lock::outcome::taken, ""},
        {"live ascii", pid_text(live), uucp_lock::outcome::busy, "process "},
        {"live, no padding", std::to_string(live) + "\n", uucp_lock::outcome::busy, "process "},
        {"live binary", std::string(reinterpret_cast<const char*>(&binary_live), 4), uucp_lock::outcome::busy,
         "process "},
        {"dead", pid_text(dead), uucp_lock::outcome::taken, "stale"},
        {"garbled", "not a pid\n", uucp_lock::outcome::taken, "stale"},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = flxtest::make_temp_dir();
        std::string file = dir + "/LCK..ttyUSB7";
        if (!c.content.empty()) std::ofstream(file, std::ios::binary) << c.content;
        uucp_lock lock;
        std::string said;
        EXPECT_EQ(lock.take("/dev/ttyUSB7", {dir}, said), c.expected) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.expected == uucp_lock::outcome::busy) {
            EXPECT_NE(said.find(std::to_string(live)), std::string::npos) << said;
            EXPECT_NE(said.find(file), std::string::npos) << said;
            EXPECT_EQ(text_of(file), c.content) << "another's lock is left alone";
            EXPECT_STREQ(lock.path(), "");
        } else {
            EXPECT_EQ(text_of(file), pid_text(::getpid())) << "ten digits, right-aligned, and a newline";
            EXPECT_EQ(lock.path(), file);
            lock.release();
            EXPECT_NE(::access(file.c_str(), F_OK), 0) << "removed at release";
            lock.release();  // again: nothing
        }
    }
}

// The second folder is looked in too, and the lock is made in the first
// that can be written; one that is missing is passed over.
TEST(UucpLock, EveryFolderIsLookedInAndTheFirstThatCanBeWrittenHoldsTheLock) {
    std::string first = flxtest::make_temp_dir(), second = flxtest::make_temp_dir();
    std::string missing = first + "/missing";
    {
        std::ofstream(second + "/LCK..ttyS3") << pid_text(::getppid());
        uucp_lock lock;
        std::string said;
        EXPECT_EQ(lock.take("/dev/ttyS3", {missing, first, second}, said), uucp_lock::outcome::busy) << said;
    }
    ::unlink((second + "/LCK..ttyS3").c_str());
    uucp_lock lock;
    std::string said;
    EXPECT_EQ(lock.take("/dev/ttyS3", {missing, first, second}, said), uucp_lock::outcome::taken) << said;
    EXPECT_EQ(lock.path(), first + "/LCK..ttyS3");
    EXPECT_NE(::access((second + "/LCK..ttyS3").c_str(), F_OK), 0) << "one lock file";
    // A second taker, here another object of the same process, finds it held.
    uucp_lock other;
    EXPECT_EQ(other.take("/dev/ttyS3", {missing, first, second}, said), uucp_lock::outcome::busy);
    lock.release();
}

// As a user who may not write the lock folder and cannot signal root's
// processes (run in a child as nobody): root's live lock is busy all the
// same; with no lock there, the run goes on without a lock file.
TEST(UucpLock, AsAnotherUserALiveLockOfRootIsBusyAndAFolderItCannotWriteIsNoRefusal) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    std::string dir = flxtest::make_temp_dir();
    ::chmod(dir.c_str(), 0755);  // root's; nobody may look but not write
    std::ofstream(dir + "/LCK..ttyS4") << pid_text(::getpid());
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        uucp_lock a, b;
        std::string said_a, said_b;
        auto ra = a.take("/dev/ttyS4", {dir}, said_a);
        auto rb = b.take("/dev/ttyS5", {dir}, said_b);
        std::string out = std::to_string(static_cast<int>(ra)) + " " + std::to_string(static_cast<int>(rb)) +
                          "\n" + said_a + "\n" + said_b + "\n";
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(report[0]);
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(out.substr(0, 4), std::to_string(static_cast<int>(uucp_lock::outcome::busy)) + " " +
                                    std::to_string(static_cast<int>(uucp_lock::outcome::not_written)) + "\n")
        << out;
    EXPECT_NE(out.find("process " + std::to_string(::getpid())), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
    EXPECT_EQ(text_of(dir + "/LCK..ttyS4"), pid_text(::getpid()));
}

}  // namespace

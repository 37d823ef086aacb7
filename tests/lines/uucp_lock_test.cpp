// The UUCP lock file of a serial device: a lock of a live process (also one
// of another user, which the process cannot signal) under any name that
// the programs in use give it makes the device busy; one of a process that
// is gone is removed, and only that file, however the name changes in the
// meantime; a folder that cannot be written, or a stale lock that cannot
// be removed, leaves the device without a lock file and still lets the run
// go on; the lock made is ten digits and a newline, under the device's own
// name, and release removes only our own. As root, what another user sees
// is tried in a child that has become nobody.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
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

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        ::closedir(d);
    }
    return names;
}

bool am_root() { return ::geteuid() == 0; }

// Runs `fn` in a child as a user who is not root: nobody when the tests
// run as root, else the tests' own user, who cannot signal PID 1 or write
// a folder of mode 0555 either. Returns what `fn` returns.
std::string as_another_user(const std::function<std::string()>& fn) {
    int report[2];
    if (::pipe(report) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (am_root() && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        std::string out = fn();
        (void)!::write(report[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int st = 0;
    ::waitpid(child, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) ADD_FAILURE() << "the child ended with " << st;
    return out;
}

struct names_case {
    const char* name;
    std::string given, real;
    std::vector<std::string> names;  // the one made first
};

void PrintTo(const names_case& c, std::ostream* os) { *os << c.name; }

class UucpLockNames : public testing::TestWithParam<names_case> {};

TEST_P(UucpLockNames, TheDevicesOwnNameIsMadeAndEveryNameOthersGiveIsLookedFor) {
    const names_case& c = GetParam();
    EXPECT_EQ(host::uucp_lock_names(c.given, c.real), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UucpLockNames,
    testing::Values(
        names_case{"in_dev", "/dev/ttyUSB0", "/dev/ttyUSB0", {"LCK..ttyUSB0"}},
        names_case{"pseudo_terminal", "/dev/pts/6", "/dev/pts/6", {"LCK..6", "LCK..pts_6"}},
        names_case{"link_below_dev", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "/dev/ttyUSB0",
                   {"LCK..ttyUSB0", "LCK..serial_by-id_usb-FTDI_X-if00-port0", "LCK..usb-FTDI_X-if00-port0"}},
        names_case{"link_in_dev", "/dev/modem", "/dev/ttyS0", {"LCK..ttyS0", "LCK..modem"}},
        names_case{"link_elsewhere", "/tmp/ttyV0", "/dev/pts/3", {"LCK..3", "LCK..pts_3", "LCK..ttyV0"}}),
    [](const testing::TestParamInfo<names_case>& i) { return std::string(i.param.name); });

// A pseudo-terminal reached through a link of a name of its own: a live
// lock under each name the programs in use give it (flx's old one, the
// path below /dev as minicom names it, the link's own) makes it busy; with
// none, the lock is made under the device's own base name.
TEST(UucpLock, ALiveLockUnderAnyOfTheDevicesNamesIsFoundOursHasItsOwnName) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string pts = ::ptsname(master);  // /dev/pts/N
    std::string n = pts.substr(pts.rfind('/') + 1);
    std::string links = flxtest::make_temp_dir(), dir = flxtest::make_temp_dir();
    std::string link = links + "/ttyV0";
    ASSERT_EQ(::symlink(pts.c_str(), link.c_str()), 0);
    for (const std::string& name : {"LCK.." + n, "LCK..pts_" + n, std::string("LCK..ttyV0")}) {
        SCOPED_TRACE(name);
        std::ofstream(dir + "/" + name) << pid_text(::getppid());
        uucp_lock lock;
        std::string said;
        EXPECT_EQ(lock.take(link, {dir}, said), uucp_lock::outcome::busy) << said;
        EXPECT_NE(said.find("process " + std::to_string(::getppid()) + " holds the lock file " + dir + "/" + name),
                  std::string::npos)
            << said;
        ::unlink((dir + "/" + name).c_str());
    }
    uucp_lock lock;
    std::string said;
    EXPECT_EQ(lock.take(link, {dir}, said), uucp_lock::outcome::taken) << said;
    EXPECT_EQ(lock.path(), dir + "/LCK.." + n);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"LCK.." + n});
    lock.release();
    ::close(master);
}

TEST(UucpLock, ALockOfALiveProcessIsBusyOneOfAProcessThatIsGoneIsRemoved) {
    struct lock_case {
        const char* name;
        std::string content;  // of the lock file already there; "" for none
        uucp_lock::outcome expected;
        const char* said;     // in what take says
        pid_t holder;         // named when busy
    };
    pid_t live = ::getppid();
    int binary_live = static_cast<int>(live);
    pid_t dead = dead_pid();
    const lock_case cases[] = {
        {"none", "", uucp_lock::outcome::taken, "", 0},
        {"live ascii", pid_text(live), uucp_lock::outcome::busy, "process ", live},
        {"live, no padding", std::to_string(live) + "\n", uucp_lock::outcome::busy, "process ", live},
        {"live binary", std::string(reinterpret_cast<const char*>(&binary_live), 4), uucp_lock::outcome::busy,
         "process ", live},
        // Not root: kill says EPERM, which is a live process all the same.
        {"live, PID 1", pid_text(1), uucp_lock::outcome::busy, "process ", 1},
        {"dead", pid_text(dead), uucp_lock::outcome::taken, "stale", 0},
        {"garbled", "not a pid\n", uucp_lock::outcome::taken, "stale", 0},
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
            EXPECT_NE(said.find("process " + std::to_string(c.holder) + " holds the lock file " + file),
                      std::string::npos)
                << said;
            EXPECT_EQ(text_of(file), c.content) << "another's lock is left alone";
            EXPECT_STREQ(lock.path(), "");
        } else {
            EXPECT_EQ(text_of(file), pid_text(::getpid())) << "ten digits, right-aligned, and a newline";
            EXPECT_EQ(lock.path(), file);
            EXPECT_EQ(files_in(dir), std::set<std::string>{"LCK..ttyUSB7"}) << "nothing else left";
            lock.release();
            EXPECT_NE(::access(file.c_str(), F_OK), 0) << "removed at release";
            lock.release();  // again: nothing
        }
    }
}

// Between the read of a stale lock and its removal another program may
// take it over. Only the file that was read is removed; whatever is under
// the name by then stays as it is, and nothing else is left in the folder.
TEST(UucpLock, AStaleLockIsRemovedOnlyIfItIsStillTheFileThatWasRead) {
    struct race_case {
        const char* name;
        std::function<void(const std::string& file)> meanwhile;
        host::stale_removal expected;
        std::string left;  // under the name afterwards; "" for nothing
    };
    const std::string fresh = pid_text(::getppid());
    const race_case cases[] = {
        {"unchanged", [](const std::string&) {}, host::stale_removal::removed, ""},
        {"a new lock in its place",
         [&](const std::string& file) {
             std::ofstream(file + ".new") << fresh;
             ::rename((file + ".new").c_str(), file.c_str());
         },
         host::stale_removal::changed, fresh},
        {"rewritten in place", [&](const std::string& file) { std::ofstream(file, std::ios::trunc) << fresh; },
         host::stale_removal::changed, fresh},
        {"removed by another", [](const std::string& file) { ::unlink(file.c_str()); }, host::stale_removal::changed,
         ""},
    };
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = flxtest::make_temp_dir();
        std::string file = dir + "/LCK..ttyS9";
        std::ofstream(file) << pid_text(dead_pid());
        host::uucp_lock_file seen;
        int err = 0;
        ASSERT_TRUE(host::read_uucp_lock(file, seen, err)) << err;
        c.meanwhile(file);
        EXPECT_EQ(host::remove_stale_uucp_lock(dir, file, seen, err), c.expected);
        EXPECT_EQ(text_of(file), c.left);
        EXPECT_EQ(files_in(dir), c.left.empty() ? std::set<std::string>{} : std::set<std::string>{"LCK..ttyS9"});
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

// As a user who may not write the lock folder and cannot signal PID 1: a
// live lock of PID 1 is busy all the same; with no lock there, the run
// goes on without a lock file; a stale lock it cannot remove (root's in a
// sticky folder as /run/lock is, or any in a folder of mode 0555) is said
// as such, not as held, and the run goes on without a lock file.
TEST(UucpLock, AsAnotherUserALiveLockIsBusyAndWhatCannotBeWrittenOrRemovedIsNoRefusal) {
    pid_t dead = dead_pid();
    struct user_case {
        const char* name;
        mode_t folder;
        std::string content;  // "" for none
        uucp_lock::outcome expected;
        std::string said, not_said;
    };
    const user_case cases[] = {
        {"live lock of PID 1", 0755, pid_text(1), uucp_lock::outcome::busy, "process 1 holds the lock file ", "stale"},
        {"no lock, folder not writable", 0555, "", uucp_lock::outcome::not_written, "Permission denied", "stale"},
        {"stale lock that cannot be removed", static_cast<mode_t>(am_root() ? 01777 : 0555), pid_text(dead),
         uucp_lock::outcome::not_written,
         "a stale lock file DIR/LCK..ttyS4 (of process " + std::to_string(dead) + ", which is gone) cannot be removed",
         "holds"},
    };
    for (const user_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = flxtest::make_temp_dir();
        if (!c.content.empty()) std::ofstream(dir + "/LCK..ttyS4") << c.content;
        ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
        std::string out = as_another_user([&] {
            uucp_lock lock;
            std::string said;
            auto r = lock.take("/dev/ttyS4", {dir}, said);
            return std::to_string(static_cast<int>(r)) + "\n" + said;
        });
        EXPECT_EQ(out.substr(0, out.find('\n')), std::to_string(static_cast<int>(c.expected))) << out;
        std::string said = c.said;
        if (said.find("DIR") != std::string::npos) said.replace(said.find("DIR"), 3, dir);
        EXPECT_NE(out.find(said), std::string::npos) << out;
        EXPECT_EQ(out.find(c.not_said), std::string::npos) << out;
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(files_in(dir), c.content.empty() ? std::set<std::string>{} : std::set<std::string>{"LCK..ttyS4"});
        if (!c.content.empty()) {
            EXPECT_EQ(text_of(dir + "/LCK..ttyS4"), c.content);
        }
    }
}

}  // namespace

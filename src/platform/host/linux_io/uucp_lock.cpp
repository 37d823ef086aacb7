/*
 * Claims a serial device by a lock file named after it, and gives it up again. take first reads
 * the lock in each folder, stops at one whose process lives and unlinks the others, and only then
 * makes a file of its own in the first folder that lets it. The path and PID it then keeps in the
 * object are what release checks before it unlinks.
 */
#include "linux_io/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

const std::vector<std::string>& uucp_lock_folders() {
    static const std::vector<std::string> folders{"/run/lock", "/var/lock"};
    return folders;
}

namespace {

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The PID a lock file holds: ten ASCII digits (with leading blanks) and a
// newline as today's tools write it, or a binary int as old ones did.
// 0 when it holds none.
pid_t read_pid(int fd) {
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    if (n <= 0) return 0;
    // This size fits both forms. "123\n" is all text and goes on to the digits below; PID 1234 as
    // a little-endian int is D2 04 00 00, which is not, and is copied out whole.
    if (n == static_cast<ssize_t>(sizeof(int))) {
        bool text = true;
        for (ssize_t i = 0; i < n; ++i) text = text && (buf[i] == ' ' || buf[i] == '\n' || (buf[i] >= '0' && buf[i] <= '9'));
        if (!text) {
            int pid;
            std::memcpy(&pid, buf, sizeof pid);
            return pid > 0 ? pid : 0;
        }
    }
    long pid = 0;
    ssize_t i = 0;
    while (i < n && buf[i] == ' ') ++i;
    if (i == n || buf[i] < '0' || buf[i] > '9') return 0;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        pid = pid * 10 + (buf[i] - '0');
        if (pid > INT_MAX) return 0;
    }
    // The digits may end at a blank, a newline or the end of the data. "123abc" counts as no PID,
    // which take treats as stale.
    if (i < n && buf[i] != '\n' && buf[i] != ' ') return 0;
    return static_cast<pid_t>(pid);
}

// Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
// another user. The PID must be above 0, since kill takes 0 and negative numbers as process
// groups.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string uucp_lock_name(const std::string& device) {
    char resolved[PATH_MAX];
    std::string real = ::realpath(device.c_str(), resolved) ? std::string(resolved) : device;
    return "LCK.." + base_name(real);
}

uucp_lock::outcome uucp_lock::take(const std::string& device, const std::vector<std::string>& folders,
                                   std::string& said) {
    said.clear();
    std::string name = uucp_lock_name(device);
    pid_t self = ::getpid();
    // Every folder is looked in (they may be two folders, or one and a link to it).
    for (const std::string& folder : folders) {
        std::string file = folder + "/" + name;
        // A lock that cannot be opened is passed over here; if its name is taken, link still fails
        // on it below.
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        pid_t pid = read_pid(fd);
        ::close(fd);
        if (pid > 0 && alive(pid)) {
            said = "process " + std::to_string(pid) + " holds the lock file " + file;
            return outcome::busy;
        }
        // Stale: its process is gone, or it names none.
        std::string what = pid > 0 ? "of process " + std::to_string(pid) + ", which is gone" : "that names no process";
        if (::unlink(file.c_str()) == 0) {
            said = "a stale lock file " + file + " (" + what + ") was removed";
        } else {
            said = "a stale lock file " + file + " (" + what + ") cannot be removed: " + std::strerror(errno);
        }
    }
    // Made whole under another name and linked into place, so that no other
    // process ever reads a lock file without its PID.
    char content[16];
    // Ten columns and a newline are the 11 bytes written below: PID 1234 becomes six blanks, the
    // four digits and the newline.
    std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(self));
    std::string why;
    for (const std::string& folder : folders) {
        std::string file = folder + "/" + name;
        std::string temp = folder + "/LTMP." + std::to_string(self);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (why.empty()) why = folder + ": " + std::strerror(errno);
            continue;
        }
        bool written = ::write(fd, content, 11) == 11;
        ::close(fd);
        // link fails when the name exists, where rename would replace it, so only one of two
        // processes that get this far can win.
        int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
        // Kept now because the unlink may change errno.
        int err = errno;
        ::unlink(temp.c_str());
        if (linked == 0) {
            std::snprintf(path_, sizeof path_, "%s", file.c_str());
            pid_ = self;
            return outcome::taken;
        }
        if (written && err == EEXIST) {
            // Another process made it in the meantime.
            said = "another process holds the lock file " + file;
            int rd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (rd >= 0) {
                pid_t pid = read_pid(rd);
                ::close(rd);
                if (pid > 0) said = "process " + std::to_string(pid) + " holds the lock file " + file;
            }
            return outcome::busy;
        }
        if (why.empty()) why = folder + ": " + std::strerror(written ? err : EIO);
    }
    if (!said.empty()) said += "; ";
    said += "no lock file could be made (" + (why.empty() ? std::string("no lock folder") : why) + ")";
    return outcome::not_written;
}

void uucp_lock::release() {
    if (path_[0] == '\0') return;
    int fd = ::open(path_, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        pid_t pid = read_pid(fd);
        ::close(fd);
        // A lock file that names another process by now is left alone.
        if (pid == pid_) ::unlink(path_);
    }
    // Cleared whatever was found, so that a second call returns at once.
    path_[0] = '\0';
}

}  // namespace host

#include "linux_io/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// "pts_6" for /dev/pts/6; "" for a path not below /dev.
std::string below_dev(const std::string& path) {
    const std::string dev = "/dev/";
    if (path.compare(0, dev.size(), dev) != 0) return "";
    std::string name = path.substr(dev.size());
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// The PID a lock file holds: ten ASCII digits (with leading blanks) and a
// newline as today's tools write it, or a binary int as old ones did.
// 0 when it holds none.
pid_t pid_in(const char* buf, ssize_t n) {
    if (n <= 0) return 0;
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
    if (i < n && buf[i] != '\n' && buf[i] != ' ') return 0;
    return static_cast<pid_t>(pid);
}

// Signal 0 only asks whether the process exists, and EPERM means that it does but belongs to
// another user. The PID must be above 0, since kill takes 0 and negative numbers as process
// groups.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string pid_text(pid_t pid) { return std::to_string(static_cast<long>(pid)); }

}  // namespace

bool uucp_lock_file::same_as(const uucp_lock_file& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && count == o.count &&
           std::memcmp(bytes, o.bytes, static_cast<std::size_t>(count)) == 0;
}

bool read_uucp_lock(const std::string& path, uucp_lock_file& s, int& err) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st{};
    err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;  // no lock file
    else if ((s.count = ::read(fd, s.bytes, sizeof s.bytes - 1)) < 0) err = errno;
    ::close(fd);
    if (err != 0) return false;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.pid = pid_in(s.bytes, s.count);
    return true;
}

// The file is moved aside first (one rename: the name then holds no lock,
// or a newcomer's), and removed only if it is still the file that was
// read. One that is not is put back under its name, unless yet another
// has come there since: then two programs race for the device, the newest
// file stands for them, and the one moved aside is left where it is.
stale_removal remove_stale_uucp_lock(const std::string& folder, const std::string& file,
                                     const uucp_lock_file& seen, int& err) {
    std::string aside = folder + "/LTMP." + std::to_string(::getpid()) + ".stale";
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        err = errno;
        return err == ENOENT ? stale_removal::changed : stale_removal::refused;  // ENOENT: another removed it
    }
    uucp_lock_file now;
    int unread = 0;
    if (read_uucp_lock(aside, now, unread) && now.same_as(seen)) {
        ::unlink(aside.c_str());
        return stale_removal::removed;
    }
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0 && errno == EINVAL &&
        ::link(aside.c_str(), file.c_str()) == 0) {
        ::unlink(aside.c_str());  // a folder without RENAME_NOREPLACE: put back as a link
    }
    return stale_removal::changed;
}

std::vector<std::string> uucp_lock_names(const std::string& given, const std::string& real) {
    std::vector<std::string> names;
    for (const std::string& n : {base_name(real), below_dev(real), below_dev(given), base_name(given)}) {
        if (n.empty() || n == "." || n == "..") continue;
        std::string name = "LCK.." + n;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::vector<std::string> uucp_lock_names(const std::string& device) {
    char resolved[PATH_MAX];
    return uucp_lock_names(device, ::realpath(device.c_str(), resolved) ? std::string(resolved) : device);
}

uucp_lock::outcome uucp_lock::take(const std::string& device, const std::vector<std::string>& folders,
                                   std::string& said) {
    said.clear();
    const std::vector<std::string> names = uucp_lock_names(device);
    const pid_t self = ::getpid();
    auto note = [&said](const std::string& what) { said += (said.empty() ? "" : "; ") + what; };
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(self));
    // A lock that changes while it is looked at, or one made just before
    // this process's own, is looked at again from the start.
    std::string last_made;
    for (int round = 0; round < 3; ++round) {
        bool again = false, name_kept = false;
        // Every name in every folder (they may be two folders, or one and a link to it).
        for (std::size_t n = 0; n < names.size() && !again; ++n) {
            for (const std::string& folder : folders) {
                std::string file = folder + "/" + names[n];
                uucp_lock_file seen;
                int unread = 0;
                if (!read_uucp_lock(file, seen, unread)) continue;
                if (seen.pid > 0 && alive(seen.pid)) {
                    said = "process " + pid_text(seen.pid) + " holds the lock file " + file;
                    return outcome::busy;
                }
                // Stale: its process is gone, or it names none.
                std::string what = "a stale lock file " + file + " (" +
                                   (seen.pid > 0 ? "of process " + pid_text(seen.pid) + ", which is gone"
                                                 : std::string("that names no process")) + ")";
                int err = 0;
                stale_removal r = remove_stale_uucp_lock(folder, file, seen, err);
                if (r == stale_removal::changed) {
                    again = true;
                    break;
                }
                if (r == stale_removal::removed) {
                    note(what + " was removed");
                } else {
                    note(what + " cannot be removed (" + std::strerror(err) + "; its owner or root can remove it)");
                    name_kept = name_kept || n == 0;
                }
            }
        }
        if (again) continue;
        if (name_kept) {
            note("no lock file could be made under its name");
            return outcome::not_written;
        }
        // Made whole under another name and linked into place, so that no
        // other process ever reads a lock file without its PID.
        std::string why;
        bool raced = false;
        for (const std::string& folder : folders) {
            std::string file = folder + "/" + names[0];
            std::string temp = folder + "/LTMP." + pid_text(self);
            int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                if (why.empty()) why = folder + ": " + std::strerror(errno);
                continue;
            }
            bool written = ::write(fd, content, 11) == 11;
            ::close(fd);
            int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
            int err = errno;
            ::unlink(temp.c_str());
            if (linked == 0) {
                std::snprintf(path_, sizeof path_, "%s", file.c_str());
                pid_ = self;
                return outcome::taken;
            }
            if (written && err == EEXIST) {  // another process made it in the meantime
                uucp_lock_file seen;
                int unread = 0;
                if (!read_uucp_lock(file, seen, unread) && unread != ENOENT) {
                    said = "the lock file " + file + " is there but cannot be read (" + std::strerror(unread) + ")";
                    return outcome::busy;
                }
                raced = true;
                last_made = file;
                break;
            }
            if (why.empty()) why = folder + ": " + std::strerror(written ? err : EIO);
        }
        if (raced) continue;
        note("no lock file could be made (" + (why.empty() ? std::string("no lock folder") : why) + ")");
        return outcome::not_written;
    }
    said = "another process holds the lock file " + (last_made.empty() ? names[0] : last_made) +
           " (it changed each time it was looked at)";
    return outcome::busy;
}

void uucp_lock::release() {
    if (path_[0] == '\0') return;
    int fd = ::open(path_, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        char buf[32];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (pid_in(buf, n) == pid_) ::unlink(path_);
    }
    path_[0] = '\0';
}

}  // namespace host

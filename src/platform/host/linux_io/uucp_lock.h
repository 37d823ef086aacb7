// The UUCP lock file of a serial device ("LCK..ttyUSB0" in /run/lock or
// /var/lock), as serial terminals on Linux (minicom, picocom) take it: a
// file that holds the PID of the process that uses the device, as ten
// ASCII digits right-aligned and a newline. A lock whose process is gone is
// stale and is removed; a folder that cannot be written leaves the device
// without a lock file, which never refuses the run.
#ifndef FLX_HOST_LINUX_IO_UUCP_LOCK_H
#define FLX_HOST_LINUX_IO_UUCP_LOCK_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// Where lock files are looked for, and made in the first that can be written.
const std::vector<std::string>& uucp_lock_folders();

// The names a lock of the device `given` (which leads to `real` after its
// links) may have, each once: first the one made, "LCK.." and the base name
// of `real` (LCK..ttyUSB0, LCK..6 for /dev/pts/6), as the lock folder's
// convention names it; then those other programs make: the path below /dev
// with '/' as '_' (LCK..pts_6), of `real` and of `given`, and the base name
// of `given` (a link's own name).
std::vector<std::string> uucp_lock_names(const std::string& given, const std::string& real);
// The same for a device path, its links followed.
std::vector<std::string> uucp_lock_names(const std::string& device);

// A lock file as it was read: which file (device and inode) and what it held.
struct uucp_lock_file {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    char bytes[32] = {};
    ssize_t count = 0;
    pid_t pid = 0;  // the PID it names, 0 for none

    bool same_as(const uucp_lock_file& o) const;
};
// False when there is no lock file at `path` that can be read; `err` is
// then ENOENT when there is none.
bool read_uucp_lock(const std::string& path, uucp_lock_file& seen, int& err);

// Removes the stale lock file `file` of `folder`, read as `seen`, and only
// that one: another program may have taken the stale lock over since, with
// a lock of its own under the same name. `changed`: the name no longer
// holds what was read (it is left as it is now); `refused` sets `err`.
enum class stale_removal { removed, changed, refused };
stale_removal remove_stale_uucp_lock(const std::string& folder, const std::string& file,
                                     const uucp_lock_file& seen, int& err);

class uucp_lock {
public:
    enum class outcome {
        taken,        // the lock file is this process's now
        not_written,  // no other process holds it, but no lock file could be made
        busy,         // a live process holds it
    };
    // Looks for a lock of `device` under each of its names in every one of
    // `folders` (stale ones are removed) and makes this process's own under
    // the first name in the first folder that takes it. `said` is the
    // reason when busy or not written, else what was done (a stale lock
    // removed), or empty.
    outcome take(const std::string& device, const std::vector<std::string>& folders, std::string& said);
    // Removes the lock file if it still holds this process's PID. Only
    // async-signal-safe calls: a signal handler may call it. Safe to call again.
    void release();
    // The lock file held, or "".
    const char* path() const { return path_; }

private:
    char path_[512] = "";
    pid_t pid_ = 0;
};

}  // namespace host

#endif

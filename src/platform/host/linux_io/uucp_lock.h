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

// "LCK..ttyUSB0" for /dev/ttyUSB0, and for a link to it (/dev/serial/by-id/...).
std::string uucp_lock_name(const std::string& device);

class uucp_lock {
public:
    enum class outcome {
        taken,        // the lock file is this process's now
        not_written,  // no other process holds it, but no lock file could be made
        busy,         // a live process holds it
    };
    // Looks for the lock of `device` in every one of `folders` (stale ones
    // are removed) and makes this process's own in the first that takes it.
    // `said` is the reason when busy or not written, else what was done
    // (a stale lock removed), or empty.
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

// The bit rate of a terminal device. Its own file: the kernel's termios2
// (any rate, BOTHER) and the C library's termios cannot share one.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace host {

namespace {

struct standard_rate {
    std::uint32_t rate;
    unsigned code;
};
constexpr standard_rate standard_rates[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

}  // namespace

// A standard rate is set as its Bnnn code, so that whoever reads the
// device's settings with termios sees it; any other as BOTHER.
int set_serial_rate(int fd, std::uint32_t bit_rate) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
    unsigned code = BOTHER;
    for (const standard_rate& s : standard_rates) {
        if (s.rate == bit_rate) code = s.code;
    }
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code;
    t.c_ispeed = t.c_ospeed = bit_rate;
    if (::ioctl(fd, TCSETS2, &t) != 0) return errno;
    return 0;
}

}  // namespace host

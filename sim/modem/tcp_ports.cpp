#include "tcp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

std::vector<listening_port> listen_on(int first, int count) {
    std::vector<listening_port> ports;
    for (int i = 0; i < count; ++i) {
        const int wanted = first == 0 ? 0 : first + i;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(wanted));
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            std::fprintf(stderr, "flx_modem_tcp: cannot listen on 127.0.0.1:%d: %s\n", wanted, std::strerror(errno));
            if (fd >= 0) ::close(fd);
            for (const listening_port& p : ports) ::close(p.fd);
            return {};
        }
        // After a bind to port 0 the number is known only to the system; getsockname puts it into
        // a.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        ports.push_back({fd, ntohs(a.sin_port)});
    }
    return ports;
}

void publish_ports(const std::vector<listening_port>& ports, const std::string& port_file) {
    std::string text;
    for (const listening_port& p : ports) text += std::to_string(p.port) + "\n";
    publish(text, port_file);
}

void publish(const std::string& text, const std::string& port_file) {
    if (port_file.empty()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    } else {
        const std::string temporary = port_file + ".tmp";
        std::ofstream(temporary) << text;
        std::rename(temporary.c_str(), port_file.c_str());  // whole, or not at all
    }
}

}  // namespace sim

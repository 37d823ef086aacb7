#include "rfc2217_servers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "child_process.h"
#include "run_flx.h"
#include "tcp_relay.h"

namespace flxtest {

namespace {

// pyserial's port manager on a socket: a pseudo-terminal has no modem
// lines, so the port's class answers them without the ioctls; the manager
// writes its telnet answers through `write`, under one lock with the data.
const char* const pyserial_server = R"(import socket, sys, threading
import serial, serial.rfc2217
class Port(serial.Serial):
    cts = dsr = ri = cd = property(lambda self: False)
    def _update_dtr_state(self): pass
    def _update_rts_state(self): pass
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
lock = threading.Lock()
class Connection:
    def write(self, data):
        with lock: conn.sendall(data)
port = Port(sys.argv[1], timeout=0.01)
manager = serial.rfc2217.PortManager(port, Connection())
def from_port():
    while True:
        data = port.read(port.in_waiting or 1)
        if data: Connection().write(b''.join(manager.escape(data)))
threading.Thread(target=from_port, daemon=True).start()
while True:
    data = conn.recv(4096)
    if not data: break
    port.write(b''.join(manager.filter(data)))
)";

}  // namespace

std::string rfc2217_server::missing(const std::string& kind) {
    if (kind == "ser2net") {
        if (std::system("command -v ser2net >/dev/null 2>&1") != 0) return "ser2net is not installed (scripts/test installs it)";
        return "";
    }
    // Any kind other than "ser2net" lands here. The import is tried with the same interpreter path
    // the constructor starts, so another python3 on PATH cannot change the answer.
    if (std::system("/usr/bin/python3 -c 'import serial.rfc2217' >/dev/null 2>&1") != 0)
        return "pyserial is not installed for /usr/bin/python3 (scripts/test installs python3-serial)";
    return "";
}

rfc2217_server::rfc2217_server(const std::string& kind, const std::string& device, bool chardelay, bool nodelay) {
    trouble_ = missing(kind);
    if (!trouble_.empty()) return;
    std::string dir = make_temp_dir();
    if (kind == "ser2net") {
        port_ = free_tcp_port();
        std::string config = dir + "/ser2net.yaml";
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before ser2net reads it.
        std::ofstream(config) << "connection: &flx\n"
                              << "  accepter: telnet(rfc2217),tcp" << (nodelay ? "(nodelay)" : "") << ",127.0.0.1,"
                              << port_ << "\n"
                              << "  connector: serialdev," << device << ",115200n81,local\n"
                              << "  options:\n"
                              << "    chardelay: " << (chardelay ? "true" : "false") << "\n";
        // ser2net deletes its pid file as it ends: never name /dev/null here.
        std::string pid_file = dir + "/ser2net.pid";
        pid_ = ::fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("ser2net", "ser2net", "-n", "-c", config.c_str(), "-P", pid_file.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed exec shows up only here, as a port nobody listens on; `pid_` stays set for the
        // destructor.
        if (!wait_for_listener(port_)) trouble_ = "ser2net did not listen on " + std::to_string(port_);
        ::usleep(200000);  // and let go of that probing connection
        return;
    }
    std::string script = dir + "/rfc2217_server.py";
    std::ofstream(script) << pyserial_server;
    // The script binds port 0 and prints the number it got after listen(), so the first line means
    // clients can connect. It accepts a single connection, which a probe like the one for ser2net
    // would use up.
    started_child child = start_reading_first_line({"/usr/bin/python3", script, device});
    if (child.pid < 0) {
        trouble_ = child.trouble;
        return;
    }
    pid_ = child.pid;
    port_ = std::atoi(child.first_line.c_str());
    // atoi gives 0 for a line that does not start with a number, such as a Python error text.
    if (port_ <= 0) trouble_ = "pyserial's port manager did not start";
}

rfc2217_server::~rfc2217_server() { end_child(pid_); }

}  // namespace flxtest

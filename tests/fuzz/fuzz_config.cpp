// fuzz_config: any "nvk.cfg" and any replies. The first input byte gives
// the file's length in pairs of bytes; the file is the bytes after it, and
// the rest is a script of the modem's replies (harness.h, script_line, each
// character at the user's rate). The configuration file runner runs with the
// port open as the stages leave it, in a fresh child process. It must end
// within the bound that its limits give, close the file, leave the status
// at 20, send only characters of the file (in order, CR and LF aside) and
// CRs, and echo only characters that the modem sent. Each input runs in
// place or in a fresh child (coverage.h).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "coverage.h"
#include "drivers/serial.h"
#include "frontend/status.h"
#include "pc/machine.h"
#include "protocol/download.h"

namespace {

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz_config: %s\n", what.c_str());
    std::abort();
}

// True when `part` is `whole` with characters left out.
bool subsequence(const std::string& part, const std::string& whole) {
    std::size_t j = 0;
    for (char c : part) {
        while (j < whole.size() && whole[j] != c) ++j;
        if (j == whole.size()) return false;
        ++j;
    }
    return true;
}

const std::string opening = "\r\nWAITING FOR MODEM TO RESET...\r\nNow running configuration file...\r\n\r\n";

// Runs the runner over `file` (in the folder as nvk.cfg) and checks it;
// returns what it did (output, characters sent, virtual time taken), for a
// comparison of the two ways to run an input.
std::string run(const std::string& file, const harden::plan& p) {
    host::machine& m = host::machine::get();
    m.dos.set_stdout_fd(-1);
    m.dos.on_exit = [](int code) { broken("the runner ended the program, exit " + std::to_string(code)); };
    host::uart& u = m.add_uart(0x2F8, 3);
    com_open();
    flow_control = 1;  // as the stages leave it
    status = 20;
    // The modem speaks once the port is open at the user's rate.
    harden::script_line line(m.clock, p, 57600);
    u.attach(line);
    host::nanos start = m.clock.now();
    run_config_file();
    host::nanos took = m.clock.now() - start;

    std::string usable = file.substr(0, file.find('\x1a'));  // a Ctrl-Z ends a text file
    std::string text;
    for (char c : usable) {
        if (c != '\r' && c != '\n') text += c;
    }
    std::size_t pieces = static_cast<std::size_t>(std::count(usable.begin(), usable.end(), '\n')) + usable.size() / 79 + 1;
    host::nanos bound = harden::ticks(72 + 180 + static_cast<double>(pieces) * (9 + 18 + 180 + 1)) +
                        harden::script_span(p.script);
    if (took > bound) broken("the runner took " + std::to_string(took) + " ns, past its bound of " + std::to_string(bound));
    if (m.dos.open_files() != 0) broken("nvk.cfg left open");
    if (status != 20) broken("the status changed to " + std::to_string(status));
    std::string sent;
    for (const auto& e : line.trace) {
        if (e.to_modem && e.value != '\r') sent += static_cast<char>(e.value);
    }
    if (!subsequence(sent, text)) broken("a character went to the modem that is not the file's, or out of order");
    std::string from_modem;
    for (const auto& e : line.trace) {
        if (!e.to_modem) from_modem += static_cast<char>(e.value);
    }
    const std::string& out = m.dos.stdout_bytes();
    if (out.compare(0, opening.size(), opening) != 0) broken("the runner's opening lines are missing");
    if (!subsequence(out.substr(opening.size()), from_modem)) {
        std::string echo = out.substr(opening.size());
        std::fprintf(stderr, "echo:");
        for (unsigned char c : echo) std::fprintf(stderr, " %02X", c);
        std::fprintf(stderr, "\nfrom the modem:");
        for (unsigned char c : from_modem) std::fprintf(stderr, " %02X", c);
        std::fprintf(stderr, "\n");
        broken("the echo holds a character the modem did not send");
    }
    com_close();
    if (!m.interrupts_enabled()) broken("interrupts left disabled");
    return out + "\nsent " + sent + "\ntook " + std::to_string(took);
}

// The file's length, then the file, then the replies (see above).
struct input {
    std::string file;
    harden::plan p;
};

input decode(const std::uint8_t* data, std::size_t size) {
    input in;
    std::size_t n = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 2);
    in.file.assign(reinterpret_cast<const char*>(data + 1), n);
    in.p.trace = true;
    in.p.script.assign(data + 1 + n, data + size);
    // Every reply at the user's rate: the echo is then known byte for byte.
    for (std::size_t i = 0; i + 1 < in.p.script.size(); i += 2) {
        if ((in.p.script[i] >> 6) == 0) in.p.script[i] &= 0xCF;
    }
    return in;
}

// In the fork server's fresh child: the runner over the file in `dir`,
// what it did left in dir/result.
void child(const std::uint8_t* data, std::size_t size, const std::string& dir) {
    input in = decode(data, size);
    if (::chdir(dir.c_str()) != 0) std::_Exit(98);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::ofstream(dir + "/result", std::ios::binary) << run(in.file, in.p);
}

std::string in_child(const std::uint8_t* data, std::size_t size, const std::string& file) {
    std::string dir = harden::run_folder();
    std::ofstream(dir + "/nvk.cfg", std::ios::binary) << file;
    int st = fuzz::run_in_child(data, size, dir);
    std::string did;
    {
        std::ifstream r(dir + "/result", std::ios::binary);
        did.assign(std::istreambuf_iterator<char>(r), std::istreambuf_iterator<char>());
    }
    for (const char* f : {"/nvk.cfg", "/result"}) ::unlink((dir + f).c_str());
    ::rmdir(dir.c_str());
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) std::abort();
    return did;
}

std::string in_place(const std::string& file, const harden::plan& p) {
    const std::string& dir = fuzz::place_folder();
    std::ofstream(dir + "/nvk.cfg", std::ios::binary) << file;
    int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved_out = ::dup(1);
    if (cwd < 0 || null < 0 || saved_out < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(null, 1) < 0) std::abort();
    ::close(null);
    fuzz::before_run_in_place();
    std::string did = run(file, p);
    fuzz::after_run_in_place();
    ::dup2(saved_out, 1);
    ::close(saved_out);
    if (::fchdir(cwd) != 0) std::abort();
    ::close(cwd);
    return did;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::start(child, argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 2048) return 0;
    input in = decode(data, size);
    if (fuzz::forked()) {
        in_child(data, size, in.file);
        return 0;
    }
    std::string did = in_place(in.file, in.p);
    if (fuzz::comparing() && in_child(data, size, in.file) != did) {
        std::fprintf(stderr, "fuzz_config: the run in place differs from the run in a fresh process\n");
        std::abort();
    }
    return 0;
}

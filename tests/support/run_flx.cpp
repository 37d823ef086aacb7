/*
 * Runs flx in a child process whose standard streams are files, then gathers what it left into an
 * flx_run. run_flx() writes the input file, forks, lets the child redirect its streams and exec,
 * waits for it, and reads the files back; parse_report() turns the report's lines into fields,
 * vectors and a 25 by 80 screen. The files have fixed names in the run's folder, so two runs at
 * the same time must not share a `cwd`.
 */
#include "run_flx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bios_dos/dos.h"
#include "fresh_process.h"

namespace flxtest {

// Gives -1 for a missing key. Text that does not start with a number gives 0, as strtol() does.
int machine_report::number(const std::string& key, int base) const {
    auto it = fields.find(key);
    if (it == fields.end()) return -1;
    return static_cast<int>(std::strtol(it->second.c_str(), nullptr, base));
}

std::string machine_report::text(int row, int column, int length) const {
    // Only the row is checked here. `column` must be 0 to 80: 80 gives an empty string, and beyond
    // the row's end substr() throws. A `length` past the end is cut short.
    if (row < 0 || row >= static_cast<int>(chars.size())) return {};
    return chars[static_cast<std::size_t>(row)].substr(static_cast<std::size_t>(column),
                                                     static_cast<std::size_t>(length));
}

machine_report parse_report(const std::string& text) {
    machine_report r;
    // The whole screen exists before any line is read, so cells the report leaves out stay blank
    // with attribute 0.
    r.chars.assign(25, std::string(80, ' '));
    r.attrs.assign(25, std::vector<std::uint8_t>(80, 0));
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        std::string rest;
        std::getline(ls, rest);
        // Only the one separating space goes; further spaces belong to the value.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (key == "vector") {
            // The number is two hex digits and the text starts after the space: "21 F000:1234
            // name" is stored under 33 as "F000:1234 name".
            r.vectors[static_cast<int>(std::strtol(rest.substr(0, 2).c_str(), nullptr, 16))] =
                rest.substr(3);
        } else if (key == "chars" || key == "attrs") {
            std::istringstream rs(rest);
            int row;
            std::string hex;
            rs >> row >> hex;
            // Each cell takes two hex digits, column `c` at position 2 * c, so "4142" puts A and B
            // in columns 0 and 1. A short line leaves the other cells as they were.
            for (std::size_t c = 0; c < 80 && 2 * c + 1 < hex.size(); ++c) {
                auto v = static_cast<std::uint8_t>(std::strtol(hex.substr(2 * c, 2).c_str(), nullptr, 16));
                if (key == "chars") r.chars[static_cast<std::size_t>(row)][c] = static_cast<char>(v);
                else r.attrs[static_cast<std::size_t>(row)][c] = v;
            }
        } else if (key == "fault") {
            r.faults.push_back(rest);
        } else if (key == "write") {
            r.writes.push_back(rest);
        } else {
            // A repeated key keeps its last value, while faults and writes above gather every line
            // in order.
            r.fields[key] = rest;
        }
    }
    return r;
}

std::string flx_binary() { return FLX_BINARY_PATH; }
std::string flx_corrupt_binary() { return FLX_CORRUPT_BINARY_PATH; }

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/flxtest.XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return buf.data();
}

std::string command_output(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

namespace {
std::string slurp_fd(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}
}  // namespace

flx_run run_flx(const std::vector<std::string>& args, const std::string& input,
                const std::string& binary, const std::string& cwd,
                const std::map<std::string, std::string>& env) {
    std::string dir = cwd.empty() ? make_temp_dir() : cwd;
    std::string report_path = dir + "/.flx-report";
    std::string in_path = dir + "/.flx-stdin";
    std::string out_path = dir + "/.flx-stdout";
    std::string err_path = dir + "/.flx-stderr";
    { std::ofstream(in_path, std::ios::binary) << input; }
    // fork() copies unwritten stdio buffers into the child; emptied first, they cannot be written
    // twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // _Exit() leaves the child without running the test program's exit handlers. 127 is what a
        // shell returns for a command it cannot run.
        if (::chdir(dir.c_str()) != 0) std::_Exit(127);
        int in = ::open(in_path.c_str(), O_RDONLY);
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("FLX_REPORT", report_path.c_str(), 1);
        ::setenv("FLX_NO_TERMINAL", "1", 1);
        ::setenv("FLX_TIME_LIMIT", "3600", 0);
        ::setenv("FLX_WALL_LIMIT", std::to_string(wall_limit_seconds).c_str(), 0);
        // The caller's variables come last and overwrite those set above. The two limits above are
        // defaults only: set with 0, they give way to values already in the environment.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("flx"));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        std::_Exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    flx_run r;
    // A death by signal becomes 128 plus its number, as in a shell: signal 11 gives 139.
    r.exit_code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // A file that cannot be opened reads as empty, so a run that left no report yields a
    // machine_report whose empty() is true.
    auto read_file = [](const std::string& p) {
        int fd = ::open(p.c_str(), O_RDONLY);
        if (fd < 0) return std::string();
        std::string s = slurp_fd(fd);
        ::close(fd);
        return s;
    };
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    r.report = parse_report(read_file(report_path));
    // ADD_FAILURE() fails the running test but does not leave the function, so the files are still
    // removed and the result returned.
    if (r.exit_code == host::exit_wall_limit) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ADD_FAILURE() << "wall-time guard: " << (test ? test->test_suite_name() : "?") << "."
                      << (test ? test->name() : "?") << ": a run of flx took more than its "
                      << "FLX_WALL_LIMIT; it said:\n" << demangled(r.err);
    }
    // The files go first because rmdir() removes only an empty folder; a folder the caller named
    // is kept.
    for (const auto& p : {report_path, in_path, out_path, err_path}) ::unlink(p.c_str());
    if (cwd.empty()) ::rmdir(dir.c_str());
    return r;
}

}  // namespace flxtest

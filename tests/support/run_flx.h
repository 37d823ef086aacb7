// Runs a built flx binary as a user would, with standard input from a
// string, and collects what it left: exit code, standard output bytes,
// standard error, and the machine report (FLX_REPORT).
#ifndef FLX_TEST_RUN_FLX_H
#define FLX_TEST_RUN_FLX_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace flxtest {

struct machine_report {
    std::map<std::string, std::string> fields;     // first word -> the rest
    std::map<int, std::string> vectors;            // number -> "SSSS:OOOO name"
    std::vector<std::string> chars;                // 25 rows of 80 bytes
    std::vector<std::vector<std::uint8_t>> attrs;  // 25 rows of 80
    std::vector<std::string> faults;
    // "vector NN SSSS:OOOO name if F" or "pic_imr XX if F", in the order written.
    std::vector<std::string> writes;

    bool empty() const { return fields.empty(); }
    int number(const std::string& key, int base = 10) const;
    // The text of `row` (0-based) from `column` (0-based), `length` long.
    std::string text(int row, int column, int length) const;
};

machine_report parse_report(const std::string& text);

struct flx_run {
    int exit_code = -1;
    std::string out;
    std::string err;
    machine_report report;
};

std::string flx_binary();          // the normal build
std::string flx_corrupt_binary();  // the build with a damaged code image

// Runs `binary` with `args` in `cwd` (a fresh temporary folder when empty),
// standard input from `input`, with FLX_REPORT set and no terminal.
flx_run run_flx(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& binary = flx_binary(), const std::string& cwd = "",
                const std::map<std::string, std::string>& env = {});

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir();

// The whole of a file, byte for byte; empty when it cannot be read.
std::string read_file(const std::string& path);
// What a shell command writes on its standard output, whole; empty when it
// cannot be run.
std::string command_output(const std::string& command);

}  // namespace flxtest

#endif

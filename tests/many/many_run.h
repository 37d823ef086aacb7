// Runs flx-many as a user would, for the tests of tests/many.
#ifndef FLX_TEST_MANY_RUN_H
#define FLX_TEST_MANY_RUN_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json_lines.h"

namespace flxtest {

struct many_run {
    int exit_code = -1;
    std::string out, err;
};

// Runs flx-many in `cwd`. Without `watch` its standard input ends at once;
// with it, `watch` sees standard output as it grows, may write to the
// descriptor of standard input it is given, and returns a signal to send
// (0: none yet). A run that takes more than 90 s is killed.
many_run run_many(const std::vector<std::string>& args, const std::string& cwd,
                  const std::map<std::string, std::string>& env = {},
                  const std::function<int(const std::string&, int)>& watch = nullptr);
// The same with another build of flx-many (`program`).
many_run run_many_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                          const std::map<std::string, std::string>& env = {},
                          const std::function<int(const std::string&, int)>& watch = nullptr);

// The records of a JSON Lines report, each line parsed (a line that is not
// one fails the test).
std::vector<many::json_object> report_of(const std::string& path);
// The exit code of each line of such a report, by its label.
std::map<std::string, int> exits_by_label(const std::string& path);

}  // namespace flxtest

#endif

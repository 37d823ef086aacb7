// What the simulated modem reports at the end of a run ("key value" lines,
// e.g. "modem_code bytes 319998 records 15244 verdict 20 image equal"), as
// the tests and benchmarks read it.
#ifndef FLX_TEST_MODEM_REPORT_H
#define FLX_TEST_MODEM_REPORT_H

#include <map>
#include <sstream>
#include <string>

#include "run_flx.h"

namespace flxtest {

// "key value" lines as a map: the first word -> the rest of its line (empty
// when there is nothing after the word). Inline, for code without gtest.
inline std::map<std::string, std::string> read_key_values(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return fields;
}

// The value of `key`; `otherwise` when there is none.
inline std::string field(const std::map<std::string, std::string>& fields, const std::string& key,
                         const std::string& otherwise = "") {
    auto it = fields.find(key);
    return it == fields.end() ? otherwise : it->second;
}

// The number after `word` in the field `key`; -1 when there is none.
long field_number(const std::map<std::string, std::string>& fields, const std::string& key, const std::string& word);

// A whole download at 115200 bps as flx and the modem behind a device end
// saw it: exit 0 with FLX's message of success, the flash holding the whole
// code image, and each handshake's user, sync and echo rate set on the
// device in order (the peer's "peer_rates").
void expect_whole_download(const flx_run& r, const std::map<std::string, std::string>& modem);

}  // namespace flxtest

#endif

/*
 * Picks numbers out of the modem's report fields and checks a finished download against the fixed
 * figures of the full code image.
 */
#include "modem_report.h"

#include <gtest/gtest.h>

namespace flxtest {

long field_number(const std::map<std::string, std::string>& fields, const std::string& key, const std::string& word) {
    auto it = fields.find(key);
    if (it == fields.end()) return -1;
    // For "bytes 319998 records 15244" and the word "records", p is 13 and the number is read from
    // 21, giving 15244.
    auto p = it->second.find(word + " ");
    return p == std::string::npos ? -1 : std::stol(it->second.substr(p + word.size() + 1));
}

void expect_whole_download(const flx_run& r, const std::map<std::string, std::string>& modem) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Modem reports successful download!"), std::string::npos) << r.out;
    EXPECT_EQ(field(modem, "modem_flash"), "equal");
    // rfind from position 0 tests for a prefix, so more text may follow.
    EXPECT_EQ(field(modem, "modem_code").rfind("bytes 319998 records 15244 verdict 20 image equal", 0), 0u)
        << field(modem, "modem_code");
    EXPECT_NE(field(modem, "peer_rates").find("115200 19200 9600 115200 19200 9600 115200"), std::string::npos)
        << field(modem, "peer_rates");
}

}  // namespace flxtest

// Formatted output: a field or a text wider than any buffer of the
// conversion comes out whole, with its line ends in text mode.
#include <gtest/gtest.h>

#include <string>

#include "fresh_process.h"
#include "frontend/console.h"
#include "pc/machine.h"
#include "texts.h"

namespace {

TEST(FormattedOutput, WideFieldsAndLongTextsComeOutWhole) {
    struct format_case {
        std::string format;
        int32_t value;
        std::string text;  // before CR LF
    };
    const std::string long_text(300, 'a');
    const format_case cases[] = {
        {"  ERROR(%02d) Handshake failed\n", 15, "  ERROR(15) Handshake failed\n"},
        {"%200d|", 7, std::string(199, ' ') + "7|"},
        {"%0300X", 0x2F8, std::string(297, '0') + "2F8"},
        {long_text + "%ld\n", -123456, long_text + "-123456\n"},
        {std::string(63, 'b') + "\n%d\n", 1, std::string(63, 'b') + "\n1\n"},
    };
    for (const format_case& c : cases) {
        FLX_FRESH({
            formatted_output(c.format.c_str(), c.value);
            EXPECT_EQ(host::machine::get().dos.stdout_bytes(), flxtest::dos_text(c.text))
                << c.format.size();
        });
    }
}

}  // namespace

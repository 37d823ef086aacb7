// The command line as DOS passes it: one tail of at most 126 characters, a
// blank before each argument, split again at blanks and tabs by the startup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bios_dos/command_tail.h"
#include "bios_dos/dos.h"
#include "run_flx.h"

namespace {

using strings = std::vector<std::string>;

TEST(CommandTail, IsBuiltWithABlankBeforeEachArgumentAndSplitAsDosDoes) {
    struct tail_case {
        strings args;
        std::string tail;
        strings program_sees;
    };
    const tail_case cases[] = {
        {{}, "", {}},
        {{"/c=1", "/q"}, " /c=1 /q", {"/c=1", "/q"}},
        {{"/c=1 /b=96"}, " /c=1 /b=96", {"/c=1", "/b=96"}},  // a blank inside splits it
        {{"/c=1\t/q"}, " /c=1\t/q", {"/c=1", "/q"}},
        {{"", "/q", ""}, "  /q ", {"/q"}},                    // empty arguments vanish
        {{"  /p  "}, "   /p  ", {"/p"}},
        {{"/q\r/p"}, " /q\r/p", {"/q"}},                      // a CR ends the tail
        {{"\"/c=1", "x\""}, " \"/c=1 x\"", {"\"/c=1", "x\""}},  // quotes are characters
    };
    for (const tail_case& c : cases) {
        EXPECT_EQ(host::command_tail(c.args), c.tail);
        EXPECT_EQ(host::split_command_tail(c.tail), c.program_sees) << c.tail;
    }
}

TEST(CommandTail, ALongerOneIsRefusedBeforeTheProgramStarts) {
    struct length_case {
        std::string argument;
        int exit_code;
    };
    const length_case cases[] = {
        {"/?" + std::string(123, 'x'), 3},                      // a tail of 126: the usage text
        {"/?" + std::string(124, 'x'), host::exit_refused},     // 127
        {"/a=" + std::string(65536, '1'), host::exit_refused},  // would wrap a 16-bit index
    };
    for (const length_case& c : cases) {
        flxtest::flx_run r = flxtest::run_flx({c.argument});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.argument.size();
        if (c.exit_code == host::exit_refused) {
            EXPECT_EQ(r.out, "") << "the program never ran";
            EXPECT_EQ(r.report.fields.at("ending"), "refused");
            EXPECT_NE(r.err.find("DOS passes a program at most 126"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.out.find("Usage"), std::string::npos);
        }
    }
}

TEST(CommandTail, AnArgumentWithABlankReachesTheProgramAsTwo) {
    flxtest::flx_run r = flxtest::run_flx({"/c=1 /b=9600"}, "n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("  COM Port   : 1\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Bit Rate   : 9600 bps\r\n"), std::string::npos) << r.out;
}

}  // namespace

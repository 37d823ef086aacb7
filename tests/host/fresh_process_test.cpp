// FLX_FRESH fails a test whose program ends before its statements are done,
// which would otherwise pass without having checked anything.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "fresh_process.h"
#include "platform.h"

namespace {

TEST(FreshProcess, AProgramThatEndsBeforeTheStatementsAreDoneFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(FLX_FRESH({
                                dos_exit(3);
                                ADD_FAILURE() << "never reached";
                            }),
                            "the program ended with exit code 3 before the test's statements were done");
}

}  // namespace

// Version comparison for the update check: parts as integers, missing parts 0.
#include <gtest/gtest.h>

#include "app/log.h"
#include "app/version.h"

TEST(CoreVersion, AgainstTheRunningVersion) {
    struct Case {
        const char* remote;
        bool newer;
    };
    // Against the running 0.10, "1" is newer by its first part, "0.10.0" is equal and the empty
    // text counts as 0.
    const Case cases[] = {{"0.10", false}, {"0.10.1", true}, {"0.9", false}, {"1", true},
                          {"0.1", false},  {"0.10.0", false}, {"0.11", true}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(tq::app::compareVersions(tq::app::kVersion, c.remote) < 0, c.newer) << c.remote;
}

TEST(CoreVersion, SymmetricAndExact) {
    EXPECT_EQ(tq::app::compareVersions("1.2.3", "1.2.3"), 0);
    // As integers 10 is above 9; compared as text, "1" would sort before "9".
    EXPECT_GT(tq::app::compareVersions("1.2.10", "1.2.9"), 0);
    EXPECT_LT(tq::app::compareVersions("1.2.9", "1.2.10"), 0);
    EXPECT_EQ(tq::app::compareVersions("2", "2.0.0"), 0);
}

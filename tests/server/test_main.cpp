/*
 * Runs all the tests, or exits with 1 when sodiumReady() fails.
 */
#include <gtest/gtest.h>

#include "server/secrets.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!tq::server::sodiumReady()) return 1;
    return RUN_ALL_TESTS();
}

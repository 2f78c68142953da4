// The window tests' entry: their own Xvfb display first, then GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell_support.h"

int main(int argc, char** argv) {
    tq::test::runUnderOwnDisplay(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests) && !gtk_init_check(&argc, &argv)) return 1;
    return RUN_ALL_TESTS();
}

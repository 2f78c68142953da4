// The two-monitor window tests' entry: an Xorg server of their own, a scratch
// home, English texts, then GTK. Without the server every test skips.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "shell_support.h"
#include "xorg_display.h"

namespace tq::test {
// Points to the server object inside main, which outlives the test run. The fixture asks it
// whether to skip and why.
XorgDisplay* ownXorg = nullptr;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so it ends before a server is started.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    tq::test::XorgDisplay xorg;
    tq::test::ownXorg = &xorg;
    if (!xorg.ok()) return RUN_ALL_TESTS();
    char home[] = "/tmp/tq-screens-home.XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    for (const std::string& e : tq::test::scratchEnvironment(home)) {
        // "-NAME" removes a variable. Other entries are split at their first "=", so a value may
        // itself contain one.
        if (e[0] == '-') {
            unsetenv(e.c_str() + 1);
        } else {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
    }
    // GTK reads the display and backend when it starts, so these must be set before
    // gtk_init_check.
    setenv("DISPLAY", xorg.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("LANGUAGE", "en", 1);
    if (!gtk_init_check(&argc, &argv)) return 1;
    const int status = RUN_ALL_TESTS();
    const std::string remove = std::string("rm -rf '") + home + "'";
    if (std::system(remove.c_str()) != 0) g_printerr("could not remove %s\n", home);
    return status;
}

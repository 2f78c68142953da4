// What a DAW user sees of both plug-ins in Debian's Ardour, run headless
// (ardour7-lua, dummy audio backend): each input control's range, default and
// kind (switch, list, steps) when inserted, and the value set in Ardour after the
// session is saved and opened again in a new process. Skipped where Ardour is
// not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/receive/processes.h"

namespace {

using namespace tq::test;

const std::string kScript = TQ_ARDOUR_SCRIPT;
const std::string kReceiveVst3 = TQ_RECEIVE_VST3, kReceiveLv2 = TQ_RECEIVE_LV2;
const std::string kSendVst3 = TQ_SEND_VST3, kSendLv2 = TQ_SEND_LV2;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(Ardour, ShowsControlsAsTheyAreAndKeepsTheirValues) {
    if (std::system("command -v ardour7-lua > /dev/null") != 0) GTEST_SKIP() << "no ardour7-lua";
    const auto home = scratchDirectory();
    // VST3 bundles where Ardour looks for them (HOME is the scratch folder), noted by
    // Ardour's first start and indexed by its scanner.
    const auto vst3 = home + "/.vst3";
    // The copies are dated an hour back: Ardour takes its scanner's index only when the index is newer
    // than the bundle, and both would otherwise often fall in the same second.
    const auto index = "mkdir -p '" + vst3 + "' && cp -r '" + kReceiveVst3 + "' '" + kSendVst3 + "' '" + vst3 +
                       "/' && find '" + vst3 + "' -exec touch -h -d '1 hour ago' {} + && TQ_STEP=index timeout 120 ardour7-lua '" + kScript + "' < /dev/null > /dev/null 2>&1" +
                       " && LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f '" + vst3 +
                       "'/*.vst3 > /dev/null 2>&1";
    ASSERT_EQ(std::system(index.c_str()), 0);
    // Label, lower, upper, default, kinds, value.
    const struct {
        const char* format;
        std::string plugin, lv2Path;
        const char* control;  // set to 17 in Ardour
        std::vector<std::string> shown;
    } cases[] = {
        {"LV2", "https://tarquel.com/plugins/tq-receive", folderOf(kReceiveLv2), "Source",
         {"Source\t0\t19\t1\tlist,steps\t17", "Receive\t0\t1\t1\ttoggle\t1", "Mode\t0\t1\t0\tlist,steps\t0",
          "Level\t-24\t24\t0\t-\t0"}},
        {"LV2", "https://tarquel.com/plugins/tq-send", folderOf(kSendLv2), "Destination",
         {"Send\t0\t1\t1\ttoggle\t1", "Send Level\t-12\t24\t0\t-\t0", "Destination\t0\t17\t0\tlist,steps\t17"}},
        {"VST3", "TQ Receive", "", "Source", {"Source\t0\t19\t1\tsteps\t17", "Receive\t0\t1\t1\ttoggle\t1"}},
        {"VST3", "TQ Send", "", "Destination", {"Send\t0\t1\t1\ttoggle\t1", "Destination\t0\t17\t0\tsteps\t17"}},
    };
    int session = 0;
    for (const auto& c : cases) {
        const auto dir = home + "/session" + std::to_string(++session);
        for (const char* step : {"create", "reopen"}) {
            const auto shown = "\n" + output("TQ_STEP=" + std::string(step) + " TQ_DIR='" + dir + "' TQ_FORMAT=" +
                                             c.format + " TQ_PLUGIN='" + c.plugin + "' TQ_SET_LABEL='" + c.control +
                                             "' TQ_SET_VALUE=17 LV2_PATH='" + c.lv2Path +
                                             "' timeout 120 ardour7-lua '" + kScript + "' < /dev/null 2> /dev/null");
            for (const auto& line : c.shown)
                EXPECT_NE(shown.find("\n" + line + "\n"), std::string::npos)
                    << c.format << " " << c.plugin << " " << step << ": no " << line << " in" << shown;
        }
    }
}

}  // namespace

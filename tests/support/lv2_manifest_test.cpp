// The build writes each LV2 bundle's manifest by loading the plug-in, which
// maps the call rings and reads the guest names into the Source labels. Here,
// with named guest rings in this test's own /dev/shm, the build's manifest step
// on a copy of the bundle writes the very dsp.ttl the build made, creates no
// ring and leaves the names out; JUCE's helper run bare picks them up, which
// shows the names would leak without the isolation. And what the manifests
// offer as presets has names.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "call/mapping.h"
#include "call/name.h"
#include "tests/receive/processes.h"

namespace fs = std::filesystem;

namespace {

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of the built bundle's library in a bundle folder of its own; its dsp.ttl.
std::string manifestBy(const std::string& helper, const fs::path& bundle) {
    fs::create_directories(bundle);
    const fs::path library = bundle / "libTQReceive.so";
    fs::copy_file(fs::path(TQ_RECEIVE_LV2) / "libTQReceive.so", library, fs::copy_options::overwrite_existing);
    EXPECT_EQ(tq::test::run({helper, library.string()}, bundle.string() + ".log", 120), 0);
    return textOf(bundle / "dsp.ttl");
}

TEST(Isolation, TheLv2ManifestIsTheSameOnEveryMachine) {
    const std::string dir = tq::test::scratchDirectory();
    tq::call::Mapping guests[4];
    const char* names[] = {"Ana", "Bea", "Carmen", "Dora"};
    for (int g = 0; g < 4; ++g) {
        ASSERT_TRUE(guests[g].open(tq::call::inName(g + 1)));
        tq::call::setName(guests[g].shared, names[g]);
    }

    const std::string built = textOf(fs::path(TQ_RECEIVE_LV2) / "dsp.ttl");
    ASSERT_NE(built.find("Call 1"), std::string::npos);
    EXPECT_EQ(built.find("Ana"), std::string::npos);

    EXPECT_EQ(manifestBy(LV2_MANIFEST_STEP, dir + "/isolated.lv2"), built);
    const int out = shm_open("/tqcall.out", O_RDONLY, 0);
    EXPECT_LT(out, 0) << "the manifest step created the studio ring here";
    if (out >= 0) close(out);

    EXPECT_NE(manifestBy(JUCE_LV2_HELPER, dir + "/bare.lv2").find("Ana"), std::string::npos);
}

// A host lists every preset of a bundle by its label; an empty label is an
// entry without a name in the host's preset menu.
TEST(Lv2Manifest, NoPresetWithoutAName) {
    for (const fs::path bundle : {TQ_RECEIVE_LV2, TQ_SEND_LV2}) {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(bundle)) {
            if (entry.path().extension() != ".ttl") continue;
            ++files;
            EXPECT_EQ(textOf(entry.path()).find("rdfs:label \"\""), std::string::npos) << entry.path();
        }
        EXPECT_GE(files, 2) << bundle;  // manifest.ttl and dsp.ttl at least
    }
}

}  // namespace

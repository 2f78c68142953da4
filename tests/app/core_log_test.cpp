// The log: line format, appending across runs, one entry per line, readable
// by its owner only, and a log that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "app/log.h"
#include "recordings_support.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(CoreLog, FormatRunsAndLineBreaks) {
    tq::test::TempDir dir;
    const std::string path = dir / "Logs/TQ Call.log";
    {
        tq::app::Log log;
        ASSERT_TRUE(log.open(path));
        log.write("web: uno\ndos\r\ntres");
        log.writef("invitado %d: %s", 2, "Ana");
    }
    {
        tq::app::Log log;
        ASSERT_TRUE(log.open(path));
    }
    const auto l = lines(tq::test::readFile(path));
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
    const char* messages[] = {"== TQ Call 0.10 ==", "web: uno dos  tres", "invitado 2: Ana", "== TQ Call 0.10 =="};
    ASSERT_EQ(l.size(), 4u);
    for (size_t i = 0; i < l.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, stamp)) << l[i];
        EXPECT_EQ(m[1].str(), messages[i]);
    }
}

// A new log and one an older run left readable by all both end up owner-only,
// the older one with its lines.
TEST(CoreLog, OwnerOnly) {
    tq::test::TempDir dir;
    const std::string fresh = dir / "new/TQ Call.log", old = dir / "old/TQ Call.log";
    std::filesystem::create_directories(dir / "old");
    tq::test::writeFile(old, "2026-01-01 10:00:00 == TQ Call 0.10 ==\n");
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);
    for (const std::string& path : {fresh, old}) {
        tq::app::Log log;
        ASSERT_TRUE(log.open(path));
        EXPECT_EQ(tq::test::modeOf(path), 0600) << path;
    }
    EXPECT_EQ(lines(tq::test::readFile(old)).size(), 2u);
}

TEST(CoreLog, UnopenableLogDropsMessages) {
    tq::test::TempDir dir;
    tq::test::writeFile(dir / "Logs", "a file where the folder should be");
    tq::app::Log log;
    EXPECT_FALSE(log.open(dir / "Logs/TQ Call.log"));
    EXPECT_FALSE(log.isOpen());
    log.write("dropped");
    EXPECT_EQ(tq::test::readFile(dir / "Logs"), "a file where the folder should be");
}

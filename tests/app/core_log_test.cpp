// The log: line format, appending across runs, one entry per line, a log
// that cannot be opened, and repeats folded.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "app/log.h"
#include "app/main_loop.h"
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

TEST(CoreLog, UnopenableLogDropsMessages) {
    tq::test::TempDir dir;
    tq::test::writeFile(dir / "Logs", "a file where the folder should be");
    tq::app::Log log;
    EXPECT_FALSE(log.open(dir / "Logs/TQ Call.log"));
    EXPECT_FALSE(log.isOpen());
    log.write("dropped");
    EXPECT_EQ(tq::test::readFile(dir / "Logs"), "a file where the folder should be");
}

// Repeats fold into "<message> (×N)": within the window a repeat is only
// counted, several messages at once, and the counts still open are written
// when the log closes.
TEST(CoreLog, RepeatsAreFoldedAndNoCountIsLostAtTheEnd) {
    tq::test::TempDir dir;
    const std::string path = dir / "TQ Call.log";
    {
        tq::app::Log log(std::chrono::hours(1));
        ASSERT_TRUE(log.open(path));
        for (const char* m : {"A", "A", "B", "A", "B", "C", "A"}) log.write(m);
        std::vector<std::string> seen;
        for (const auto& l : lines(tq::test::readFile(path))) seen.push_back(l.substr(20));
        EXPECT_EQ(seen, (std::vector<std::string>{"== TQ Call 0.10 ==", "A", "B", "C"}));
    }
    std::vector<std::string> seen;
    for (const auto& l : lines(tq::test::readFile(path))) seen.push_back(l.substr(20));
    EXPECT_EQ(seen, (std::vector<std::string>{"== TQ Call 0.10 ==", "A", "B", "C", "A (\xC3\x97" "3)",
                                              "B (\xC3\x97" "1)"}));
}

// At the end of its window a count is written by the main loop, not only at
// the end: every occurrence is accounted for while the log is still open.
TEST(CoreLog, ACountIsWrittenWhenItsWindowEnds) {
    tq::test::TempDir dir;
    const std::string path = dir / "TQ Call.log";
    tq::app::Log log(std::chrono::milliseconds(300));
    ASSERT_TRUE(log.open(path));
    const std::string message = "error al escribir x: No space left on device";
    // Occurrences the log accounts for: whole lines, and N for each " (×N)".
    auto accounted = [&] {
        size_t n = 0;
        for (const auto& l : lines(tq::test::readFile(path))) {
            const std::string m = l.substr(20);
            if (m == message) ++n;
            if (m.rfind(message + " (\xC3\x97", 0) == 0) n += std::stoul(m.substr(message.size() + 4));
        }
        return n;
    };
    for (int i = 0; i < 3; ++i) log.write(message);
    while (accounted() < 3) tq::app::MainLoop::run(10);
    EXPECT_EQ(accounted(), 3u);
    EXPECT_NE(tq::test::readFile(path).find(message + " (\xC3\x97"), std::string::npos);
}

// Fuzz target: the update check on any server answer. The input is the body;
// its first line, and the rest, are also compared as two version texts. A
// usable answer's version is digits and dots; the comparison is a total order
// (each text equals itself, swapping the sides flips the sign); a check the
// user asked for always ends in an alert.
#include <string>

#include "app/log.h"
#include "app/settings.h"
#include "app/update_check.h"
#include "app/version.h"
#include "quiet_ui.h"
#include "scratch.h"

using namespace tq;

namespace {


// Answers at once with the input; every download fails.
class Updates final : public app::Updates {
public:
    explicit Updates(const std::string& body) : body(body) {}
    void fetchLatest(std::function<void(std::optional<std::string>)> done) override { done(body); }
    void download(const std::string&, const std::string&, std::function<void(std::string)> done) override {
        done({});
    }
    void openPackage(const std::string&) override { fuzz::fail("opened a package that was never downloaded"); }

private:
    std::string body;
};

int sign(int v) { return (v > 0) - (v < 0); }

void checkOrder(const std::string& a, const std::string& b) {
    if (app::compareVersions(a, a) != 0) fuzz::fail("a version differs from itself: " + a);
    if (sign(app::compareVersions(a, b)) != -sign(app::compareVersions(b, a)))
        fuzz::fail("comparison not antisymmetric: " + a + " / " + b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Scratch scratch;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto answer = app::parseUpdateAnswer(body);
    if (answer && !app::isUsableVersion(answer->version)) fuzz::fail("unusable version accepted: " + answer->version);
    if (answer) checkOrder(answer->version, app::kVersion);
    const auto line = body.find('\n');
    checkOrder(body.substr(0, line), line == std::string::npos ? std::string() : body.substr(line + 1));

    scratch.clear();
    app::Settings settings(scratch / "settings.ini");
    app::Log log;
    fuzz::QuietUi ui(3);
    Updates updates(body);
    app::UpdateCheck check({ui, settings, log, &updates, [] { return false; }, [] {}},
                           [](unsigned, bool, app::MainLoop::Task) { return app::MainLoop::Id(0); });
    check.check(false);
    const unsigned silent = ui.alerts;
    check.check(true);
    if (ui.alerts == silent) fuzz::fail("a requested check ended without an alert");
    return 0;
}

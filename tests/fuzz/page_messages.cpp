// Fuzz target: TQ Call's page-message dispatcher. The input is JSON lines, read
// the way headless mode reads standard input, each handed to a fresh core in
// an emptied scratch home. After every piece the core acknowledges (through
// the page's tqAck), its bytes must be in its file at its offset; after the
// input, nothing may exist outside the recordings root and the app's own
// folders.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_delegate.h"
#include "app/base64.h"
#include "app/message.h"
#include "hal/fake_system.h"
#include "quiet_ui.h"
#include "scratch.h"

using namespace tq;

namespace {

class Page final : public app::Page {
public:
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void load(const std::string&) override {}
    void showHtml(const std::string&) override {}
    std::vector<std::string> scripts;
};

// One output device, driven by nobody, so "monitor" and the Outputs menu have one to pick.
class Outputs final : public app::OutputDevices {
public:
    Outputs() { fake.add({"fuzz-out", "Fuzz Out", 48000, {}, {2}}); }
    hal::System& system() override { return fake; }
    hal::FakeSystem fake;
};

const fuzz::Scratch& home() {
    static const fuzz::Scratch scratch;
    return scratch;
}

app::Places places() {
    const fuzz::Scratch& h = home();
    return {h / "config/TQ Call/settings.ini", h / "data/TQ Call/sessions.json", h / "state/TQ Call/TQ Call.log",
            h / "root", h / "dl"};
}

// Where the core may create anything: the recordings root, its own folders
// and the folders above them.
bool allowed(const std::string& entry) {
    for (const char* folder : {"root", "dl", "config/TQ Call", "data/TQ Call", "state/TQ Call"}) {
        const std::string f = folder;
        if (entry == f || entry.compare(0, f.size() + 1, f + "/") == 0) return true;
    }
    return entry == "config" || entry == "data" || entry == "state";
}

std::string textOr(const app::Message& m, const char* key, const char* fallback) {
    const std::string_view t = m.text(key);
    return t.empty() ? fallback : std::string(t);
}

// The offset of a piece the core acknowledged (so "off" was missing or a whole number).
uint64_t offsetOf(const app::Message& m) {
    const app::Json v = m.value("off");
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) return static_cast<uint64_t>(v.get<int64_t>());
    return v.is_number_float() ? static_cast<uint64_t>(v.get<double>()) : 0;
}

void checkAcked(const app::AppDelegate& core, const app::Message& chunk, const app::Json& acks) {
    if (chunk.text("t") != "chunk") fuzz::fail("tqAck after a message that is not a piece");
    if (!acks.is_array() || acks.size() != 1) fuzz::fail("one piece, one acknowledgement: " + acks.dump());
    const std::string key = textOr(chunk, "gid", "g") + "|" + textOr(chunk, "take", "Toma") + "|" +
                            textOr(chunk, "kind", "video");
    const auto file = core.receiver.openFiles().find(key);
    if (file == core.receiver.openFiles().end()) fuzz::fail("acknowledged piece of no file: " + key);
    std::vector<uint8_t> bytes;
    if (!app::base64::decode(chunk.text("b64"), bytes)) fuzz::fail("acknowledged piece that is not base64");
    if (bytes.empty()) return;

    const uint64_t at = offsetOf(chunk) + (file->second.wav ? app::kWavHeaderBytes : 0);
    std::vector<uint8_t> stored(bytes.size());
    const int fd = ::open(file->second.path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : pread(fd, stored.data(), stored.size(), static_cast<off_t>(at));
    if (fd >= 0) ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size()) || stored != bytes)
        fuzz::fail("acknowledged piece not in " + file->second.path + " at " + std::to_string(at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    home().clear();
    {
        const app::Places where = places();
        app::Settings settings(where.settingsFile);
        app::Shell shell;
        Page page;
        fuzz::QuietUi ui;
        app::Displays displays;
        Outputs outputs;
        const std::string rings = "/tqfuzz." + std::to_string(getpid()) + ".";
        app::AppDelegate core(app::Platform{shell, page, ui, displays, outputs, settings, where},
                              {rings + "in1", rings + "in2", rings + "in3", rings + "in4", rings + "out"});
        core.start();

        const std::string_view input(reinterpret_cast<const char*>(data), size);
        for (std::size_t start = 0; start < input.size();) {
            std::size_t end = input.find('\n', start);
            if (end == std::string_view::npos) end = input.size();
            const auto message = app::JsonMessage::parse(input.substr(start, end - start));
            start = end + 1;
            if (!message) continue;
            const std::size_t seen = page.scripts.size();
            core.didReceiveScriptMessage(*message);
            core.receiver.flushAcks();
            for (std::size_t i = seen; i < page.scripts.size(); ++i) {
                const std::string& s = page.scripts[i];
                const std::string head = "window.tqAck&&tqAck(";
                if (s.compare(0, head.size(), head) != 0) continue;
                checkAcked(core, *message, app::Json::parse(s.substr(head.size(), s.size() - head.size() - 1)));
            }
        }
        core.receiver.waitForExports();
        core.finish();
    }
    for (const std::string& entry : home().entries())
        if (!allowed(entry)) fuzz::fail("created outside the recordings root and the app's folders: " + entry);
    return 0;
}

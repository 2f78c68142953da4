/*
 * Folds repeated messages and appends the rest to the log file. A message enters through write,
 * which either counts it in its open window or passes it to writeLine and remembers it in recent.
 * One timer, set for the earliest window's end, has closeWindows write the counts and then sets
 * itself again.
 */
#include "app/log.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <string>

#include "app/main_loop.h"
#include "app/utf8.h"

namespace tq::app {

namespace {
constexpr char kCutMark[] = " [\xE2\x80\xA6]";  // " […]"
// Distinct messages folded at once; past that the oldest window closes early.
constexpr size_t kMaxFolded = 32;

std::string fold(uint64_t count) { return " (\xC3\x97" + std::to_string(count) + ")"; }  // " (×N)"
}  // namespace

// The timer goes first because its task uses this object, and the counts are written while fd is
// still open.
Log::~Log() {
    MainLoop::cancel(timer);
    closeWindows(true);
    if (fd >= 0) ::close(fd);
}

bool Log::open(const std::string& path) {
    if (fd >= 0) return true;
    gchar* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    writef("== TQ Call %s ==", kVersion);
    return true;
}

void Log::write(std::string_view message) {
    if (fd < 0) return;
    const auto now = std::chrono::steady_clock::now();
    for (auto r = recent.begin(); r != recent.end(); ++r)
        if (r->message == message) {
            if (now < r->ends) {
                ++r->count;
                return;
            }
            // Its window ended before the timer came round: its count first.
            if (r->count > 0) writeLine(r->message, fold(r->count));
            // The erase invalidates r, so the loop must end here; the message then goes on as a
            // new entry with a new window.
            recent.erase(r);
            break;
        }
    writeLine(message, {});
    // A fold window of zero or less turns folding off: nothing is remembered.
    if (foldWindow.count() <= 0) return;
    if (recent.size() >= kMaxFolded) {
        const auto oldest = recent.begin();
        if (oldest->count > 0) writeLine(oldest->message, fold(oldest->count));
        recent.erase(oldest);
    }
    recent.push_back({std::string(message), 0, now + foldWindow});
    scheduleClose();
}

void Log::scheduleClose() {
    if (timer != 0 || recent.empty()) return;
    auto next = recent.front().ends;
    // A renewed window keeps its place in recent though it ends later, so the front need not end
    // first.
    for (const Repeat& r : recent) next = std::min(next, r.ends);
    // Rounded up, since a timer firing early would find the window still open: 9999.2 ms left
    // waits 10000. An end already past waits 1 ms.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    timer = MainLoop::later(static_cast<unsigned>(std::max<int64_t>(wait.count(), 1)), [this] {
        // Cleared first, or scheduleClose would see a timer still pending and set none.
        timer = 0;
        closeWindows(false);
        scheduleClose();
    });
}

// With a 10 s window, a message written at 0 s and repeated three times gives "(×3)" at 10 s and
// folds on until 20 s. If it stays away until then, it is forgotten.
void Log::closeWindows(bool all) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Repeat> open;
    for (Repeat& r : recent) {
        if (!all && now < r.ends) {
            open.push_back(std::move(r));
            continue;
        }
        if (r.count == 0) continue;  // not repeated: the next one is written whole
        writeLine(r.message, fold(r.count));
        if (!all) open.push_back({std::move(r.message), 0, now + foldWindow});  // still coming: keep folding
    }
    recent = std::move(open);
}

void Log::writeLine(std::string_view message, std::string_view suffix) {
    if (fd < 0) return;
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

    // One entry stays readable whatever the page sends: cut between characters, with a mark.
    const bool cut = message.size() > kMaxEntryBytes;
    // The mark takes 6 bytes and sizeof counts its closing zero too, so at most 4096 - 7 + 1 =
    // 4090 bytes of message remain and the mark fills up to 4096.
    if (cut) message = utf8Prefix(message, kMaxEntryBytes - sizeof kCutMark + 1);
    std::string line(stamp, n);
    line.reserve(n + message.size() + sizeof kCutMark);
    for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    if (cut) line += kCutMark;
    line += suffix;
    line.push_back('\n');
    // One write per entry; O_APPEND keeps entries whole.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w <= 0) return;
        p += w;
        left -= static_cast<size_t>(w);
    }
}

void Log::writef(const char* format, ...) {
    if (fd < 0) return;
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
    // formatting.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n >= 0) {
        std::string text(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
        write(text);
    }
    va_end(args);
}

}  // namespace tq::app

#include "app/log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <string>

#include "app/utf8.h"

namespace tq::app {

namespace {
constexpr char kCutMark[] = " [\xE2\x80\xA6]";  // " […]"
}

Log::~Log() {
    if (fd >= 0) ::close(fd);
}

bool Log::open(const std::string& path) {
    if (fd >= 0) return true;
    gchar* dir = g_path_get_dirname(path.c_str());
    g_mkdir_with_parents(dir, 0755);
    g_free(dir);
    // Owner only, like the sessions store: the log names rooms, guests and folders.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fchmod(fd, 0600);  // a log left by an older run keeps its lines, not its mode
    writef("== TQ Call %s ==", kVersion);
    return true;
}

void Log::write(std::string_view message) {
    if (fd < 0) return;
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

    // One entry stays readable whatever the page sends: cut between characters, with a mark.
    const bool cut = message.size() > kMaxEntryBytes;
    if (cut) message = utf8Prefix(message, kMaxEntryBytes - sizeof kCutMark + 1);
    std::string line(stamp, n);
    line.reserve(n + message.size() + sizeof kCutMark);
    for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    if (cut) line += kCutMark;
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

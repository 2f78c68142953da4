#include "app/recording_receiver.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base64.h"
#include "app/file_claims.h"
#include "app/log.h"
#include "app/platform.h"
#include "app/safe_name.h"
#include "app/sessions.h"

namespace tq::app {
namespace {

constexpr unsigned kAckDelayMs = 20;

std::string textOr(const Message& m, const char* key, const char* fallback) {
    const std::string_view text = m.text(key);
    return text.empty() ? std::string(fallback) : std::string(text);
}

int32_t positiveOr(const Message& m, const char* key, int32_t fallback) {
    const int32_t v = m.int32(key);
    return v > 0 ? v : fallback;
}

Json valueOrZero(const Message& m, const char* key) {
    Json v = m.value(key);
    return v.is_null() ? Json(0) : v;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string badgeText(bool recording, uint64_t total, uint64_t acked) {
    if (recording) return "REC";
    if (acked >= total) return {};
    const double percent = static_cast<double>(acked) * 100.0 / static_cast<double>(total);
    return std::to_string(static_cast<int>(percent)) + "%";
}

RecordingReceiver::RecordingReceiver(Page& page, Ui& ui, Log& log, Sessions& sessions)
    : page(page), ui(ui), log(log), sessions(sessions), remux(log) {}

RecordingReceiver::~RecordingReceiver() {
    MainLoop::cancel(ackTimer);
    closeAll();
}

void RecordingReceiver::closeAll() {
    for (auto& [key, file] : files)
        if (file.fd >= 0) ::close(file.fd);
    files.clear();
}

void RecordingReceiver::writeFailed(const TQFile& file, int error) {
    log.writef("error al escribir %s: %s", file.path.c_str(), std::strerror(error));
}

TQFile* RecordingReceiver::openFile(const Message& chunk, const std::string& fileKey, const std::string& take) {
    const std::string kind = textOr(chunk, "kind", "video");
    const std::string ext = safeExtension(textOr(chunk, "ext", "bin"));
    const std::string folder = sessions.sessionFolder();
    std::string name = safeName(textOr(chunk, "name", "Invitado")) + " - " + safeName(take);
    if (kind == "meta") name += " - info";
    name += "." + ext;

    TQFile file;
    file.path = folder + "/" + claimFileName(folder, name, fileKey);
    file.wav = kind == "wav";
    file.fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        log.writef("no se pudo crear %s", file.path.c_str());
        return nullptr;
    }
    struct stat st {};
    const uint64_t size = fstat(file.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (file.wav) {
        file.sr = positiveOr(chunk, "sr", 48000);
        file.ch = positiveOr(chunk, "ch", 2);
        file.bits = positiveOr(chunk, "bits", 24);
        file.dataEnd = size > kWavHeaderBytes ? size - kWavHeaderBytes : 0;
        if (!writeWavHeader(file)) {
            writeFailed(file, errno);
            ::close(file.fd);
            return nullptr;
        }
    } else {
        file.dataEnd = size;
    }
    log.writef("grabando en %s", file.path.c_str());
    return &files.emplace(fileKey, std::move(file)).first->second;
}

void RecordingReceiver::onChunk(const Message& chunk) {
    const std::string take = textOr(chunk, "take", "Toma");
    const std::string gid = textOr(chunk, "gid", "g");
    const std::string fileKey = gid + "|" + take + "|" + textOr(chunk, "kind", "video");

    auto found = files.find(fileKey);
    TQFile* file = found != files.end() ? &found->second : openFile(chunk, fileKey, take);
    if (!file) return;

    const std::string_view b64 = chunk.text("b64");
    if (!base64::decode(b64, bytes)) {
        // Acknowledging would make the guest drop a piece that was never stored.
        log.writef("error al escribir %s: %s", file->path.c_str(), "los datos no son base64 válido");
        return;
    }
    const uint64_t off = chunk.uint64("off");
    const uint64_t length = bytes.size();
    const uint64_t base = file->wav ? kWavHeaderBytes : 0;
    if (off > static_cast<uint64_t>(INT64_MAX) - base - length) {
        writeFailed(*file, EFBIG);
        return;
    }
    if (length > 0) {
        const ssize_t n = pwrite(file->fd, bytes.data(), length, static_cast<off_t>(off + base));
        if (n < 0 || static_cast<uint64_t>(n) != length) {
            writeFailed(*file, n < 0 ? errno : ENOSPC);
            return;
        }
    }
    const uint64_t previousEnd = file->dataEnd;
    if (off + length > file->dataEnd) file->dataEnd = off + length;
    if (file->wav && !writeWavHeader(*file)) {
        file->dataEnd = previousEnd;
        writeFailed(*file, errno);
        return;
    }
    if (chunk.flag("last")) {
        if (fsync(file->fd) != 0) {
            writeFailed(*file, errno);
            return;
        }
        log.writef("terminado %s (%.1f MB)", baseName(file->path).c_str(), static_cast<double>(file->dataEnd) / 1e6);
        if (file->path.size() > 4 && file->path.compare(file->path.size() - 4, 4, ".mp4") == 0)
            remux.start(file->path);
    }

    acks.push_back(Json{{"gid", gid},
                        {"take", take},
                        {"prio", valueOrZero(chunk, "prio")},
                        {"seq", valueOrZero(chunk, "seq")},
                        {"pi", valueOrZero(chunk, "pi")}});
    if (ackTimer == 0)
        ackTimer = MainLoop::later(kAckDelayMs, [this] {
            ackTimer = 0;
            flushAcks();
        });
}

void RecordingReceiver::flushAcks() {
    if (ackTimer != 0) {
        MainLoop::cancel(ackTimer);
        ackTimer = 0;
    }
    if (acks.empty()) return;
    const std::string list = acks.dump(-1, ' ', false, Json::error_handler_t::replace);
    acks = Json::array();
    page.evaluate("window.tqAck&&tqAck(" + list + ")");
}

void RecordingReceiver::updateBadge(bool recording, uint64_t total, uint64_t acked) {
    ui.setBadge(badgeText(recording, total, acked));
}

}  // namespace tq::app

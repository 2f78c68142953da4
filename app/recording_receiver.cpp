#include "app/recording_receiver.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "app/base64.h"
#include "app/file_claims.h"
#include "app/log.h"
#include "app/platform.h"
#include "app/safe_name.h"
#include "app/utf8.h"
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

// A piece's offset: 0 when missing; false unless it is a whole number that fits in 64 bits.
bool readOffset(const Message& m, uint64_t& off) {
    off = 0;
    if (m.kind("off") == Message::Kind::missing) return true;
    if (m.kind("off") != Message::Kind::number) return false;
    const Json v = m.value("off");
    if (v.is_number_unsigned()) {
        off = v.get<uint64_t>();
        return true;
    }
    if (v.is_number_integer()) {
        if (v.get<int64_t>() < 0) return false;
        off = static_cast<uint64_t>(v.get<int64_t>());
        return true;
    }
    const double d = v.get<double>();
    if (!(d >= 0.0) || d != std::trunc(d) || d >= 18446744073709551616.0) return false;
    off = static_cast<uint64_t>(d);
    return true;
}

bool isMp4(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".mp4") == 0; }

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes all of `bytes` at `at`; a short write is continued, so a piece that
// does not fit fails with the system's reason (ENOSPC, EFBIG). False with errno set.
bool writeAt(int fd, const uint8_t* bytes, uint64_t length, uint64_t at) {
    while (length > 0) {
        const ssize_t n = pwrite(fd, bytes, length, static_cast<off_t>(at));
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        at += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// Opens a recording file for reading and writing without truncating it,
// creating it when missing (and its folder, when that went away under a
// running upload, as for a new file); `created` tells whether it is new.
int openRecording(const std::string& path, bool& created) {
    created = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        g_mkdir_with_parents(folderOf(path).c_str(), 0755);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    return fd;
}

// A new file's name is on disk only once its folder is synced: done before
// its first piece can be acknowledged.
bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// False when the file behind `fd` has no name left (its folder was removed):
// what is written there can never be read again.
bool stillNamed(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_nlink > 0) return true;
    errno = ENOENT;
    return false;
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
    for (auto& [key, file] : files) closeDescriptor(file);
    files.clear();
}

void RecordingReceiver::closeDescriptor(TQFile& file) {
    if (file.fd < 0) return;
    ::close(file.fd);
    file.fd = -1;
    --openDescriptors;
}

bool RecordingReceiver::reopen(TQFile& file) {
    file.lastUse = ++useClock;
    if (file.fd >= 0) return true;
    if (openDescriptors >= kMaxOpenFiles) {
        TQFile* oldest = nullptr;
        for (auto& [key, f] : files)
            if (f.fd >= 0 && (oldest == nullptr || f.lastUse < oldest->lastUse)) oldest = &f;
        if (oldest != nullptr) closeDescriptor(*oldest);
    }
    bool created = false;
    file.fd = openRecording(file.path, created);
    if (file.fd < 0) {
        log.writef("no se pudo crear %s", file.path.c_str());
        return false;
    }
    ++openDescriptors;
    if (created && !syncFolder(folderOf(file.path))) {
        writeFailed(file, errno);
        closeDescriptor(file);
        return false;
    }
    return true;
}

void RecordingReceiver::writeFailed(const TQFile& file, int error) {
    log.writef("error al escribir %s: %s", file.path.c_str(), std::strerror(error));
}

void RecordingReceiver::refuse(const std::string& fileKey, const std::string& why) {
    log.writef("pieza rechazada (%s): %s", fileKey.c_str(), why.c_str());
}

TQFile* RecordingReceiver::openFile(const Message& chunk, const std::string& fileKey, const std::string& take) {
    const std::string kind = textOr(chunk, "kind", "video");
    const std::string folder = sessions.sessionFolder();
    const std::string name =
        recordingFileName(textOr(chunk, "name", "Invitado"), take, kind == "meta", textOr(chunk, "ext", "bin"));

    TQFile file;
    file.path = folder + "/" + claimFileName(folder, name, fileKey);
    file.wav = kind == "wav";
    if (!reopen(file)) return nullptr;
    struct stat st {};
    const uint64_t size = fstat(file.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (file.wav) {
        file.sr = positiveOr(chunk, "sr", 48000);
        file.ch = positiveOr(chunk, "ch", 2);
        file.bits = positiveOr(chunk, "bits", 24);
        file.dataEnd = size > kWavHeaderBytes ? size - kWavHeaderBytes : 0;
        if (!writeWavHeader(file)) {
            writeFailed(file, errno);
            closeDescriptor(file);
            return nullptr;
        }
    } else {
        file.dataEnd = size;
    }
    log.writef("grabando en %s", file.path.c_str());
    return &files.emplace(fileKey, std::move(file)).first->second;
}

void RecordingReceiver::rewrap(const std::string& fileKey, const TQFile& file) {
    const auto slash = file.path.rfind('/');
    const std::string folder = file.path.substr(0, slash);
    const std::string name = file.path.substr(slash + 1);
    const std::string movie = folder + "/" + claimMovieName(folder, name.substr(0, name.size() - 4) + ".mov", fileKey);
    for (const auto& [key, other] : files)
        if (other.path == movie) {
            // Only a claims file lost under a running upload gets here: never take its file.
            log.writef("no se pudo reempaquetar (%s es de otra subida): se queda el .mp4", baseName(movie).c_str());
            return;
        }
    remux.start(file.path, movie);
}

void RecordingReceiver::onChunk(const Message& chunk) {
    const std::string take = textOr(chunk, "take", "Toma");
    const std::string gid = textOr(chunk, "gid", "g");
    const std::string fileKey = gid + "|" + take + "|" + textOr(chunk, "kind", "video");

    // Fields of the wrong kind are refused before anything is opened: read as
    // 0 or as nothing they would overwrite the start of the file or be
    // acknowledged unwritten.
    uint64_t off = 0;
    if (!readOffset(chunk, off)) {
        refuse(fileKey, "\"off\" no es un número entero no negativo: " +
                            std::string(utf8Prefix(chunk.printed("off"), 64)));
        return;
    }
    const Message::Kind payload = chunk.kind("b64");
    if (payload != Message::Kind::missing && payload != Message::Kind::text) {
        refuse(fileKey, "\"b64\" no es texto");
        return;
    }
    if (!base64::decode(chunk.text("b64"), bytes)) {
        refuse(fileKey, "los datos no son base64 válido");
        return;
    }

    auto found = files.find(fileKey);
    TQFile* file = found != files.end() ? &found->second : openFile(chunk, fileKey, take);
    if (!file || !reopen(*file)) return;

    const uint64_t length = bytes.size();
    const uint64_t base = file->wav ? kWavHeaderBytes : 0;
    if (off > static_cast<uint64_t>(INT64_MAX) - base - length) {
        writeFailed(*file, EFBIG);
        return;
    }
    if (length > 0 && !writeAt(file->fd, bytes.data(), length, off + base)) {
        writeFailed(*file, errno);
        return;
    }
    const uint64_t previousEnd = file->dataEnd;
    if (off + length > file->dataEnd) file->dataEnd = off + length;
    if (file->wav && !writeWavHeader(*file)) {
        file->dataEnd = previousEnd;
        writeFailed(*file, errno);
        return;
    }
    if (!stillNamed(file->fd)) {
        // Removed with its folder: the next piece starts the file again at its path.
        file->dataEnd = previousEnd;
        writeFailed(*file, errno);
        closeDescriptor(*file);
        return;
    }
    if (chunk.flag("last")) {
        if (fsync(file->fd) != 0) {
            writeFailed(*file, errno);
            return;
        }
        log.writef("terminado %s (%.1f MB)", baseName(file->path).c_str(), static_cast<double>(file->dataEnd) / 1e6);
        if (isMp4(file->path)) rewrap(fileKey, *file);
        closeDescriptor(*file);  // a later piece reopens it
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

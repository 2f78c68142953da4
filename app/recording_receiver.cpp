#include "app/recording_receiver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "app/base64.h"
#include "app/log.h"
#include "app/platform.h"
#include "app/safe_name.h"
#include "app/utf8.h"
#include "app/sessions.h"

namespace tq::app {
namespace {

std::string textOr(std::string_view text, const char* fallback) {
    return text.empty() ? std::string(fallback) : std::string(text);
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

void RecordingReceiver::Batch::clear() {
    fds.clear();
    paths.clear();
    acks.clear();
    finished.clear();
    bytes = 0;
}

RecordingReceiver::RecordingReceiver(Page& page, Ui& ui, Log& log, Sessions& sessions, SyncWorker::SyncFile sync)
    : page(page), ui(ui), log(log), sessions(sessions), remux(log), worker(std::move(sync)) {
    sources[kPage] = [this](const Json& acks) {
        this->page.evaluate("window.tqAck&&tqAck(" + acks.dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    };
}

RecordingReceiver::~RecordingReceiver() {
    MainLoop::cancel(batchTimer);
    closeAll();
    for (const int fd : filling.fds) ::close(fd);
}

RecordingIntake::SourceId RecordingReceiver::addSource(Delivery deliver) {
    const SourceId id = nextSource++;
    sources[id] = std::move(deliver);
    return id;
}

void RecordingReceiver::removeSource(SourceId source) {
    if (source != kPage) sources.erase(source);
}

void RecordingReceiver::sessionChanging() {
    ++sessionCount;
    changing = true;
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
    file.batch = 0;  // reopened, it may be another file at the same path: synced on its own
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
        writeFailed(file.path, errno);
        closeDescriptor(file);
        return false;
    }
    return true;
}

bool RecordingReceiver::slotFor(TQFile& file, size_t& slot) {
    if (file.batch == filling.id) {
        slot = file.slot;
        return true;
    }
    const int fd = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        writeFailed(file.path, errno);
        return false;
    }
    file.batch = filling.id;
    file.slot = slot = filling.fds.size();
    filling.fds.push_back(fd);
    filling.paths.push_back(file.path);
    return true;
}

void RecordingReceiver::writeFailed(const std::string& path, int error) {
    log.writef("error al escribir %s: %s", path.c_str(), std::strerror(error));
}

void RecordingReceiver::refuse(const std::string& fileKey, const std::string& why) {
    log.writef("pieza rechazada (%s): %s", fileKey.c_str(), why.c_str());
}

TQFile* RecordingReceiver::openFile(const RecordingPiece& piece, const std::string& fileKey) {
    const std::string kind = textOr(piece.kind, "video");
    const std::string folder = sessions.sessionFolder();
    const std::string name = recordingFileName(textOr(piece.name, "Invitado"), textOr(piece.take, "Toma"),
                                               kind == "meta", textOr(piece.ext, "bin"));

    TQFile file;
    file.path = folder + "/" + claims.fileName(folder, name, fileKey);
    file.wav = kind == "wav";
    if (!reopen(file)) return nullptr;
    struct stat st {};
    const uint64_t size = fstat(file.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (file.wav) {
        file.sr = piece.sr > 0 ? piece.sr : 48000;
        file.ch = piece.ch > 0 ? piece.ch : 2;
        file.bits = piece.bits > 0 ? piece.bits : 24;
        file.dataEnd = size > kWavHeaderBytes ? size - kWavHeaderBytes : 0;
        if (!writeWavHeader(file)) {
            writeFailed(file.path, errno);
            closeDescriptor(file);
            return nullptr;
        }
    } else {
        file.dataEnd = size;
    }
    log.writef("grabando en %s", file.path.c_str());
    return &files.emplace(fileKey, std::move(file)).first->second;
}

std::string RecordingReceiver::movieFor(const std::string& fileKey, const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    return folder + "/" + claims.movieName(folder, moviePathFor(name), fileKey);
}

void RecordingReceiver::rewrap(const std::string& path, const std::string& movie) {
    for (const auto& [key, other] : files)
        if (other.path == movie) {
            // Only a claims file lost under a running upload gets here: never take its file.
            log.writef("no se pudo reempaquetar (%s es de otra subida): se queda el %s", baseName(movie).c_str(),
                       path.substr(path.rfind('.')).c_str());
            return;
        }
    remux.start(path, movie);
}

void RecordingReceiver::onChunk(const Message& chunk) {
    const std::string fileKey = textOr(chunk.text("gid"), "g") + "|" + textOr(chunk.text("take"), "Toma") + "|" +
                                textOr(chunk.text("kind"), "video");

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

    RecordingPiece piece;
    piece.gid = chunk.text("gid");
    piece.take = chunk.text("take");
    piece.kind = chunk.text("kind");
    piece.ext = chunk.text("ext");
    piece.name = chunk.text("name");
    piece.sr = chunk.int32("sr");
    piece.ch = chunk.int32("ch");
    piece.bits = chunk.int32("bits");
    piece.off = off;
    piece.last = chunk.flag("last");
    piece.prio = valueOrZero(chunk, "prio");
    piece.seq = valueOrZero(chunk, "seq");
    piece.pi = valueOrZero(chunk, "pi");
    piece.bytes = bytes.data();
    piece.size = bytes.size();
    take(kPage, piece);
}

bool RecordingReceiver::take(SourceId source, const RecordingPiece& piece) {
    if (sources.count(source) == 0) return false;
    if (changing) {
        // The old page may still post: its piece would land in the new session's files.
        log.write("pieza aplazada: la sesión está cambiando");
        return false;
    }
    const std::string take = textOr(piece.take, "Toma");
    const std::string gid = textOr(piece.gid, "g");
    const std::string fileKey = gid + "|" + take + "|" + textOr(piece.kind, "video");

    auto found = files.find(fileKey);
    TQFile* file = found != files.end() ? &found->second : openFile(piece, fileKey);
    if (!file || !reopen(*file)) return false;

    const uint64_t length = piece.size, off = piece.off;
    const uint64_t base = file->wav ? kWavHeaderBytes : 0;
    if (off > static_cast<uint64_t>(INT64_MAX) - base - length) {
        writeFailed(file->path, EFBIG);
        return false;
    }
    size_t slot = 0;
    if (!slotFor(*file, slot)) return false;
    if (length > 0 && !writeAt(file->fd, piece.bytes, length, off + base)) {
        writeFailed(file->path, errno);
        return false;
    }
    const uint64_t previousEnd = file->dataEnd;
    if (off + length > file->dataEnd) file->dataEnd = off + length;
    if (file->wav && !writeWavHeader(*file)) {
        file->dataEnd = previousEnd;
        writeFailed(file->path, errno);
        return false;
    }
    if (!stillNamed(file->fd)) {
        // Removed with its folder: the next piece starts the file again at its path.
        file->dataEnd = previousEnd;
        writeFailed(file->path, errno);
        closeDescriptor(*file);
        return false;
    }
    if (piece.last) {
        // The movie's name is claimed now, in the order the uploads come; it is made once synced.
        filling.finished.push_back(
            {slot, file->path, rewrapped(file->path) ? movieFor(fileKey, file->path) : std::string(), file->dataEnd});
        closeDescriptor(*file);  // the batch syncs its own duplicate; a later piece reopens it
    }

    filling.acks.push_back(
        {source, sessionCount, slot, Json{{"gid", gid}, {"take", take}, {"prio", piece.prio}, {"seq", piece.seq}, {"pi", piece.pi}}});
    filling.bytes += length;
    if (filling.bytes >= kBatchBytes || filling.fds.size() >= kBatchFiles) {
        commit();
    } else if (batchTimer == 0) {
        batchTimer = MainLoop::later(kBatchMs, [this] {
            batchTimer = 0;
            if (worker.busy())
                batchDue = true;  // committed as soon as the sync in flight returns
            else
                commit();
        });
    }
    return true;
}

void RecordingReceiver::commit() {
    MainLoop::cancel(batchTimer);
    batchTimer = 0;
    batchDue = false;
    if (filling.fds.empty()) return;
    // One batch in flight: while pieces come faster than the disk takes them,
    // the main thread waits here, and the batches stay small.
    worker.wait();
    const uint64_t next = filling.id + 1;
    syncing = std::move(filling);
    filling = Batch();
    filling.id = next;
    worker.start(std::move(syncing.fds), [this](const std::vector<int>& errors) {
        committed(syncing, errors);
        if (batchDue) commit();
    });
}

void RecordingReceiver::committed(Batch& batch, const std::vector<int>& errors) {
    auto synced = [&](size_t slot) { return slot < errors.size() && errors[slot] == 0; };
    for (size_t slot = 0; slot < batch.paths.size(); ++slot)
        if (!synced(slot)) writeFailed(batch.paths[slot], slot < errors.size() ? errors[slot] : EIO);
    for (const Finished& f : batch.finished) {
        if (!synced(f.slot)) continue;
        log.writef("terminado %s (%.1f MB)", baseName(f.path).c_str(), static_cast<double>(f.dataEnd) / 1e6);
        if (!f.movie.empty()) rewrap(f.path, f.movie);
    }
    std::vector<std::pair<SourceId, Json>> batches;
    for (Ack& a : batch.acks) {
        if (!synced(a.slot) || a.session != sessionCount) continue;
        auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == a.source; });
        if (it == batches.end()) it = batches.insert(batches.end(), {a.source, Json::array()});
        it->second.push_back(std::move(a.ack));
    }
    batch.clear();
    for (const auto& [source, acks] : batches) {
        const auto found = sources.find(source);  // a delivery may remove a source
        if (found != sources.end()) found->second(acks);
    }
}

void RecordingReceiver::flushAcks() {
    worker.wait();
    commit();
    worker.wait();
}

void RecordingReceiver::updateBadge(bool recording, uint64_t total, uint64_t acked) {
    ui.setBadge(badgeText(recording, total, acked));
}

}  // namespace tq::app

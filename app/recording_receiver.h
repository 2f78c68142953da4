// The guest recording receiver: writes each "chunk" piece at its offset into
// its file in the current recording folder, keeps WAV headers valid after
// every piece, acknowledges written pieces to the page in batches through
// tqAck, flushes finished files to stable storage, hands finished MP4s to the
// remux, and shows the upload state on the application badge.
//
// Main thread only: the dispatcher calls onChunk ("chunk"), updateBadge
// ("rec", "upload", reaching the home screen), closeAll (opening a session)
// and finishExports (end of the run). An upload's file is known until
// closeAll, but its descriptor is open only while pieces arrive: it is closed
// after the last piece and when more than kMaxOpenFiles are open (the least
// recently used first), and reopened on the next piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/message.h"
#include "app/remux.h"
#include "app/tq_file.h"

namespace tq::app {

class Log;
class Page;
class Sessions;
class Ui;

// The badge text: "REC" while recording, else "<percent>%" of the upload
// (truncated) while acked < total, else empty (no badge).
std::string badgeText(bool recording, uint64_t total, uint64_t acked);

class RecordingReceiver {
public:
    RecordingReceiver(Page& page, Ui& ui, Log& log, Sessions& sessions);
    // Cancels a pending flush and closes the files.
    ~RecordingReceiver();
    RecordingReceiver(const RecordingReceiver&) = delete;
    RecordingReceiver& operator=(const RecordingReceiver&) = delete;

    // "chunk". A piece is acknowledged only once its bytes are written into a
    // file that still has its name (and, for the last piece, flushed to
    // stable storage); a file that cannot be created, a write that fails
    // (a full disk, the file size limit), a file removed with its folder, or
    // a payload that is not base64 is logged and left unacknowledged, so the
    // page sends it again later. A file's folder is synced when the file is
    // created, so its name survives a power cut once a piece of it is
    // acknowledged; a removed folder is made again by the next piece.
    // A piece whose "off" is present but not a whole number from 0 to 2^64-1,
    // or whose "b64" is present but not text, is refused before anything is
    // opened: one log line "pieza rechazada (<key>): <why>", no acknowledgement.
    // A finished MP4 is rewrapped into a movie whose name is claimed for it in
    // the folder, so it never takes another upload's file.
    // The first unacknowledged piece schedules one tqAck 20 ms later for all
    // pieces handled until then.
    void onChunk(const Message& chunk);
    // Sends the pending acknowledgements now (the scheduled flush calls it).
    void flushAcks();

    void updateBadge(bool recording, uint64_t total, uint64_t acked);

    // Opening a session: every open file is closed and forgotten.
    void closeAll();
    // Blocks until the rewraps end and logs their outcomes (tests).
    void waitForExports() { remux.waitAll(); }
    // End of the run: rewraps get `grace` to end, then are stopped (Remux::finish).
    void finishExports(std::chrono::milliseconds grace) { remux.finish(grace); }

    static constexpr size_t kMaxOpenFiles = 64;

    const std::map<std::string, TQFile>& openFiles() const { return files; }
    size_t pendingAcks() const { return acks.size(); }

private:
    TQFile* openFile(const Message& chunk, const std::string& fileKey, const std::string& take);
    // Opens the descriptor of a known file when it is closed; false (logged) when it cannot.
    bool reopen(TQFile& file);
    void closeDescriptor(TQFile& file);
    void rewrap(const std::string& fileKey, const TQFile& file);
    void refuse(const std::string& fileKey, const std::string& why);
    void writeFailed(const TQFile& file, int error);  // logs "error al escribir <path>: <error>"

    Page& page;
    Ui& ui;
    Log& log;
    Sessions& sessions;
    Remux remux;
    std::map<std::string, TQFile> files;  // by "gid|take|kind"
    Json acks = Json::array();            // pendingAcks
    MainLoop::Id ackTimer = 0;            // non-zero while a flush is scheduled (ackScheduled)
    std::vector<uint8_t> bytes;           // decoded payload, reused
    size_t openDescriptors = 0;
    uint64_t useClock = 0;                // orders the files by last use
};

}  // namespace tq::app

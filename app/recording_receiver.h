// The guest recording receiver: writes each piece at its offset into its file
// in the current recording folder, keeps WAV headers valid after every piece,
// acknowledges pieces in batches once their files are synced (a group commit:
// one fdatasync per file per batch, on a thread of its own), hands finished
// MP4s and WebMs to the remux, and shows the upload state on the application badge.
// Pieces come from the page's "chunk" messages (onChunk, acknowledged through
// tqAck) and from other sources (recording_intake.h, the call engine).
//
// Main thread only: the dispatcher calls onChunk ("chunk"), updateBadge
// ("rec", "upload", reaching the home screen), sessionChanging ("open",
// "home"), pageAnnounced ("ready", "getSessions") and flushAcks (end of the
// run). The file table belongs to the session it was made in and is dropped
// when the session changes; an upload's file is known until then, but its
// descriptor is open only while pieces arrive: it is closed after the last
// piece and when more than kMaxOpenFiles are open (the least recently used
// first), and reopened on the next piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/file_claims.h"
#include "app/main_loop.h"
#include "app/message.h"
#include "app/recording_intake.h"
#include "app/remux.h"
#include "app/sync_worker.h"
#include "app/tq_file.h"

namespace tq::app {

class Log;
class Page;
class Sessions;
class Ui;

// The badge text: "REC" while recording, else "<percent>%" of the upload
// (truncated) while acked < total, else empty (no badge).
std::string badgeText(bool recording, uint64_t total, uint64_t acked);

class RecordingReceiver final : public RecordingIntake {
public:
    // `sync` syncs one file's data on the worker's thread (fdatasync; tests
    // and the benchmark put their own).
    RecordingReceiver(Page& page, Ui& ui, Log& log, Sessions& sessions,
                      SyncWorker::SyncFile sync = SyncWorker::dataSync);
    // Waits for the sync in flight (acknowledging nothing more) and closes the files.
    ~RecordingReceiver() override;
    RecordingReceiver(const RecordingReceiver&) = delete;
    RecordingReceiver& operator=(const RecordingReceiver&) = delete;

    // "chunk": its fields read as a RecordingPiece of the page's source, whose
    // acknowledgements go to window.tqAck. Before anything is opened, a piece
    // whose "off" is present but not a whole number from 0 to 2^64-1, or whose
    // "b64" is present but not text or not base64, is refused with one log
    // line "pieza rechazada (<key>): <why>".
    void onChunk(const Message& chunk);

    // RecordingIntake (its header says what a source can count on). A file's
    // folder is synced when the file is created, so its name is on disk before
    // a piece of it is acknowledged; a file removed with its folder takes no
    // more pieces (the next one makes it again). A finished MP4 (or WebM) is rewrapped
    // into a movie whose name is claimed for it, so it never takes another
    // upload's file.
    SourceId addSource(Delivery deliver) override;
    void removeSource(SourceId source) override;
    bool take(SourceId source, const RecordingPiece& piece) override;

    // "open" or "home" (past its guard): pieces are refused until the new
    // page announces itself; the file table is dropped, and acknowledgements
    // not yet delivered never will be.
    void sessionChanging();
    // "ready" or "getSessions": pieces are taken again.
    void pageAnnounced() { changing = false; }

    // Syncs everything written, blocking, and delivers its acknowledgements
    // now (end of the run; tests).
    void flushAcks();

    void updateBadge(bool recording, uint64_t total, uint64_t acked);

    // Every open file is closed and forgotten.
    void closeAll();
    // Blocks until the rewraps end and logs their outcomes (tests).
    void waitForExports() { remux.waitAll(); }
    // End of the run: rewraps get `grace` to end, then are stopped (Remux::finish).
    void finishExports(std::chrono::milliseconds grace) { remux.finish(grace); }

    static constexpr size_t kMaxOpenFiles = 64;
    // A batch closes 20 ms after its first piece, or once it holds this many
    // bytes or files, whichever comes first: then the next sync never has
    // more to write than the disk takes in a few milliseconds.
    static constexpr unsigned kBatchMs = 20;
    static constexpr uint64_t kBatchBytes = 512 << 10;
    static constexpr size_t kBatchFiles = 32;

    const std::map<std::string, TQFile>& openFiles() const { return files; }
    // Pieces taken whose acknowledgement is not delivered yet.
    size_t pendingAcks() const { return filling.acks.size() + syncing.acks.size(); }

    static constexpr SourceId kPage = 0;

private:
    struct Ack {
        SourceId source;
        uint64_t session;  // `sessionCount` when the piece was taken
        size_t slot;       // its file in the batch
        Json ack;
    };
    struct Finished {
        size_t slot;
        std::string path, movie;  // movie: the name claimed for the rewrap of an MP4 or WebM
        uint64_t dataEnd;
    };
    // Pieces written and not yet acknowledged, with their files' descriptors
    // (duplicates the batch owns) to sync.
    struct Batch {
        uint64_t id = 1;
        std::vector<int> fds;
        std::vector<std::string> paths;  // by slot, for the log
        std::vector<Ack> acks;
        std::vector<Finished> finished;
        uint64_t bytes = 0;
        void clear();
    };

    TQFile* openFile(const RecordingPiece& piece, const std::string& fileKey);
    // Opens the descriptor of a known file when it is closed; false (logged) when it cannot.
    bool reopen(TQFile& file);
    void closeDescriptor(TQFile& file);
    // The slot of `file` in the filling batch, added when new; false (logged) when it cannot be.
    bool slotFor(TQFile& file, size_t& slot);
    // The movie path claimed for the MP4 or WebM of upload `fileKey` at `path`.
    std::string movieFor(const std::string& fileKey, const std::string& path);
    void rewrap(const std::string& path, const std::string& movie);
    void refuse(const std::string& fileKey, const std::string& why);
    void writeFailed(const std::string& path, int error);  // logs "error al escribir <path>: <error>"
    // Hands the filling batch to the worker (waiting for the one in flight).
    void commit();
    void committed(Batch& batch, const std::vector<int>& errors);

    Page& page;
    Ui& ui;
    Log& log;
    Sessions& sessions;
    Remux remux;
    FileClaims claims;
    std::map<std::string, TQFile> files;  // by "gid|take|kind", of the current session
    std::map<SourceId, Delivery> sources;
    SourceId nextSource = kPage + 1;
    uint64_t sessionCount = 0;  // grows at every session change
    bool changing = false;      // from a session change until the page announces itself
    Batch filling, syncing;
    MainLoop::Id batchTimer = 0;  // non-zero while the filling batch waits for its time
    bool batchDue = false;        // its time came while a sync was in flight
    std::vector<uint8_t> bytes;   // a chunk's decoded payload, reused
    size_t openDescriptors = 0;
    uint64_t useClock = 0;        // orders the files by last use
    SyncWorker worker;            // last: its thread ends before the rest goes
};

}  // namespace tq::app

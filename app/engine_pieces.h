// The call's recording pieces into the recording receiver: one intake source
// per guest (slot and gid), whose acknowledgements go back over that guest's
// channel through the engine's callback. The sources live until clear() (the
// call ends); the receiver itself drops acknowledgements across a session
// change. Main thread only.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "app/recording_intake.h"
#include "engine/piece_sink.h"

namespace tq::app {

class EnginePieces final : public engine::PieceSink {
public:
    explicit EnginePieces(RecordingIntake& intake) : intake(intake) {}
    ~EnginePieces() override { clear(); }
    EnginePieces(const EnginePieces&) = delete;
    EnginePieces& operator=(const EnginePieces&) = delete;

    void onPiece(int slot, const engine::Piece& piece, const engine::AckFn& ack) override;
    // Removes every source: acknowledgements not delivered yet never will be.
    void clear();

    size_t sources() const { return bySender.size(); }

private:
    RecordingIntake& intake;
    std::map<std::pair<int, std::string>, RecordingIntake::SourceId> bySender;
};

}  // namespace tq::app

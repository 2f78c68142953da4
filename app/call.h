// The call TQ Call holds for an open session whose studio page is a web
// service's: the guests' voices into their rings and their recordings into
// the receiver, without the page. An interface so that the core, and its
// tests, stand without GStreamer; tq-call makes the real one (engine_call.h).
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/message.h"
#include "call/shared.h"
#include "engine/picture.h"
#include "engine/piece_sink.h"

namespace tq::app {

struct CallSetup {
    std::array<call::Shared*, 5> guests{};  // 1..4; null: that guest's voice is dropped
    const call::Shared* studio = nullptr;   // the mix the guests hear
    engine::PieceSink* pieces = nullptr;    // outlives the call
    std::function<void(const std::string& line)> log;
    // A guest's upload state as its page reports it.
    std::function<void(int slot, uint64_t total, uint64_t acked)> progress;
    // Each guest's newest camera picture, decoded once; null when it has none.
    engine::PictureFn pictures;
};

class Call {
public:
    // Ends the call: guests' peers close, their rings fall silent.
    virtual ~Call() = default;
    // Connects to the service of `studioAddress` for `room` with `key`; false
    // (logged) when it cannot.
    virtual bool start(const std::string& studioAddress, const std::string& room, const std::string& key) = 0;
    // A take starts or ends on every guest.
    virtual void record(bool on, const std::string& take) = 0;
    // The guests present: [{"g","name","state","level"}], state "waiting",
    // "connecting" or "connected", level the voice's recent peak (0..1).
    virtual Json guests() const = 0;
};

using CallMaker = std::function<std::unique_ptr<Call>(const CallSetup& setup)>;

}  // namespace tq::app

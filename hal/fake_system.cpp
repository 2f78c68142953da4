/*
 * Simulates audio devices in memory: a table of devices and a list of registered callbacks, both
 * guarded by one mutex. Table entries are flagged absent rather than erased, so an id or Device
 * pointer stays valid for the life of the object. Audio moves through runOnce, reached either from
 * cycle() on the caller's thread or from the thread that start() creates for a threaded device. It
 * runs callbacks with the mutex held, so a callback that calls back into a locking member here
 * would deadlock.
 */
#include "hal/fake_system.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "call/clock.h"

namespace tq::hal {

namespace {
// Output buffers start as garbage, as a real device's may: the callback must clear them.
constexpr float kGarbage = 7.0f;
// Index into the two-element arrays of usage, data and buffers: 0 is input, 1 is output.
size_t side(Scope scope) { return scope == Scope::input ? 0 : 1; }
}  // namespace

struct FakeSystem::Device {
    DeviceId id = 0;
    Setup setup;
    bool present = true;
    bool stalled = false;
    // Frames run so far, passed to source as the time index; it stands still while the device is
    // stalled or nothing is started.
    uint64_t frame = 0;
    std::function<float(int, uint64_t)> source;
    std::vector<std::vector<float>> lastOutput;
};

struct FakeSystem::Proc {
    DeviceId device = 0;
    IOProc proc = nullptr;
    void* clientData = nullptr;
    // One switch per device buffer, indexed by side(); 0 leaves that buffer out of the lists the
    // callback gets.
    std::vector<uint8_t> usage[2];
    bool started = false;
    std::atomic<bool> run{false};
    std::thread thread;
};

FakeSystem::FakeSystem() = default;

FakeSystem::~FakeSystem() {
    std::unique_lock<std::mutex> hold(mutex);
    // Joins the threads while the records and the mutex they use still exist.
    for (auto& p : procs) stopProc(*p, hold);
}

FakeSystem::Device* FakeSystem::find(DeviceId device) {
    // Also returns devices that were removed, so callers that need a live one check present
    // themselves. Id 0 is rejected before the subtraction.
    return device >= 1 && device <= table.size() ? table[device - 1].get() : nullptr;
}

// At most one entry per uid is present, because add() retires the old one first.
FakeSystem::Device* FakeSystem::present(const std::string& uid) {
    for (auto& d : table)
        if (d->present && d->setup.uid == uid) return d.get();
    return nullptr;
}

FakeSystem::Proc* FakeSystem::findProc(DeviceId device, IOProcId proc) {
    // The handle is only compared, not dereferenced, so a null or unknown one finds nothing. A
    // handle paired with another device's id fails too.
    for (auto& p : procs)
        if (p.get() == proc && p->device == device) return p.get();
    return nullptr;
}

DeviceId FakeSystem::add(const Setup& setup) {
    std::lock_guard<std::mutex> hold(mutex);
    // The old entry keeps its id and is merely absent: adding one uid twice to an empty table
    // gives id 1, then id 2, and id 1 is no longer alive.
    if (Device* old = present(setup.uid)) old->present = false;
    auto d = std::make_unique<Device>();
    d->setup = setup;
    d->id = static_cast<DeviceId>(table.size() + 1);
    table.push_back(std::move(d));
    return table.back()->id;
}

void FakeSystem::remove(const std::string& uid) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Device* d = present(uid)) d->present = false;
}

void FakeSystem::setRate(const std::string& uid, double rate) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Device* d = present(uid)) d->setup.rate = rate;
}

void FakeSystem::rename(const std::string& uid, const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Device* d = present(uid)) d->setup.name = name;
}

void FakeSystem::stall(const std::string& uid, bool stalled) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Device* d = present(uid)) d->stalled = stalled;
}

void FakeSystem::setSource(const std::string& uid, std::function<float(int, uint64_t)> source) {
    std::lock_guard<std::mutex> hold(mutex);
    if (Device* d = present(uid)) d->source = std::move(source);
}

int FakeSystem::started(DeviceId device) {
    std::lock_guard<std::mutex> hold(mutex);
    return static_cast<int>(std::count_if(procs.begin(), procs.end(),
                                          [&](const auto& p) { return p->device == device && p->started; }));
}

std::vector<std::vector<float>> FakeSystem::lastOutput(DeviceId device) {
    std::lock_guard<std::mutex> hold(mutex);
    Device* d = find(device);
    return d != nullptr ? d->lastOutput : std::vector<std::vector<float>>{};
}

bool FakeSystem::cycle(DeviceId device, int frames) {
    std::lock_guard<std::mutex> hold(mutex);
    Device* d = find(device);
    if (d == nullptr || !d->present || d->stalled) return false;
    const bool any = std::any_of(procs.begin(), procs.end(),
                                 [&](const auto& p) { return p->device == device && p->started; });
    if (any) runOnce(*d, frames);
    return any;
}

// Called with the mutex held: one callback of every started proc of the device.
void FakeSystem::runOnce(Device& d, int frames) {
    for (auto& p : procs) {
        if (p->device != d.id || !p->started) continue;
        std::vector<std::vector<float>> data[2];
        std::vector<Buffer> buffers[2];
        const std::vector<uint32_t>* layout[2] = {&d.setup.inputs, &d.setup.outputs};
        for (size_t s = 0; s < 2; ++s) {
            // Logical channel of the buffer's first channel, counted over switched-off buffers
            // too. With inputs {2, 1} and the first buffer off, the remaining buffer still asks
            // source for channel 2.
            int channel = 0;
            for (size_t b = 0; b < layout[s]->size(); ++b) {
                const uint32_t k = (*layout[s])[b];
                const bool on = b < p->usage[s].size() && p->usage[s][b] != 0;
                if (on) {
                    std::vector<float> samples(static_cast<size_t>(frames) * k, s == 0 ? 0.0f : kGarbage);
                    if (s == 0 && d.source)
                        for (int f = 0; f < frames; ++f)
                            for (uint32_t c = 0; c < k; ++c)
                                samples[static_cast<size_t>(f) * k + c] = d.source(channel + static_cast<int>(c), d.frame + f);
                    data[s].push_back(std::move(samples));
                }
                channel += static_cast<int>(k);
            }
            // Size in bytes at 4 per float: 256 frames of 2 channels are 512 samples, so 2048
            // bytes.
            for (auto& v : data[s]) buffers[s].push_back({0, static_cast<uint32_t>(v.size() * 4), v.data()});
            // The lists hold only the buffers that are on, so i advances only for those. With
            // usage {1, 0, 1}, layout entries 0 and 2 give their channel counts to buffers 0 and
            // 1.
            size_t i = 0;
            for (size_t b = 0; b < layout[s]->size(); ++b)
                if (b < p->usage[s].size() && p->usage[s][b] != 0) buffers[s][i++].numberChannels = (*layout[s])[b];
        }
        BufferList lists[2] = {{static_cast<uint32_t>(buffers[0].size()), buffers[0].data()},
                               {static_cast<uint32_t>(buffers[1].size()), buffers[1].data()}};
        const double now = call::monotonicSeconds();
        p->proc(d.id, now, buffers[0].empty() ? nullptr : &lists[0], now, buffers[1].empty() ? nullptr : &lists[1],
                now, p->clientData);
        // With several started callbacks the last one that has outputs wins. Switched-off buffers
        // are absent, so indexes here count enabled buffers only.
        if (!buffers[1].empty()) d.lastOutput = data[1];
    }
    // Advanced once after the loop, so all callbacks of one run read the same input frames.
    d.frame += static_cast<uint64_t>(frames);
}

// Expects hold to be locked and returns with it locked, but may release it in between, so callers
// must not rely on what they read from procs earlier.
void FakeSystem::stopProc(Proc& p, std::unique_lock<std::mutex>& hold) {
    p.started = false;
    p.run.store(false);
    if (p.thread.joinable()) {
        std::thread t = std::move(p.thread);
        // The thread needs the mutex to finish its pass, so joining with it held would deadlock.
        hold.unlock();
        t.join();
        hold.lock();
    }
}

DeviceId FakeSystem::deviceForUid(const std::string& uid) {
    std::lock_guard<std::mutex> hold(mutex);
    // Counts failed lookups as well.
    ++lookupCount;
    const Device* d = present(uid);
    return d != nullptr ? d->id : 0;
}

std::vector<DeviceId> FakeSystem::devices() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<DeviceId> ids;
    for (auto& d : table)
        if (d->present) ids.push_back(d->id);
    return ids;
}

bool FakeSystem::name(DeviceId device, std::string& out) {
    std::lock_guard<std::mutex> hold(mutex);
    const Device* d = find(device);
    if (d == nullptr || !d->present) return false;
    out = d->setup.name;
    return true;
}

bool FakeSystem::uid(DeviceId device, std::string& out) {
    std::lock_guard<std::mutex> hold(mutex);
    const Device* d = find(device);
    if (d == nullptr || !d->present) return false;
    out = d->setup.uid;
    return true;
}

bool FakeSystem::nominalRate(DeviceId device, double& out) {
    std::lock_guard<std::mutex> hold(mutex);
    const Device* d = find(device);
    if (d == nullptr || !d->present) return false;
    out = d->setup.rate;
    return true;
}

bool FakeSystem::streamCount(DeviceId device, Scope scope, int& out) {
    std::lock_guard<std::mutex> hold(mutex);
    const Device* d = find(device);
    if (d == nullptr || !d->present) return false;
    out = static_cast<int>(scope == Scope::input ? d->setup.inputs.size() : d->setup.outputs.size());
    return true;
}

bool FakeSystem::isAlive(DeviceId device) {
    std::lock_guard<std::mutex> hold(mutex);
    const Device* d = find(device);
    return d != nullptr && d->present;
}

bool FakeSystem::setBufferFrameSize(DeviceId, uint32_t frames) {
    // Records the request for tests to inspect, then refuses it; the block size stays as set up.
    requestedBufferFrames = frames;
    return false;
}

bool FakeSystem::createIOProc(DeviceId device, IOProc proc, void* clientData, IOProcId& out) {
    std::lock_guard<std::mutex> hold(mutex);
    out = nullptr;
    const Device* d = find(device);
    if (d == nullptr || !d->present || proc == nullptr) return false;
    auto p = std::make_unique<Proc>();
    p->device = device;
    p->proc = proc;
    p->clientData = clientData;
    // Every buffer starts switched on, and the sizes fixed here bound later setStreamUsage calls.
    p->usage[0].assign(d->setup.inputs.size(), 1);
    p->usage[1].assign(d->setup.outputs.size(), 1);
    // The handle is the record's address, which stays put when procs grows because the vector
    // holds pointers.
    out = p.get();
    procs.push_back(std::move(p));
    ++createdCount;
    return true;
}

bool FakeSystem::getStreamUsage(DeviceId device, IOProcId proc, Scope scope, std::vector<uint8_t>& on) {
    std::lock_guard<std::mutex> hold(mutex);
    const Proc* p = findProc(device, proc);
    if (p == nullptr) return false;
    on = p->usage[side(scope)];
    return true;
}

bool FakeSystem::setStreamUsage(DeviceId device, IOProcId proc, Scope scope, const std::vector<uint8_t>& on) {
    std::lock_guard<std::mutex> hold(mutex);
    Proc* p = findProc(device, proc);
    if (p == nullptr) return false;
    auto& usage = p->usage[side(scope)];
    // A shorter list leaves the remaining switches as they were, and extra entries are ignored.
    for (size_t i = 0; i < usage.size() && i < on.size(); ++i) usage[i] = on[i] != 0 ? 1 : 0;
    return true;
}

bool FakeSystem::start(DeviceId device, IOProcId proc) {
    std::lock_guard<std::mutex> hold(mutex);
    Proc* p = findProc(device, proc);
    Device* d = find(device);
    if (p == nullptr || d == nullptr || !d->present) return false;
    if (p->started) return true;
    p->started = true;
    if (d->setup.threaded) {
        // Must be set before the thread exists, or its loop could end at once.
        p->run.store(true);
        p->thread = std::thread([this, p] {
            while (p->run.load()) {
                std::unique_lock<std::mutex> hold(mutex);
                Device* dev = find(p->device);
                // Read anew each pass, so setRate takes effect from the next period: 256 frames at
                // 48000 last about 5.3 ms.
                const auto period = std::chrono::duration<double>(dev->setup.block / dev->setup.rate);
                // Sleeping unlocked lets control calls through between callbacks.
                hold.unlock();
                std::this_thread::sleep_for(period);
                hold.lock();
                // Checked again because stop, remove or stall may have happened during the sleep.
                // A stalled or absent device keeps its thread looping without callbacks, so
                // clearing the stall resumes them.
                if (p->run.load() && dev->present && !dev->stalled) runOnce(*dev, dev->setup.block);
            }
        });
    }
    return true;
}

bool FakeSystem::stop(DeviceId device, IOProcId proc) {
    std::unique_lock<std::mutex> hold(mutex);
    Proc* p = findProc(device, proc);
    if (p == nullptr) return false;
    stopProc(*p, hold);
    return true;
}

bool FakeSystem::destroyIOProc(DeviceId device, IOProcId proc) {
    std::unique_lock<std::mutex> hold(mutex);
    Proc* p = findProc(device, proc);
    if (p == nullptr) return false;
    stopProc(*p, hold);
    // The position is searched for only now, since stopProc may have released the mutex and procs
    // may have shifted.
    procs.erase(std::find_if(procs.begin(), procs.end(), [&](const auto& q) { return q.get() == p; }));
    return true;
}

}  // namespace tq::hal

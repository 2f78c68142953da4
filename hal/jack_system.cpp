#include "hal/jack_system.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/uuid.h>

#include "call/clock.h"
#include "hal/jack_presence.h"

namespace tq::hal {

namespace {

// Reconnection attempts: at most one a second, and, while a server socket is there
// but its server does not answer (left behind by a crash), ever more rarely.
constexpr auto kRetryFloor = std::chrono::milliseconds(1000);
constexpr auto kRetryCeiling = std::chrono::milliseconds(32000);

// Lives until its client is closed, so JACK's shutdown callback never touches freed state.
struct Liveness {
    std::atomic<bool> dead{false};
};

void markDead(jack_status_t, const char*, void* arg) { static_cast<Liveness*>(arg)->dead.store(true); }

struct Client {
    std::string name;
    std::vector<std::string> ports[2];  // full names, indexed by Scope
};

size_t side(Scope scope) { return scope == Scope::input ? 0 : 1; }

// One registered callback: our own JACK client, connected to the device's ports.
struct Io {
    DeviceId device = 0;
    IOProc proc = nullptr;
    void* clientData = nullptr;
    jack_client_t* client = nullptr;
    Liveness liveness;
    std::vector<std::string> devicePorts[2];
    std::vector<uint8_t> usage[2];
    std::vector<jack_port_t*> ports[2];  // ours, registered on start
    std::vector<Buffer> buffers[2];      // sized on start, filled per cycle
    BufferList lists[2];
    bool registered = false;
    bool active = false;
};

int process(jack_nframes_t frames, void* arg) {
    auto* io = static_cast<Io*>(arg);
    for (size_t s = 0; s < 2; ++s) {
        for (size_t i = 0; i < io->ports[s].size(); ++i) {
            io->buffers[s][i].numberChannels = 1;
            io->buffers[s][i].dataByteSize = frames * 4u;
            io->buffers[s][i].data = jack_port_get_buffer(io->ports[s][i], frames);
        }
    }
    const double now = call::monotonicSeconds();
    const BufferList* in = io->lists[0].numberBuffers > 0 ? &io->lists[0] : nullptr;
    BufferList* out = io->lists[1].numberBuffers > 0 ? &io->lists[1] : nullptr;
    io->proc(io->device, now, in, now, out, now, io->clientData);
    return 0;
}

std::string freeString(char* s) {
    std::string copy = s != nullptr ? s : "";
    if (s != nullptr) jack_free(s);
    return copy;
}

}  // namespace

struct JackSystem::Impl {
    std::mutex mutex;
    jack_client_t* query = nullptr;
    std::unique_ptr<Liveness> queryLiveness;
    std::chrono::steady_clock::time_point lastAttempt{};
    std::chrono::milliseconds retryDelay = kRetryFloor;
    uint64_t lastMark = 0;  // jackServerMark() at the last attempt
    bool attempted = false;
    struct Known {
        std::string name;
        std::string uuid;
    };
    std::vector<Known> known;  // DeviceId = index + 1
    std::vector<std::unique_ptr<Io>> ios;

    // A client whose own connection dropped is closed. When the control client's
    // connection dropped too, the server itself is gone: jackd2's libjack then
    // frees every client it still holds at the next jack_client_open in the
    // process (ours or the host's), so our clients are abandoned without another
    // libjack call; their Io records stay until destroyed and get no callback
    // from a dead server. Called first by every member that touches a client.
    void sweep() {
        const bool serverGone = query != nullptr && queryLiveness->dead.load();
        for (auto& io : ios) {
            if (io->client == nullptr || !(serverGone || io->liveness.dead.load())) continue;
            if (!serverGone) jack_client_close(io->client);
            io->client = nullptr;
            io->active = false;
        }
        if (serverGone) {
            query = nullptr;
            queryLiveness.release();  // libjack may still hold it as callback data
            // Every device went with the server. A new server numbers its clients
            // from the start again, so a device that comes back can carry the very
            // uuid it had: its old id must not pass for it (the callback bound to
            // it is gone), so the old ids never match anything again.
            for (Known& k : known) k.uuid.clear();
        }
    }

    // The control client, reconnected after the server died. libjack is asked only
    // while a server socket exists (no socket, no server, and every failed open
    // prints several lines); a socket created anew is tried after the floor, one
    // that keeps failing after a growing delay.
    jack_client_t* control() {
        sweep();
        if (query != nullptr) return query;
        const uint64_t mark = jackServerMark();
        if (mark == 0) return nullptr;
        const auto now = std::chrono::steady_clock::now();
        const auto wait = mark != lastMark ? kRetryFloor : retryDelay;
        if (attempted && now - lastAttempt < wait) return nullptr;
        attempted = true;
        lastAttempt = now;
        lastMark = mark;
        jack_status_t status{};
        jack_client_t* c = jack_client_open("tq-devices", JackNoStartServer, &status);
        if (c == nullptr) {
            retryDelay = std::min(retryDelay * 2, kRetryCeiling);
            return nullptr;
        }
        retryDelay = kRetryFloor;
        queryLiveness = std::make_unique<Liveness>();
        jack_on_info_shutdown(c, markDead, queryLiveness.get());
        query = c;
        return query;
    }

    // Clients owning terminal ports, in the server's port order.
    std::vector<Client> snapshot() {
        std::vector<Client> clients;
        jack_client_t* c = control();
        if (c == nullptr) return clients;
        const char** names = jack_get_ports(c, nullptr, nullptr, 0);
        if (names == nullptr) return clients;
        for (const char** p = names; *p != nullptr; ++p) {
            jack_port_t* port = jack_port_by_name(c, *p);
            if (port == nullptr) continue;
            const int flags = jack_port_flags(port);
            if ((flags & JackPortIsTerminal) == 0) continue;
            const std::string full = *p;
            const size_t colon = full.find(':');
            if (colon == std::string::npos || colon == 0) continue;
            const std::string owner = full.substr(0, colon);
            auto it = std::find_if(clients.begin(), clients.end(), [&](const Client& k) { return k.name == owner; });
            if (it == clients.end()) it = clients.insert(clients.end(), Client{owner, {}});
            // The device's input ports take our output and the reverse.
            it->ports[side((flags & JackPortIsInput) != 0 ? Scope::output : Scope::input)].push_back(full);
        }
        jack_free(names);
        return clients;
    }

    std::string uuidOf(const std::string& clientName) {
        jack_client_t* c = control();
        return c != nullptr ? freeString(jack_get_uuid_for_client_name(c, clientName.c_str())) : std::string();
    }

    DeviceId idFor(const std::string& clientName) {
        const std::string uuid = uuidOf(clientName);
        if (uuid.empty()) return 0;
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i].name == clientName && known[i].uuid == uuid) return static_cast<DeviceId>(i + 1);
        known.push_back({clientName, uuid});
        return static_cast<DeviceId>(known.size());
    }

    const Known* entry(DeviceId device) const {
        return device >= 1 && device <= known.size() ? &known[device - 1] : nullptr;
    }

    // The device's current ports when it is still the same client, else null.
    bool live(DeviceId device, Client& out) {
        const Known* k = entry(device);
        if (k == nullptr) return false;
        for (Client& c : snapshot())
            if (c.name == k->name) {
                if (uuidOf(k->name) != k->uuid) return false;
                out = std::move(c);
                return true;
            }
        return false;
    }

    Io* find(DeviceId device, IOProcId proc) {
        for (auto& io : ios)
            if (io.get() == proc && io->device == device) return io.get();
        return nullptr;
    }
};

JackSystem::JackSystem() : impl(std::make_unique<Impl>()) {}

JackSystem::~JackSystem() {
    impl->sweep();
    for (auto& io : impl->ios) {
        if (io->client == nullptr) continue;
        if (io->active) jack_deactivate(io->client);
        jack_client_close(io->client);
    }
    if (impl->query != nullptr) jack_client_close(impl->query);
}

DeviceId JackSystem::deviceForUid(const std::string& uid) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    for (const Client& c : impl->snapshot())
        if (c.name == uid) return impl->idFor(c.name);
    return 0;
}

std::vector<DeviceId> JackSystem::devices() {
    std::lock_guard<std::mutex> hold(impl->mutex);
    std::vector<DeviceId> ids;
    for (const Client& c : impl->snapshot())
        if (const DeviceId id = impl->idFor(c.name)) ids.push_back(id);
    return ids;
}

bool JackSystem::name(DeviceId device, std::string& out) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Client c;
    if (!impl->live(device, c)) return false;
    out = c.name;
    jack_uuid_t subject{};
    if (jack_uuid_parse(impl->entry(device)->uuid.c_str(), &subject) == 0) {
        char* value = nullptr;
        char* type = nullptr;
        if (jack_get_property(subject, JACK_METADATA_PRETTY_NAME, &value, &type) == 0 && value != nullptr &&
            value[0] != 0)
            out = value;
        if (value != nullptr) jack_free(value);
        if (type != nullptr) jack_free(type);
    }
    return true;
}

bool JackSystem::uid(DeviceId device, std::string& out) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Client c;
    if (!impl->live(device, c)) return false;
    out = c.name;
    return true;
}

bool JackSystem::nominalRate(DeviceId device, double& out) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Client c;
    if (!impl->live(device, c)) return false;
    const jack_nframes_t rate = jack_get_sample_rate(impl->query);
    if (rate == 0) return false;
    out = rate;
    return true;
}

bool JackSystem::streamCount(DeviceId device, Scope scope, int& out) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Client c;
    if (!impl->live(device, c)) return false;
    out = static_cast<int>(c.ports[side(scope)].size());
    return true;
}

bool JackSystem::isAlive(DeviceId device) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Client c;
    return impl->live(device, c);
}

bool JackSystem::setBufferFrameSize(DeviceId, uint32_t) { return false; }

bool JackSystem::createIOProc(DeviceId device, IOProc proc, void* clientData, IOProcId& out) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    out = nullptr;
    Client c;
    if (proc == nullptr || !impl->live(device, c)) return false;
    auto io = std::make_unique<Io>();
    jack_status_t status{};
    io->client = jack_client_open("tq-link", JackNoStartServer, &status);
    if (io->client == nullptr) return false;
    io->device = device;
    io->proc = proc;
    io->clientData = clientData;
    for (size_t s = 0; s < 2; ++s) {
        io->devicePorts[s] = c.ports[s];
        io->usage[s].assign(c.ports[s].size(), 1);
    }
    jack_on_info_shutdown(io->client, markDead, &io->liveness);
    if (jack_set_process_callback(io->client, process, io.get()) != 0) {
        jack_client_close(io->client);
        return false;
    }
    out = io.get();
    impl->ios.push_back(std::move(io));
    return true;
}

bool JackSystem::getStreamUsage(DeviceId device, IOProcId proc, Scope scope, std::vector<uint8_t>& on) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Io* io = impl->find(device, proc);
    if (io == nullptr) return false;
    on = io->usage[side(scope)];
    return true;
}

bool JackSystem::setStreamUsage(DeviceId device, IOProcId proc, Scope scope, const std::vector<uint8_t>& on) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    Io* io = impl->find(device, proc);
    if (io == nullptr || io->registered) return false;
    auto& usage = io->usage[side(scope)];
    for (size_t i = 0; i < usage.size() && i < on.size(); ++i) usage[i] = on[i] != 0 ? 1 : 0;
    return true;
}

bool JackSystem::start(DeviceId device, IOProcId proc) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    impl->sweep();
    Io* io = impl->find(device, proc);
    if (io == nullptr || io->client == nullptr) return false;
    if (io->active) return true;
    if (!io->registered) {
        for (size_t s = 0; s < 2; ++s) {
            for (size_t i = 0; i < io->devicePorts[s].size(); ++i) {
                if (io->usage[s][i] == 0) continue;
                const std::string portName = (s == 0 ? "in_" : "out_") + std::to_string(i + 1);
                jack_port_t* port = jack_port_register(io->client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                       s == 0 ? JackPortIsInput : JackPortIsOutput, 0);
                if (port == nullptr) return false;
                io->ports[s].push_back(port);
            }
            io->buffers[s].resize(io->ports[s].size());
            io->lists[s].numberBuffers = static_cast<uint32_t>(io->buffers[s].size());
            io->lists[s].buffers = io->buffers[s].data();
        }
        io->registered = true;
    }
    if (jack_activate(io->client) != 0) return false;
    io->active = true;
    // Connect what is on; a port that vanished meanwhile just stays silent.
    for (size_t s = 0; s < 2; ++s) {
        size_t mine = 0;
        for (size_t i = 0; i < io->devicePorts[s].size(); ++i) {
            if (io->usage[s][i] == 0) continue;
            const char* ours = jack_port_name(io->ports[s][mine++]);
            const std::string& theirs = io->devicePorts[s][i];
            if (s == 0)
                jack_connect(io->client, theirs.c_str(), ours);
            else
                jack_connect(io->client, ours, theirs.c_str());
        }
    }
    return true;
}

bool JackSystem::stop(DeviceId device, IOProcId proc) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    impl->sweep();
    Io* io = impl->find(device, proc);
    if (io == nullptr) return false;
    // jack_deactivate returns once the process callback is no longer running.
    if (io->active) jack_deactivate(io->client);
    io->active = false;
    return true;
}

bool JackSystem::destroyIOProc(DeviceId device, IOProcId proc) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    impl->sweep();
    Io* io = impl->find(device, proc);
    if (io == nullptr) return false;
    if (io->client != nullptr) {
        if (io->active) jack_deactivate(io->client);
        jack_client_close(io->client);
    }
    impl->ios.erase(std::find_if(impl->ios.begin(), impl->ios.end(), [&](const auto& p) { return p.get() == io; }));
    return true;
}

}  // namespace tq::hal

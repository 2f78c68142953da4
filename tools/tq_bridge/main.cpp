// tq-bridge: the bridge devices on Linux. One JACK client per bridge channel,
// named "TQBridge_<n>" (exactly), with two input and two output ports copying
// what arrives to what leaves every cycle, as a virtual loopback device does.
// Its display name is the client's pretty-name, "TQ Bridge <n>" unless given.
//
//   tq-bridge [--channels LIST] [--name N=TEXT]...   run until SIGINT/SIGTERM
//   tq-bridge rename N TEXT                          rename a running channel
//
// LIST: channels 1..16, comma separated, with ranges ("1,3,5-8"); default 1-16.
#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/uuid.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChannels = 16;

// State of one bridge channel, handed to JACK as the process callback's argument. It lives behind
// a unique_ptr so its address stays the same while the vector of bridges grows, and it must
// outlive its client.
struct Bridge {
    int channel = 0;
    jack_client_t* client = nullptr;
    jack_uuid_t uuid{};
    // Set once the pretty-name property is stored, so closeAll() removes just what was put there.
    bool named = false;
    jack_port_t* in[2] = {};
    jack_port_t* out[2] = {};
};

// Runs on JACK's real-time thread, so it does nothing that could block: no allocation, locks or
// output. The port buffers are fetched anew in each cycle because JACK may hand out different
// ones.
int copyThrough(jack_nframes_t frames, void* arg) {
    auto* b = static_cast<Bridge*>(arg);
    for (int i = 0; i < 2; ++i) {
        const auto* src = static_cast<const float*>(jack_port_get_buffer(b->in[i], frames));
        auto* dst = static_cast<float*>(jack_port_get_buffer(b->out[i], frames));
        std::memcpy(dst, src, frames * sizeof(float));
    }
    return 0;
}

// The server went away: wake the main thread's sigwait.
void serverGone(jack_status_t, const char*, void*) { kill(getpid(), SIGUSR1); }

// Digits alone, two at most, so atoi cannot overflow and signs or spaces are refused. "07" gives
// 7; "0" and "17" fail the range check, though out has been written by then.
bool parseChannel(const std::string& text, int& out) {
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::atoi(text.c_str());
    return out >= 1 && out <= kChannels;
}

// Adds to the set, which sorts and drops duplicates: "3,1-3" gives 1, 2, 3. The loop also runs
// when start equals the length, so the empty item after a trailing comma, as in "1,", is seen and
// refused, as is an empty list.
bool parseList(const std::string& list, std::set<int>& out) {
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        const size_t dash = item.find('-');
        int a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!parseChannel(item, a)) return false;
            b = a;
        } else if (!parseChannel(item.substr(0, dash), a) || !parseChannel(item.substr(dash + 1), b) || b < a) {
            return false;
        }
        for (int c = a; c <= b; ++c) out.insert(c);
        start = comma + 1;
    }
    return !out.empty();
}

std::string clientName(int channel) { return "TQBridge_" + std::to_string(channel); }

// The pattern is anchored and ends in the colon that separates client from port, so looking for
// TQBridge_1 does not match the ports of TQBridge_10.
bool nameHeld(jack_client_t* client, const std::string& name) {
    const char** ports = jack_get_ports(client, ("^" + name + ":").c_str(), nullptr, 0);
    const bool held = ports != nullptr && ports[0] != nullptr;
    if (ports != nullptr) jack_free(ports);
    return held;
}

bool setPrettyName(jack_client_t* client, jack_uuid_t subject, const std::string& name) {
    return jack_set_property(client, subject, JACK_METADATA_PRETTY_NAME, name.c_str(), "text/plain") == 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tq-bridge [--channels LIST] [--name N=TEXT]...\n"
                 "       tq-bridge rename N TEXT\n"
                 "LIST: bridge channels 1..16, e.g. 1,3,5-8 (default 1-16)\n");
    return 2;
}

// Works from a short-lived client of its own: the channel's client name leads to its UUID, and the
// pretty name is set on that UUID. The running bridge takes no part, and its client and port names
// stay as they are.
int rename(int argc, char** argv) {
    int channel = 0;
    if (argc != 4 || !parseChannel(argv[2], channel)) return usage();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tq-bridge-rename", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "tq-bridge: no JACK server\n");
        return 1;
    }
    char* uuidText = jack_get_uuid_for_client_name(client, clientName(channel).c_str());
    jack_uuid_t subject{};
    const bool found = uuidText != nullptr && jack_uuid_parse(uuidText, &subject) == 0;
    if (uuidText != nullptr) jack_free(uuidText);
    int rc = 0;
    if (!found) {
        std::fprintf(stderr, "tq-bridge: bridge channel %d is not running\n", channel);
        rc = 1;
    } else if (!setPrettyName(client, subject, argv[3])) {
        std::fprintf(stderr, "tq-bridge: could not rename bridge channel %d\n", channel);
        rc = 1;
    }
    jack_client_close(client);
    return rc;
}

// Takes bridges at whatever stage of setup, as long as the client is open. Properties go first
// because removing them needs a live client; the Bridge objects are freed after the clients are
// closed, so no process callback can reach a freed one.
void closeAll(std::vector<std::unique_ptr<Bridge>>& bridges) {
    for (auto& b : bridges) {
        if (b->named) jack_remove_property(b->client, b->uuid, JACK_METADATA_PRETTY_NAME);
        jack_client_close(b->client);
    }
    bridges.clear();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "rename") == 0) return rename(argc, argv);

    std::set<int> channels;
    std::map<int, std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--channels" && i + 1 < argc) {
            if (!parseList(argv[++i], channels)) return usage();
        } else if (arg == "--name" && i + 1 < argc) {
            const std::string assignment = argv[++i];
            const size_t eq = assignment.find('=');
            int channel = 0;
            if (eq == std::string::npos || !parseChannel(assignment.substr(0, eq), channel)) return usage();
            // Split at the first '=', so the text may hold more of them. A later --name for the
            // same channel replaces the earlier one.
            names[channel] = assignment.substr(eq + 1);
        } else {
            return usage();
        }
    }
    if (channels.empty())
        for (int c = 1; c <= kChannels; ++c) channels.insert(c);

    // Block the stop signals before JACK starts its threads; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // New threads inherit this mask. If one left a signal unblocked, its default action would end
    // the process before closeAll() could run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<Bridge>> bridges;
    for (int channel : channels) {
        auto b = std::make_unique<Bridge>();
        b->channel = channel;
        jack_status_t status{};
        b->client = jack_client_open(clientName(channel).c_str(),
                                     static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        // PipeWire's JACK layer does not refuse a name in use: it lists the newcomer as
        // "TQBridge_3-46" while telling it its name is "TQBridge_3". A bridge's ports under
        // the name, before this one has any, mean another bridge holds it.
        const bool renamed = b->client != nullptr && nameHeld(b->client, clientName(channel));
        if (b->client == nullptr || renamed) {
            std::fprintf(stderr, "tq-bridge: cannot open %s (%s)\n", clientName(channel).c_str(),
                         renamed || (status & JackNameNotUnique) != 0 ? "name in use" : "no JACK server");
            // This client is not in bridges yet, so closeAll() would miss it.
            if (renamed) jack_client_close(b->client);
            closeAll(bridges);
            return 1;
        }
        const char* portNames[2][2] = {{"in_1", "in_2"}, {"out_1", "out_2"}};
        const unsigned long flags = JackPortIsTerminal;
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            b->in[i] = jack_port_register(b->client, portNames[0][i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | flags, 0);
            b->out[i] = jack_port_register(b->client, portNames[1][i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | flags, 0);
            ok = ok && b->in[i] != nullptr && b->out[i] != nullptr;
        }
        // JACK wants the callbacks in place before jack_activate(), and copyThrough() needs all
        // four ports registered by its first cycle.
        jack_on_info_shutdown(b->client, serverGone, nullptr);
        ok = ok && jack_set_process_callback(b->client, copyThrough, b.get()) == 0;
        char* uuidText = jack_get_uuid_for_client_name(b->client, jack_get_client_name(b->client));
        if (uuidText != nullptr && jack_uuid_parse(uuidText, &b->uuid) == 0) {
            const auto given = names.find(channel);
            // A missing pretty name is not fatal: ok stays as it was and the bridge runs under its
            // client name.
            b->named = setPrettyName(b->client, b->uuid,
                                     given != names.end() ? given->second : "TQ Bridge " + std::to_string(channel));
        }
        if (uuidText != nullptr) jack_free(uuidText);
        ok = ok && jack_activate(b->client) == 0;
        // Stored before ok is checked, so on failure closeAll() closes this client with the
        // others.
        bridges.push_back(std::move(b));
        if (!ok) {
            std::fprintf(stderr, "tq-bridge: cannot set up %s\n", clientName(channel).c_str());
            closeAll(bridges);
            return 1;
        }
    }
    std::printf("tq-bridge: %zu channel(s) running\n", bridges.size());
    // Piped output is buffered, so without the flush a waiting parent might not see the line until
    // exit.
    std::fflush(stdout);

    int signal = 0;
    // A stop signal that came during setup is still pending, so sigwait() returns at once for it.
    sigwait(&stopSignals, &signal);
    closeAll(bridges);
    if (signal == SIGUSR1) {
        std::fprintf(stderr, "tq-bridge: the JACK server went away\n");
        return 1;
    }
    return 0;
}

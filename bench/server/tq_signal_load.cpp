// tq-signal-load: starts tq-studio-server on loopback and fills it with rooms
// (a studio and four guests each, one WebSocket per participant), then makes
// every studio renegotiate with its guests at a steady rate: an offer to one
// guest, the guest's answer, and candidates both ways, as a call does. It
// reports the signaling round trip (offer sent to answer received: two hops
// through the server), the server's CPU over the run and its memory per room.
//
//   tq-signal-load [--rooms N] [--seconds S] [--rate OFFERS_PER_S] [--workers W] [--threads T] SERVER_PROGRAM
//
// --threads: the server's connection loops (its own default when not given).
//
// The clients run in W processes of their own (default 2), on the same
// machine, so the figures include whatever they take from the server; they
// speak WebSocket on raw sockets in one epoll set each (raw_websocket.h), so
// they take little. Run it inside tests/support/isolated.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/server/raw_websocket.h"

namespace {

// Parsed in both roles. In the parent the figures cover the whole run; a worker gets its own share
// of `rooms` and `rate` on its command line, so there they describe that worker alone.
struct Options {
    int rooms = 1000;
    double seconds = 20;
    double rate = 200;
    int workers = 2;
    std::string threads;  // the server's, when given
    std::string server;
};

double now() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// Server figures from /proc: CPU seconds (user + system) and resident KiB.
double cpuSeconds(GPid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // The whole line is read because the program name sits in parentheses and may itself hold
    // spaces or `)`. Searching for the last `)` and skipping two characters lands on field 3, the
    // process state, which is why the loop counts from 3.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts these times in clock ticks, so 250 ticks at 100 per second give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Finds the line by its name, as its position in the file is not fixed. `stol` skips the blanks
// before the number and stops at the unit. Returns 0 when no such line can be read.
long residentKiB(GPid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return 0;
}

std::string filler(const char* head, int id, std::size_t size) {
    std::string sdp = std::string("v=0\r\no=- ") + std::to_string(id) + " 2 IN IP4 127.0.0.1\r\n" + head;
    while (sdp.size() < size) sdp += "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n";
    return sdp;
}

// Reads back the number filler wrote: "o=- 42 2 IN" gives 42, since `atoi` stops at the blank.
// Without an `o=` line the result is -1, which matches no offer because offer ids start at 0.
int idIn(const std::string& sdp) {
    const auto at = sdp.find("o=- ");
    return at == std::string::npos ? -1 : std::atoi(sdp.c_str() + at + 4);
}

// One client connection: raw socket, its buffers and its place in a room.
struct Peer {
    int room = 0;
    int slot = 0;  // 0: the studio
    int fd = -1;
    bool open = false;  // upgraded
    bool welcomed = false;
    // Must agree with the events the socket is registered with, or watchWrites would skip a change
    // that is needed.
    bool writeWatched = true;  // as connectMore adds it
    // `in` holds bytes not yet parsed, perhaps part of a frame; `out` holds bytes the socket has
    // not yet accepted.
    std::string in, out;
};

// State of one worker process, used from a single thread, so nothing here is locked. The parent
// uses only `opt` and the fields its argument loop fills.
struct Load {
    Options opt;
    int firstRoom = 0;
    std::string hostPort;  // "127.0.0.1:PORT"
    std::string path;      // "/call/ws"
    int port = 0;
    int epoll = -1;
    // Sized once, before the first connection. Epoll events carry an index into it and functions
    // hold references to its elements, so it must not be resized while sockets are open.
    std::vector<Peer> peers;  // room * 5 + slot
    // Between events `next` equals `connecting + welcomed + failed`: a peer taken from the list is
    // in exactly one of the three, and stays in `welcomed` even if its connection closes later.
    std::size_t connecting = 0, next = 0, welcomed = 0, failed = 0;
    // Offer id to send time. An entry goes when its first answer arrives, so what is left at the
    // end is the number of unanswered offers.
    std::unordered_map<int, double> sentAt;
    std::vector<double> rtts;
    int nextOffer = 0;
    long candidates = 0;
    uint32_t mask = 0x9e3779b9;

    Peer& peer(int room, int slot) { return peers[static_cast<std::size_t>(room * 5 + slot)]; }
    void watchWrites(Peer& p, bool on) {
        // Saves a system call when nothing changes, the usual case for a message that goes out in
        // one piece.
        if (p.writeWatched == on) return;
        p.writeWatched = on;
        epoll_event e{};
        // Epoll is level-triggered here, and an idle socket is nearly always writable. Leaving
        // EPOLLOUT on with nothing to send would make epoll_wait return at once, over and over.
        e.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
        e.data.u64 = static_cast<uint64_t>(&p - peers.data());
        epoll_ctl(epoll, EPOLL_CTL_MOD, p.fd, &e);
    }
    void flush(Peer& p) {
        while (!p.out.empty()) {
            // The socket may take only part of the buffer, hence the erase and the loop.
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the worker.
            const ssize_t n = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL);
            // A full socket buffer and a real error both stop here with the bytes kept. Waiting
            // for writability covers the first; a broken connection is reported when readable next
            // reads it.
            if (n <= 0) break;
            p.out.erase(0, static_cast<std::size_t>(n));
        }
        watchWrites(p, !p.out.empty());
    }
    void frame(Peer& p, tq::bench::Opcode op, const std::string& payload) {
        // A linear congruential step, wrapping at 32 bits, gives each frame its next mask. The
        // mask travels in the frame header, so the server can undo it whatever its value.
        mask = mask * 1664525u + 1013904223u;
        // Taken before the append. If older bytes are waiting, the socket was full and EPOLLOUT is
        // already on, so the new frame just queues behind them and order is kept. Otherwise it is
        // sent at once, without a pass through epoll.
        const bool idle = p.out.empty();
        tq::bench::appendFrame(p.out, op, payload.data(), payload.size(), mask);
        if (idle) flush(p);
    }
    void send(Peer& p, const std::string& text) {
        // Text for a peer that is not upgraded, or already lost, is dropped. An offer dropped this
        // way still has its entry in `sentAt` and so counts as unanswered.
        if (p.open) frame(p, tq::bench::Opcode::text, text);
    }
};

std::string roomName(int r) { return "load-room-" + std::to_string(r); }

// Quotes a string for JSON. It escapes line ends, quotes and backslashes, which is enough for the
// descriptions and candidates built here; other control characters pass through as they are.
std::string json(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

// The few fields the load needs, without a JSON library: the text after "key":.
std::string field(const std::string& msg, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const auto at = msg.find(k);
    if (at == std::string::npos) return {};
    std::size_t i = at + k.size();
    if (msg[i] != '"') return msg.substr(i, msg.find_first_of(",}", i) - i);
    std::string out;
    for (++i; i < msg.size() && msg[i] != '"'; ++i) {
        if (msg[i] == '\\' && i + 1 < msg.size()) {
            ++i;
            // Undoes what json() escapes: `n` and `r` become line ends, and other escaped
            // characters stand for themselves.
            out += msg[i] == 'n' ? '\n' : msg[i] == 'r' ? '\r' : msg[i];
        } else {
            out += msg[i];
        }
    }
    return out;
}

// Sends four candidates. A studio passes the guest's slot, which goes out as `to`; a guest passes
// 0 and the field is left out. The `mline` values run 0, 1, 2, 0.
void candidatesTo(Load& l, Peer& from, int slot) {
    for (int i = 0; i < 4; ++i) {
        const std::string c = "candidate:" + std::to_string(i) + " 1 udp 2122260223 127.0.0.1 " +
                              std::to_string(50000 + i) + " typ host generation 0 ufrag abcd network-id 1";
        l.send(from, slot != 0 ? "{\"t\":\"ice\",\"to\":" + std::to_string(slot) + ",\"candidate\":" + json(c) +
                                     ",\"mline\":" + std::to_string(i % 3) + "}"
                               : "{\"t\":\"ice\",\"candidate\":" + json(c) + ",\"mline\":" + std::to_string(i % 3) + "}");
    }
}

void onMessage(Load& l, Peer& p, const std::string& msg) {
    const std::string t = field(msg, "t");
    // The check on `welcomed` keeps a repeated welcome from being counted twice, which would end
    // the wait for the joins too early.
    if (t == "welcome" && !p.welcomed) {
        p.welcomed = true;
        ++l.welcomed;
    } else if (t == "offer") {
        // The guest copies the offer's id into its answer; that is the only link between the two
        // when the studio gets it.
        const int id = idIn(field(msg, "sdp"));
        l.send(p, "{\"t\":\"answer\",\"sdp\":" + json(filler("a=answer\r\n", id, 2500)) + "}");
        candidatesTo(l, p, 0);
    } else if (t == "answer") {
        const int id = idIn(field(msg, "sdp"));
        const auto it = l.sentAt.find(id);
        // A second answer to the same offer finds no entry, so it adds no round trip.
        if (it != l.sentAt.end()) {
            l.rtts.push_back(now() - it->second);
            l.sentAt.erase(it);
        }
        candidatesTo(l, p, std::atoi(field(msg, "from").c_str()));
    } else if (t == "ice") {
        // Counts both directions: a fully answered offer brings four candidates from the guest and
        // four from the studio, so 4000 offers give 32000 when all arrive.
        ++l.candidates;
    } else if (t == "error" || t == "bye") {
        std::fprintf(stderr, "tq-signal-load: room %d slot %d got %s\n", p.room, p.slot, msg.c_str());
    }
}

void connectMore(Load& l);

void lost(Load& l, Peer& p, const char* why) {
    // Makes a second call for the same peer harmless; without it the counters would move twice.
    if (p.fd < 0) return;
    // Only a peer still joining holds one of the handshake places. A welcomed one gave its place
    // back in readable, so `connecting` must not drop again.
    if (!p.welcomed) {
        ++l.failed;
        --l.connecting;
        // Prints the first four failures only; the total still reaches the parent in the "joined"
        // line.
        if (l.failed < 5) std::fprintf(stderr, "tq-signal-load: room %d slot %d: %s\n", p.room, p.slot, why);
    } else {
        std::fprintf(stderr, "tq-signal-load: room %d slot %d closed: %s\n", p.room, p.slot, why);
    }
    epoll_ctl(l.epoll, EPOLL_CTL_DEL, p.fd, nullptr);
    ::close(p.fd);
    p.fd = -1;
    p.open = false;
    // The freed place goes to the next peer in the list. The lost one is not tried again.
    connectMore(l);
}

// What arrived on `p`: the upgrade's reply, then frames.
void readable(Load& l, Peer& p) {
    char buffer[16384];
    // Drains the socket until it would block, so one pass through epoll can handle several frames.
    for (;;) {
        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
        if (n == 0) return lost(l, p, "end of stream");
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return lost(l, p, std::strerror(errno));
        }
        p.in.append(buffer, static_cast<std::size_t>(n));
    }
    if (!p.open) {
        bool switched = false, deflate = false;
        const std::size_t head = tq::bench::replyHead(p.in, switched, deflate);
        if (head == 0) return;
        // The reply's first line, such as "HTTP/1.1 403 Forbidden", serves as the reason. The
        // temporary string lives until the call to lost returns.
        if (!switched) return lost(l, p, p.in.substr(0, p.in.find('\r')).c_str());
        if (deflate) return lost(l, p, "the server took permessage-deflate, which the bench does not decode");
        // Bytes after the head are already frames and may have come in the same read. They stay in
        // `in`, and the loop below parses them now instead of waiting for another event.
        p.in.erase(0, head);
        p.open = true;
        const std::string room = roomName(l.firstRoom + p.room);
        l.send(p, p.slot == 0 ? "{\"t\":\"studio\",\"room\":\"" + room + "\",\"key\":\"load-key-" + room + "\"}"
                              : "{\"t\":\"join\",\"room\":\"" + room + "\",\"name\":\"Guest " +
                                    std::to_string(p.slot) + "\"}");
    }
    // `at` moves past whole frames and the buffer is trimmed once at the end, which avoids
    // shifting the remaining bytes for each frame. An incomplete last frame stays for the next
    // read.
    std::size_t at = 0;
    tq::bench::Frame f{};
    while (p.fd >= 0 && tq::bench::frameAt(p.in, at, f)) {
        const std::string payload = p.in.substr(at + f.headerBytes, f.payloadBytes);
        at += f.headerBytes + f.payloadBytes;
        if (f.op == tq::bench::Opcode::text) {
            // onMessage only marks the peer as welcomed. The change is noticed here, once per
            // peer, to give back its handshake place and start another.
            const bool was = p.welcomed;
            onMessage(l, p, payload);
            if (!was && p.welcomed) {
                --l.connecting;
                connectMore(l);
            }
        } else if (f.op == tq::bench::Opcode::ping) {
            // A pong must carry the ping's payload back unchanged.
            l.frame(p, tq::bench::Opcode::pong, payload);
        } else if (f.op == tq::bench::Opcode::close) {
            return lost(l, p, "closed by the server");
        }
    }
    if (p.fd >= 0) p.in.erase(0, at);
}

// At most 64 handshakes in flight, studios first in each room so guests find it there.
void connectMore(Load& l) {
    // A place is held until the welcome, not just until the TCP connection stands, so the limit
    // covers the upgrade and the room join as well.
    while (l.connecting < 64 && l.next < l.peers.size()) {
        Peer& p = l.peers[l.next++];
        p.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(l.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT;
        // The index rather than a pointer, so that UINT64_MAX can mark standard input in the same
        // set.
        e.data.u64 = static_cast<uint64_t>(&p - l.peers.data());
        epoll_ctl(l.epoll, EPOLL_CTL_ADD, p.fd, &e);
        // Counted before `connect`, because lost takes it off again when the connection fails at
        // once.
        ++l.connecting;
        if (connect(p.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
            lost(l, p, std::strerror(errno));
            continue;
        }
        // Only queued here. The socket becomes writable when the connection is established, and
        // that event makes spin call flush, which sends the request.
        p.out = tq::bench::upgradeRequest(l.hostPort, l.path + "?r=" + roomName(l.firstRoom + p.room));
    }
}

// Runs the sockets until `seconds` passed or `done`; `tick` every 10 ms.
void spin(Load& l, double seconds, const std::function<bool()>& done, const std::function<void()>& tick = {}) {
    const double end = now() + seconds;
    double nextTick = now() + 0.01;
    epoll_event events[256];
    while (now() < end && !done()) {
        // Rounds down to whole milliseconds so a tick is not overslept; an overdue tick gives 0
        // and the sockets are only polled.
        const int wait = tick ? std::max(0, static_cast<int>((nextTick - now()) * 1000)) : 50;
        const int n = epoll_wait(l.epoll, events, 256, wait);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == UINT64_MAX) continue;  // standard input: seen by `done`
            Peer& p = l.peers[events[i].data.u64];
            if (p.fd < 0) continue;
            // Errors and hang-ups go through readable too: its `recv` returns the error or the end
            // of stream, which leads to lost.
            if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) readable(l, p);
            // readable may just have closed this peer, so the descriptor is checked again.
            if (p.fd >= 0 && (events[i].events & EPOLLOUT)) l.flush(p);
        }
        if (tick && now() >= nextTick) {
            tick();
            // Advances from the planned time, not from the current one. After a delay of 30 ms the
            // missed ticks follow one per pass, and the average rate holds.
            nextTick += 0.01;
        }
    }
}

// Takes a copy, as it sorts. For 100 values, 0.5 picks index 50 and 0.99 index 99; 1.0 would give
// 100 and is held to 99, the maximum. No values give 0.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// One worker: its share of the rooms on raw sockets in one epoll set (cheap
// per message, whatever the number of sockets). Prints "joined N FAILED",
// waits for "go" on standard input, offers for the run, then prints "rtt
// SECONDS" per answer and "done OFFERS UNANSWERED CANDIDATES".
int worker(Load& l) {
    l.epoll = epoll_create1(EPOLL_CLOEXEC);
    l.peers.resize(static_cast<std::size_t>(l.opt.rooms) * 5);
    for (int r = 0; r < l.opt.rooms; ++r)
        for (int s = 0; s < 5; ++s) {
            l.peer(r, s).room = r;
            l.peer(r, s).slot = s;
        }
    connectMore(l);
    // Each peer ends up welcomed or failed, and the ten minutes bound the wait. Peers still
    // joining at that point appear in neither figure.
    spin(l, 600, [&] { return l.welcomed + l.failed == l.peers.size(); });
    std::printf("joined %zu %zu\n", l.welcomed, l.failed);
    // Standard output is a pipe, so it is buffered in blocks. Without the flush the parent would
    // wait for this line while the worker waits for "go".
    std::fflush(stdout);
    epoll_event in{};
    in.events = EPOLLIN;
    in.data.u64 = UINT64_MAX;
    epoll_ctl(l.epoll, EPOLL_CTL_ADD, 0, &in);
    // Keeps serving the sockets meanwhile, so pings get their pongs. End of file also counts as
    // ready, so the wait ends too if the parent goes away.
    spin(l, 600, [] {
        pollfd stdinReady{0, POLLIN, 0};
        return poll(&stdinReady, 1, 0) > 0;
    });
    // The "go" is never read. Left in the set, standard input would stay ready and make each
    // epoll_wait of the run return at once.
    epoll_ctl(l.epoll, EPOLL_CTL_DEL, 0, nullptr);
    double carry = 0;
    const auto offer = [&] {
        // A hundred ticks a second, with the fraction carried over: 250 offers per second add 2.5
        // per tick, so ticks send 2 and 3 in turn.
        carry += l.opt.rate / 100.0;
        for (; carry >= 1; carry -= 1) {
            const int id = l.nextOffer++;
            const int r = id % l.opt.rooms;  // this worker's rooms
            // Goes through the rooms first, then the guests. With 500 rooms, offers 0 to 499 go to
            // guest 1, 500 to 999 to guest 2, and offer 2000 is back at guest 1 of the first room.
            const int slot = 1 + (id / l.opt.rooms) % 4;
            // Stored before the message is built and sent, so the answer finds its entry. Ids are
            // per worker, which is enough because a room's participants all live in the same
            // worker.
            l.sentAt[id] = now();
            l.send(l.peer(r, 0), "{\"t\":\"offer\",\"to\":" + std::to_string(slot) + ",\"sdp\":" +
                                     json(filler("a=group:BUNDLE 0 1 2\r\n", id, 4000)) + "}");
        }
    };
    spin(l, l.opt.seconds, [] { return false; }, offer);
    // Gives late answers up to five seconds and stops as soon as none is outstanding.
    spin(l, 5, [&] { return l.sentAt.empty(); });
    // Printed after the run, so a full pipe can hold up the worker here without touching the
    // measured times.
    for (const double rtt : l.rtts) std::printf("rtt %.6f\n", rtt);
    std::printf("done %d %zu %ld\n", l.nextOffer, l.sentAt.size(), l.candidates);
    std::fflush(stdout);
    for (Peer& p : l.peers)
        if (p.fd >= 0) ::close(p.fd);
    return 0;
}

// End of stream and a read error both give an empty string, which the callers take as a worker
// that has nothing more to say.
std::string readLine(GDataInputStream* in) {
    gchar* line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
    std::string out = line != nullptr ? line : "";
    g_free(line);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Load l;
    bool isWorker = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rooms" && i + 1 < argc) l.opt.rooms = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) l.opt.seconds = std::atof(argv[++i]);
        else if (a == "--rate" && i + 1 < argc) l.opt.rate = std::atof(argv[++i]);
        else if (a == "--workers" && i + 1 < argc) l.opt.workers = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc) l.opt.threads = argv[++i];
        else if (a == "--worker" && i + 2 < argc) {
            isWorker = true;
            l.port = std::atoi(argv[++i]);
            l.hostPort = "127.0.0.1:" + std::to_string(l.port);
            l.path = "/call/ws";
            l.firstRoom = std::atoi(argv[++i]);
        } else l.opt.server = a;
    }
    rlimit fds{};
    getrlimit(RLIMIT_NOFILE, &fds);
    // Each participant takes a descriptor in its worker and another in the server. 1000 rooms mean
    // 5000 connections, well over a common soft limit of 1024.
    fds.rlim_cur = fds.rlim_max;
    setrlimit(RLIMIT_NOFILE, &fds);  // the server and the workers inherit it
    if (isWorker) return worker(l);
    // With at least as many rooms as workers, each share holds one room or more; the worker
    // divides by its room count when it picks a room.
    if (l.opt.server.empty() || l.opt.rooms < l.opt.workers) {
        std::fprintf(stderr, "usage: tq-signal-load [--rooms N] [--seconds S] [--rate OFFERS_PER_S] [--workers W] "
                             "[--threads T] SERVER_PROGRAM\n");
        return 2;
    }

    // Port 0 asks for any free port, which is why the address is read from the server's first line
    // below. The array points into `l.opt`, which must stay unchanged until the start.
    std::vector<const char*> args{l.opt.server.c_str(), "--listen", "127.0.0.1", "--port", "0", "--max-rooms", "1000000",
                                  "--max-per-address", "1000000", "--static", "/nonexistent"};
    if (!l.opt.threads.empty()) args.insert(args.end(), {"--threads", l.opt.threads.c_str()});
    args.push_back(nullptr);
    GSubprocess* server = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (server == nullptr) return 1;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server));
    const std::string first = readLine(out);
    const auto at = first.find("http://");
    if (at == std::string::npos) return 1;
    const std::string port = first.substr(first.rfind(':') + 1, first.find_last_of("0123456789") - first.rfind(':'));
    const GPid pid = std::stoi(g_subprocess_get_identifier(server));
    g_usleep(500000);
    // The baseline for memory per room, taken after a pause for start-up and before the first
    // client connects.
    const long rss0 = residentKiB(pid);

    struct Worker {
        GSubprocess* process;
        GDataInputStream* out;
    };
    std::vector<Worker> workers;
    const double joinStart = now();
    for (int w = 0; w < l.opt.workers; ++w) {
        // Multiplying before dividing leaves no gap and no overlap: 10 rooms over 3 workers give
        // 0–3, 3–6 and 6–10. The rate is split in proportion, so 200 becomes 60, 60 and 80.
        const int from = l.opt.rooms * w / l.opt.workers, to = l.opt.rooms * (w + 1) / l.opt.workers;
        const std::string rooms = std::to_string(to - from), seconds = std::to_string(l.opt.seconds),
                          rate = std::to_string(l.opt.rate * (to - from) / l.opt.rooms), first = std::to_string(from);
        // Starts this same program again. The strings are named variables because the array keeps
        // only pointers to them.
        const char* wargs[] = {"/proc/self/exe", "--rooms", rooms.c_str(), "--seconds", seconds.c_str(), "--rate",
                               rate.c_str(), "--worker", port.c_str(), first.c_str(), nullptr};
        GSubprocess* p = g_subprocess_newv(wargs, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), nullptr);
        if (p == nullptr) return 1;
        workers.push_back({p, g_data_input_stream_new(g_subprocess_get_stdout_pipe(p))});
    }
    std::size_t joined = 0, failed = 0;
    for (Worker& w : workers) {
        std::size_t j = 0, f = 0;
        // An empty line leaves both at 0, so a worker that ended early counts for nothing here.
        std::sscanf(readLine(w.out).c_str(), "joined %zu %zu", &j, &f);
        joined += j;
        failed += f;
    }
    const double joinTime = now() - joinStart;
    g_usleep(2000000);
    const long rss1 = residentKiB(pid);

    // Taken just before the first "go", so the joins do not count towards the CPU figure.
    const double cpu0 = cpuSeconds(pid), t0 = now();
    for (Worker& w : workers)
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(w.process), "go\n", 3, nullptr, nullptr, nullptr);
    std::vector<double> rtts;
    long offers = 0, unanswered = 0, candidates = 0;
    double t1 = t0, cpu1 = cpu0;
    for (Worker& w : workers) {
        // Workers are read one after another. A later one may block on its full pipe meanwhile,
        // but by then its run is over.
        for (std::string line = readLine(w.out); !line.empty(); line = readLine(w.out)) {
            if (line.compare(0, 4, "rtt ") == 0) rtts.push_back(std::atof(line.c_str() + 4));
            if (line.compare(0, 5, "done ") != 0) continue;
            long o = 0, u = 0, c = 0;
            std::sscanf(line.c_str(), "done %ld %ld %ld", &o, &u, &c);
            offers += o, unanswered += u, candidates += c;
            break;
        }
        // Overwritten after each worker, so the last values stand for the end of the slowest. The
        // span includes the wait for late answers and can exceed the seconds asked for.
        t1 = now();
        cpu1 = cpuSeconds(pid);
    }
    const long rss2 = residentKiB(pid);
    // The output has been read up to "done" by now, so a worker is not stuck on a full pipe when
    // it is waited for.
    for (Worker& w : workers) {
        g_subprocess_wait(w.process, nullptr, nullptr);
        g_object_unref(w.out);
        g_object_unref(w.process);
    }

    std::printf("rooms %d in %d client processes: %zu of %d participants joined (%zu failed) in %.1f s\n",
                l.opt.rooms, l.opt.workers, joined, l.opt.rooms * 5, failed, joinTime);
    std::printf("offers %ld (%.0f/s asked) over %.0f s: answers %zu, unanswered %ld, candidates delivered %ld\n",
                offers, l.opt.rate, l.opt.seconds, rtts.size(), unanswered, candidates);
    std::printf("round trip offer→answer: median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(rtts, 0.5) * 1e3,
                percentile(rtts, 0.99) * 1e3, percentile(rtts, 1.0) * 1e3);
    // Relative to one core, so a server with several busy threads can show more than 100%.
    std::printf("server CPU: %.2f s over %.1f s (%.0f%% of one core)\n", cpu1 - cpu0, t1 - t0,
                100 * (cpu1 - cpu0) / (t1 - t0));
    // Uses the larger of the two later samples. From 10000 KiB idle to 60000 and then 70000 with
    // 1000 rooms, the result is 60 KiB per room.
    std::printf("server memory: %ld KiB idle, %ld KiB with the rooms, %ld KiB after the run: %.1f KiB per room\n",
                rss0, rss1, rss2, static_cast<double>(std::max(rss1, rss2) - rss0) / l.opt.rooms);

    g_subprocess_send_signal(server, SIGTERM);
    // The server's output pipe stays open until it has exited, so what it prints while stopping
    // does not hit a closed pipe.
    g_subprocess_wait(server, nullptr, nullptr);
    g_object_unref(server);
    g_object_unref(out);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "latency_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

int connect_unix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_un address = unix_address(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Bytes read at one moment, handed on `delay` later.
struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

// The protocol's framing of one direction, read as it passes: the
// client's setup and requests (their opcodes by sequence number) up, the
// server's setup reply, replies, errors and events down. Little-endian.
struct Framing {
    bool set_up = false;       // past the setup message
    unsigned char head[32];    // the message head read so far
    std::size_t have = 0;      // bytes of it
    std::uint64_t skip = 0;    // bytes of the current message still to pass
};

std::uint32_t u16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t u32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Calls `on_head(head)` for each message head once `need(head, have)`
// says it is whole; `on_head` answers the bytes of the message beyond it.
template <class Need, class OnHead>
void frame(Framing& f, const char* data, std::size_t n, Need need, OnHead on_head) {
    while (n > 0) {
        if (f.skip > 0) {
            const std::size_t passed = std::size_t(std::min<std::uint64_t>(f.skip, n));
            f.skip -= passed, data += passed, n -= passed;
            continue;
        }
        const std::size_t wanted = need(f);
        if (f.have < wanted) {
            const std::size_t taken = std::min(wanted - f.have, n);
            std::memcpy(f.head + f.have, data, taken);
            f.have += taken, data += taken, n -= taken;
            if (f.have < wanted || need(f) > f.have) continue;
        }
        f.skip = on_head(f);
        f.have = 0;
    }
}

struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    bool closed = false;  // `from` ended; the queue still drains
    // With a rate: when the link has carried everything read so far.
    Clock::time_point link_free{};
    std::atomic<std::uint64_t>* counted = nullptr;
    Framing framing;
};

// How the relay delays what it carries.
struct Line {
    std::chrono::milliseconds delay;
    std::uint64_t rate;  // bytes per second; 0: unlimited
};

struct Link {
    Direction up;    // client to server
    Direction down;  // server to client
    std::uint16_t sequence = 0;                    // of the last request
    std::vector<unsigned char> opcodes = std::vector<unsigned char>(65536);  // by sequence
    ~Link() {
        close(up.from);
        close(down.from);
    }
};

struct Tally {
    std::atomic<std::uint64_t>* replies;
    std::atomic<std::uint64_t>* by_opcode;
};

// The requests a client sent: each one's opcode under its sequence number.
void read_requests(Link& link, const char* data, std::size_t n) {
    Framing& f = link.up.framing;
    auto need = [](const Framing& f) -> std::size_t {
        if (!f.set_up) return 12;
        if (f.have >= 4 && u16(f.head + 2) == 0) return 8;  // BIG-REQUESTS length
        return 4;
    };
    frame(f, data, n, need, [&link](Framing& f) -> std::uint64_t {
        if (!f.set_up) {
            f.set_up = true;
            auto pad = [](std::uint32_t x) { return (x + 3) & ~3u; };
            return pad(u16(f.head + 6)) + pad(u16(f.head + 8));
        }
        const std::uint32_t words = u16(f.head + 2);
        const std::uint64_t length = words != 0 ? std::uint64_t(words) * 4 : std::uint64_t(u32(f.head + 4)) * 4;
        link.opcodes[++link.sequence] = f.head[0];
        return length > f.have ? length - f.have : 0;
    });
}

// What the server sent: each reply counted by the request it answers.
void read_answers(Link& link, const char* data, std::size_t n, const Tally& tally) {
    Framing& f = link.down.framing;
    auto need = [](const Framing& f) -> std::size_t { return f.set_up ? 32 : 8; };
    frame(f, data, n, need, [&](Framing& f) -> std::uint64_t {
        if (!f.set_up) {
            f.set_up = true;
            return std::uint64_t(u16(f.head + 6)) * 4;
        }
        const int type = f.head[0] & 0x7F;
        if (type == 1) {
            tally.replies->fetch_add(1, std::memory_order_relaxed);
            tally.by_opcode[link.opcodes[u16(f.head + 2)]].fetch_add(1, std::memory_order_relaxed);
        }
        return type == 1 || type == 35 ? std::uint64_t(u32(f.head + 4)) * 4 : 0;
    });
}

// Reads what `d.from` has; false when it ended.
bool take_in(Link& link, Direction& d, const Line& line, const Tally& tally) {
    char buffer[65536];
    const ssize_t n = read(d.from, buffer, sizeof buffer);
    if (n > 0) {
        if (&d == &link.up) {
            read_requests(link, buffer, std::size_t(n));
        } else {
            read_answers(link, buffer, std::size_t(n), tally);
        }
        auto sent = Clock::now();
        if (line.rate > 0) {
            // Carried after whatever the link still carries, at its rate.
            const auto start = std::max(sent, d.link_free);
            const std::chrono::nanoseconds carrying(
                std::int64_t(double(n) * 1e9 / double(line.rate)));
            d.link_free = start + std::chrono::duration_cast<Clock::duration>(carrying);
            sent = d.link_free;
        }
        d.queue.push_back(Chunk{sent + line.delay, std::vector<char>(buffer, buffer + n)});
        d.queued += std::size_t(n);
        d.counted->fetch_add(std::uint64_t(n), std::memory_order_relaxed);
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Writes the chunks that are due; false when the other side is gone.
// `handed` is set to now when something was written.
bool hand_on(Direction& d, std::atomic<Clock::rep>* handed) {
    const auto now = Clock::now();
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& c = d.queue.front();
        const ssize_t n = write(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        c.sent += std::size_t(n);
        if (handed != nullptr && n > 0)
            handed->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (c.sent < c.bytes.size()) return true;
        d.queued -= c.bytes.size();
        d.queue.pop_front();
    }
    return true;
}

}  // namespace

LatencyRelay::LatencyRelay(const std::string& upstream_display, std::chrono::milliseconds delay,
                           std::uint64_t bytes_per_second, std::chrono::seconds lifetime)
    : upstream_path_("/tmp/.X11-unix/X" + upstream_display.substr(upstream_display.find(':') + 1)),
      delay_(delay),
      rate_(bytes_per_second),
      lifetime_(lifetime) {
    // A display number no server holds: its lock file, made exclusively,
    // keeps servers started meanwhile off it.
    for (int number = 300; number < 400 && listener_ < 0; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) continue;
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
        if (write(fd, pid, std::size_t(length)) != length) {
        }
        close(fd);
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        unlink(path.c_str());  // left by a server that is gone: we hold its lock
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unix_address(path);
        if (listener >= 0 &&
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, max_clients) == 0) {
            listener_ = listener;
            lock_path_ = lock;
            socket_path_ = path;
            char name[16];
            std::snprintf(name, sizeof name, ":%d", number);
            display_ = name;
            break;
        }
        if (listener >= 0) close(listener);
        unlink(lock.c_str());
    }
    if (listener_ < 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    set_nonblocking(listener_);
    thread_ = std::thread([this] { run(); });
}

LatencyRelay::~LatencyRelay() {
    if (thread_.joinable()) {
        if (write(stop_pipe_[1], "x", 1) != 1) {
        }
        thread_.join();
    }
    for (int fd : stop_pipe_) {
        if (fd >= 0) close(fd);
    }
    if (listener_ >= 0) close(listener_);
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
    if (!lock_path_.empty()) unlink(lock_path_.c_str());
}

void LatencyRelay::reset_replies() {
    replies_.store(0, std::memory_order_relaxed);
    for (auto& count : opcode_replies_) count.store(0, std::memory_order_relaxed);
}

void LatencyRelay::run() {
    const Tally tally{&replies_, opcode_replies_};
    const auto end = Clock::now() + lifetime_;
    std::vector<std::unique_ptr<Link>> links;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) return;
        // What to wait for: the stop pipe, a new client, input on every
        // side whose queue has room, and the next chunk falling due.
        fds.clear();
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        fds.push_back({listener_, short(links.size() < std::size_t(max_clients) ? POLLIN : 0), 0});
        // A side that is written to and cannot take more is waited on with
        // POLLOUT rather than by the clock.
        auto next_due = end;
        for (auto& link : links) {
            for (Direction* d : {&link->up, &link->down}) {
                const Direction& other = d == &link->up ? link->down : link->up;
                short events = !d->closed && d->queued < max_queued ? POLLIN : 0;
                if (!other.queue.empty() && other.queue.front().due <= now) {
                    events |= POLLOUT;
                } else if (!other.queue.empty()) {
                    next_due = std::min(next_due, other.queue.front().due);
                }
                fds.push_back({d->from, events, 0});
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_due - now);
        const int timeout = int(std::clamp<long long>(wait.count() + 1, 0, 100));
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;

        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            const int server = client >= 0 ? connect_unix(upstream_path_) : -1;
            if (server >= 0) {
                set_nonblocking(server);
                auto link = std::make_unique<Link>();
                link->up.from = client, link->up.to = server;
                link->down.from = server, link->down.to = client;
                link->up.counted = &bytes_up_;
                link->down.counted = &bytes_down_;
                links.push_back(std::move(link));
            } else if (client >= 0) {
                close(client);
            }
        }
        std::size_t k = 2;
        for (auto& link : links) {
            for (Direction* d : {&link->up, &link->down}) {
                if (fds[k++].revents & (POLLIN | POLLHUP | POLLERR))
                    d->closed = !take_in(*link, *d, Line{delay_, rate_}, tally);
            }
        }
        // A link ends once either side has ended and what it sent has
        // been handed on (or cannot be).
        std::erase_if(links, [this](std::unique_ptr<Link>& link) {
            const bool alive = hand_on(link->up, &last_up_) && hand_on(link->down, nullptr);
            const bool drained = (link->up.closed && link->up.queue.empty()) ||
                                 (link->down.closed && link->down.queue.empty());
            return !alive || drained;
        });
    }
}

}  // namespace bench

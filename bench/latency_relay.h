// SPDX-License-Identifier: MIT
// A relay that puts a fixed latency between X clients and a local X
// server, as an SSH-forwarded display would: it serves a display of its
// own on a Unix socket and hands every byte on to the real server's
// socket, in order, `delay` after it arrived, in both directions.
//
// With a rate (bytes per second), each direction is also a link of that
// bandwidth: a chunk is handed on once the link has carried it after the
// chunks before it, and `delay` after that, so a burst waits behind
// itself as it would on a slow line. The relay keeps reading meanwhile
// (as an SSH client does), so the program never blocks on a write.
//
// It counts the bytes each direction carried: what the clients wrote to
// their X connections, and what the server answered; and, reading the
// protocol's framing (little-endian clients), the replies the server sent
// by the request they answer, each of which a client that waits on it
// pays a whole round trip for; and when it last handed a client's bytes
// to the server.
//
// Local only (Unix sockets under /tmp/.X11-unix), bounded (at most
// max_queued bytes waiting per direction, then it stops reading that
// side; at most max_clients connections), and it stops by itself after
// `lifetime` even if nobody stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class LatencyRelay {
public:
    static constexpr std::size_t max_queued = 64u << 20;
    static constexpr int max_clients = 8;

    // Relays to the server of `upstream_display` (":N"); a rate of 0
    // leaves the bandwidth unlimited.
    LatencyRelay(const std::string& upstream_display, std::chrono::milliseconds delay,
                 std::uint64_t bytes_per_second = 0,
                 std::chrono::seconds lifetime = std::chrono::seconds(600));
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    bool ok() const { return listener_ >= 0; }
    // The relay's own display (":M") for XOpenDisplay.
    const std::string& display() const { return display_; }

    // Bytes read so far from the clients (their requests) and from the
    // server (its replies, events and errors), over every connection.
    // Another thread may read them at any time; a byte is counted before
    // it is handed on, so once the server has answered a request, every
    // byte written before it is counted.
    std::uint64_t bytes_up() const { return bytes_up_.load(std::memory_order_relaxed); }
    std::uint64_t bytes_down() const { return bytes_down_.load(std::memory_order_relaxed); }

    // Replies so far, over every connection, and those to requests of one
    // major opcode (an extension's is the one QueryExtension gave it).
    std::uint64_t replies() const { return replies_.load(std::memory_order_relaxed); }
    std::uint64_t replies_to(int opcode) const {
        return opcode_replies_[opcode & 0xFF].load(std::memory_order_relaxed);
    }
    // When a client's bytes were last handed to the server (the epoch
    // before any).
    std::chrono::steady_clock::time_point last_up() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(last_up_.load(std::memory_order_relaxed)));
    }
    // Forgets the replies counted so far.
    void reset_replies();

private:
    void run();

    std::string upstream_path_;
    std::string display_;
    std::string socket_path_;
    std::string lock_path_;
    std::chrono::milliseconds delay_;
    std::uint64_t rate_;
    std::chrono::seconds lifetime_;
    std::atomic<std::uint64_t> bytes_up_{0};
    std::atomic<std::uint64_t> bytes_down_{0};
    std::atomic<std::uint64_t> replies_{0};
    std::atomic<std::uint64_t> opcode_replies_[256] = {};
    std::atomic<std::chrono::steady_clock::rep> last_up_{0};
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace bench

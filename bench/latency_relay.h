// SPDX-License-Identifier: MIT
// A relay that puts a fixed latency between X clients and a local X
// server, as an SSH-forwarded display would: it serves a display of its
// own on a Unix socket and hands every byte on to the real server's
// socket, in order, `delay` after it arrived, in both directions.
//
// Local only (Unix sockets under /tmp/.X11-unix), bounded (at most
// max_queued bytes waiting per direction, then it stops reading that
// side; at most max_clients connections), and it stops by itself after
// `lifetime` even if nobody stops it. Bandwidth is not limited.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace bench {

class LatencyRelay {
public:
    static constexpr std::size_t max_queued = 64u << 20;
    static constexpr int max_clients = 8;

    // Relays to the server of `upstream_display` (":N").
    LatencyRelay(const std::string& upstream_display, std::chrono::milliseconds delay,
                 std::chrono::seconds lifetime = std::chrono::seconds(600));
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    bool ok() const { return listener_ >= 0; }
    // The relay's own display (":M") for XOpenDisplay.
    const std::string& display() const { return display_; }

private:
    void run();

    std::string upstream_path_;
    std::string display_;
    std::string socket_path_;
    std::string lock_path_;
    std::chrono::milliseconds delay_;
    std::chrono::seconds lifetime_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace bench

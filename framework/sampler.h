// The background sampler thread: CSV rows every interval, the screenshot
// after the window has settled, and a clean end on SIGINT/SIGTERM.
#pragma once

#include <X11/Xlib.h>

#include <atomic>

extern std::atomic<int> stop_requested;
extern int wake_pipe[2];

// pipe2 with close-on-exec and a non-blocking write end; on failure both
// ends stay -1.
bool create_wake_pipe();

// The SIGINT/SIGTERM handler: sets the flag and pokes the pipe. Only write.
void on_stop_signal(int signal_number);

// Installs on_stop_signal for SIGTERM, then SIGINT.
void install_stop_handlers();

// The thread body; it never returns, it ends the process.
[[noreturn]] void sampler_main(Display* display, Window window);

// Starts sampler_main on a detached thread.
void start_sampler_thread(Display* display, Window window);

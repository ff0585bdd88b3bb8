#include "framework/sampler.h"
#include <cstdlib>
// Placeholder: the sampler thread is being written.
std::atomic<int> stop_requested{0};
int wake_pipe[2] = {-1, -1};
bool create_wake_pipe() { return false; }
void on_stop_signal(int) { stop_requested = 1; }
void install_stop_handlers() {}
void sampler_main(Display*, Window) { std::abort(); }
void start_sampler_thread(Display*, Window) {}

// SPDX-License-Identifier: MIT
// The floor of watching: what reading /proc/slabinfo every two seconds
// costs with no parsing, no report and no window. Most of it is the
// kernel's work of producing the file, which every slab monitor pays.
// Runs until it is killed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main() {
    static char buffer[1 << 16];
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        const int fd = open("/proc/slabinfo", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        }
        timespec pause{2, 0};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
}

// SPDX-License-Identifier: MIT
#include "harness/allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> count{0};
}

// Not inlined, so that the compiler sees a matched pair of malloc and free.
__attribute__((noinline)) void* operator new(std::size_t size) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace harness {

long allocations() { return count.load(std::memory_order_relaxed); }

}  // namespace harness

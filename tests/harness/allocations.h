// SPDX-License-Identifier: MIT
// A count of every C++ allocation in the test program that uses it, to
// show that a path allocates nothing in its steady state. Calling
// allocations() links in the counting operator new and delete.
#pragma once

namespace harness {

// Every operator new so far, in this process.
long allocations();

}  // namespace harness

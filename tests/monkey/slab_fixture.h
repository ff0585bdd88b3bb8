// SPDX-License-Identifier: MIT
// The slab data the monkey feeds the program: a file bind-mounted over
// /proc/slabinfo in the program's own mount namespace, rewritten between
// samples with caches appearing, vanishing, growing and shrinking, huge
// and zero numbers, long names and now and then lines the reader must
// skip.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace monkey {

// How to start a program with a file over /proc/slabinfo: the words that
// go before "sh -c 'mount --bind ...'", or a reason there is no way.
struct SlabMount {
    std::vector<std::string> unshare;  // empty: no way
    std::string how;                   // what the words do, for the summary
    std::string why_not;
};

// Tries a private mount namespace (root), then one inside a user
// namespace of our own (any user), with a probe that reads the file back
// through /proc/slabinfo.
SlabMount find_slab_mount(const std::string& fixture);

// The command that runs `command` with `fixture` over /proc/slabinfo.
std::vector<std::string> with_slab_fixture(const SlabMount& mount, const std::string& fixture,
                                           const std::vector<std::string>& command);

class SlabFixture {
public:
    explicit SlabFixture(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // A fresh set of caches for a new session.
    std::string reset(std::mt19937_64& rng);
    // The caches changed as between two samples of a wild machine. Both
    // rewrite the file and answer a line saying what changed.
    std::string change(std::mt19937_64& rng);

private:
    struct Cache {
        std::string name;
        std::string active, total, size;  // decimal text, perhaps past 64 bits
        std::uint64_t per_slab = 0, pages = 0;
    };

    Cache new_cache(std::mt19937_64& rng);
    std::string write(std::mt19937_64& rng, const std::string& what);

    std::string path_;
    std::vector<Cache> caches_;
    int serial_ = 0;  // keeps the invented names apart
};

// Rewrites the file where it is (truncate, write): the bind mount holds
// its inode, which a rename would leave behind.
bool rewrite_in_place(const std::string& path, const std::string& content);

}  // namespace monkey

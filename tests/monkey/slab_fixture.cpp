// SPDX-License-Identifier: MIT
#include "slab_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "harness/xharness.h"

namespace monkey {

namespace {

using Rng = std::mt19937_64;

// Both ends are included, and lo must not exceed hi. Callers write std::uint64_t{0} rather than 0
// because mixed argument types would make the choice between the two overloads ambiguous.
std::uint64_t between(Rng& rng, std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}
int between(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// After sh -c, the first word behind the script becomes $0, here the fixture's path, and the rest
// become "$@", the command. The && keeps the command from running over the real /proc/slabinfo
// when the mount fails, and exec lets it replace the shell, so its exit status is what the caller
// gets.
const char* const mount_script = "mount --bind \"$0\" /proc/slabinfo && exec \"$@\"";

// A count or a size as the kernel never writes it, now and then: zero,
// the 32-bit edge, past 64 bits, with leading zeros.
std::string wild_number(Rng& rng, std::uint64_t usual_max) {
    // The bands are cumulative percentages: 60 in 100 are ordinary values up to usual_max, the
    // next 10 are zero, and so on down to the last 4, which get leading zeros. The result is text
    // because some values fit no integer type.
    const int roll = between(rng, 1, 100);
    if (roll <= 60) return std::to_string(between(rng, std::uint64_t{0}, usual_max));
    if (roll <= 70) return "0";
    if (roll <= 78)
        return std::to_string(between(rng, std::uint64_t{0}, std::uint64_t{4294967295u}));
    if (roll <= 82) return "4294967295";
    if (roll <= 85) return "4294967296";
    if (roll <= 90)
        return std::to_string(
            between(rng, std::uint64_t{4294967296u}, std::numeric_limits<std::uint64_t>::max()));
    if (roll <= 93) return "18446744073709551615";
    if (roll <= 96) {  // past 64 bits
        std::string digits(static_cast<std::size_t>(between(rng, 21, 40)), '9');
        for (char& c : digits) c = static_cast<char>('0' + between(rng, 0, 9));
        // A leading 1 with at least 20 digits after it is 10^20 or more, above the 64-bit maximum
        // of about 1.8 * 10^19, so value_of always refuses this text.
        digits[0] = '1';
        return digits;
    }
    const std::string zeros(static_cast<std::size_t>(between(rng, 1, 12)), '0');
    return zeros + std::to_string(between(rng, std::uint64_t{0}, usual_max));
}

// The value of a number's text, if it fits 64 bits.
bool value_of(const std::string& text, std::uint64_t& value) {
    // from_chars takes no leading blank or plus sign and reports overflow as an error. The end
    // test refuses trailing characters. Leading zeros pass: "0012" gives 12.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

const char* const known_names[] = {
    "kmalloc-8",
    "kmalloc-64",
    "kmalloc-512",
    "kmalloc-8k",
    "kmalloc-rcl-128",
    "dma-kmalloc-256",
    "dentry",
    "inode_cache",
    "ext4_inode_cache",
    "radix_tree_node",
    "buffer_head",
    "task_struct",
    "vm_area_struct",
    "anon_vma_chain",
    "sock_inode_cache",
    "TCPv6",
    "UDP",
    "names_cache",
    "filp",
    "signal_cache",
    "mm_struct",
    "proc_inode_cache",
    "shmem_inode_cache",
    "xfs_inode",
    "btrfs_inode",
    "nf_conntrack",
    "fuse_inode",
    "skbuff_head_cache",
    "Acpi-Operand",
    "kernfs_node_cache",
    "ovl_inode",
    "io_kiocb",
};

// Neither alphabet has a blank or a line end, so the result stays one word on one line. With odd
// set, about one character in ten is a byte from 0x80 to 0xFF and the others come from the wider
// alphabet.
std::string random_chars(Rng& rng, std::size_t length, bool odd) {
    static const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789_-.:";
    static const std::string wide =
        plain + "ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"$%&'()*+/;<=>?@[\\]^`{|}~";
    std::string s;
    for (std::size_t i = 0; i < length; ++i) {
        if (odd && chance(rng, 0.1)) {  // bytes past ASCII: Latin-1, pieces of UTF-8
            s += static_cast<char>(between(rng, 0x80, 0xFF));
            continue;
        }
        const std::string& from = odd ? wide : plain;
        s += from[static_cast<std::size_t>(between(rng, 0, static_cast<int>(from.size()) - 1))];
    }
    return s;
}

// A line the reader must skip or take apart, now and then one it may
// take as it stands (signs, tabs, leading blanks).
std::string odd_line(Rng& rng) {
    const std::string name =
        random_chars(rng, static_cast<std::size_t>(between(rng, 1, 30)), false);
    switch (between(rng, 0, 15)) {
        case 0: return name + " 12 34";
        case 1: return name + " -5 10 64 1 1 : tunables 0 0 0 : slabdata 1 1 0";
        case 2: return name + " abc 10 64";
        case 3: return name + " 1.5 10 64";
        case 4: {  // longer than the reader's pieces
            std::string tail =
                random_chars(rng, static_cast<std::size_t>(between(rng, 500, 3000)), true);
            return chance(rng, 0.5) ? name + " 1 2 3 " + tail : tail;
        }
        case 5: {
            std::string junk;
            // Byte 0 is left out, and a line end becomes a blank so that the junk remains a single
            // line.
            for (int i = between(rng, 1, 200); i > 0; --i) {
                char c = static_cast<char>(between(rng, 1, 255));
                junk += c == '\n' ? ' ' : c;
            }
            return junk;
        }
        // Built with a count because a "\0" literal would be read as an empty C string and add
        // nothing.
        case 6: return name + std::string(1, '\0') + "x 1 2 3";
        case 7: return "";
        case 8: return std::string(static_cast<std::size_t>(between(rng, 1, 40)), ' ');
        case 9: return "# name <active_objs> <num_objs> <objsize>";
        case 10: return "slabinfo - version: 9.9";
        case 11: return "slabinfo_cache 1 2 3";
        case 12: return name + "\t7\t8\t96";
        case 13: return name + " 1 2 3\r";
        case 14: return "   " + name + " +5 +6 +7";
        default: return name + " 0x10 0x20 0x40";
    }
}

}  // namespace

// Writes a probe text to the fixture, overwriting what it held, then tries each way of mounting it
// by running cat on /proc/slabinfo. The first way that works is returned with `how` set; otherwise
// `why_not` collects the reason for each failure.
SlabMount find_slab_mount(const std::string& fixture) {
    const std::string probe =
        "slabinfo - version: 2.1\nmonkey_probe 1 2 3 4 1 : tunables 0 0 0 : slabdata 1 1 0\n";
    SlabMount found;
    if (!rewrite_in_place(fixture, probe)) {
        found.why_not = "cannot write " + fixture;
        return found;
    }
    struct Way {
        std::vector<std::string> words;
        const char* how;
    };
    std::vector<Way> ways;
    // Root tries the plain mount namespace first and has the user namespace as fallback; other
    // users have only the latter, where --map-root-user gives them the root identity that mounting
    // needs.
    if (xh::is_root())
        ways.push_back({{"-m", "--propagation", "private"}, "a private mount namespace"});
    ways.push_back({{"--user", "--map-root-user", "--mount", "--propagation", "private"},
                    "a mount namespace in a user namespace of its own"});
    for (const Way& way : ways) {
        SlabMount candidate;
        candidate.unshare = way.words;
        xh::LaunchOptions launch;
        const std::vector<std::string> command =
            with_slab_fixture(candidate, fixture, {"cat", "/proc/slabinfo"});
        launch.binary = command[0];
        launch.args.assign(command.begin() + 1, command.end());
        const xh::RunResult result = xh::run_to_exit(launch, 20.0);
        // The output must equal the probe exactly, since a zero status alone would not show that
        // cat read the fixture and not the kernel's own file.
        if (result.status == 0 && result.out == probe) {
            candidate.how = way.how;
            return candidate;
        }
        // Keeps the first line of the error output; without a line end, find returns npos and
        // substr takes it all.
        const std::string said = result.err.substr(0, result.err.find('\n'));
        if (!found.why_not.empty()) found.why_not += "; ";
        found.why_not += std::string(way.how) + ": " +
                         (said.empty() ? "status " + std::to_string(result.status) : said);
    }
    return found;
}

std::vector<std::string> with_slab_fixture(const SlabMount& mount, const std::string& fixture,
                                           const std::vector<std::string>& command) {
    // The words nest as unshare, its options, sh -c with the script, the fixture, then the
    // command. The fixture must directly follow the script, which reads it as $0.
    std::vector<std::string> words = {"unshare"};
    words.insert(words.end(), mount.unshare.begin(), mount.unshare.end());
    for (const char* w : {"sh", "-c", mount_script}) words.emplace_back(w);
    words.push_back(fixture);
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

bool rewrite_in_place(const std::string& path, const std::string& content) {
    // Truncating keeps the same inode, which a bind mount is tied to. Replacing the file by a
    // rename would leave the mount showing the old one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried and a short one continues from `done`; any other failure
        // leaves `done` below the content's size, which makes the result false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close stands first so that it runs even after an incomplete write.
    return close(fd) == 0 && done == content.size();
}

SlabFixture::Cache SlabFixture::new_cache(Rng& rng) {
    Cache c;
    // Picks the kind of name by percentage. While caches_ is empty there is no name to repeat, so
    // that band falls through to the last branch.
    const int kind = between(rng, 1, 100);
    if (kind <= 55) {
        c.name = known_names[between(rng, 0, static_cast<int>(std::size(known_names)) - 1)];
        if (chance(rng, 0.7)) c.name += "-" + std::to_string(++serial_);
    } else if (kind <= 70) {  // a long name, up to the 63 the reader keeps
        c.name = random_chars(rng, static_cast<std::size_t>(between(rng, 40, 63)), false);
    } else if (kind <= 78) {  // longer than that: cut to 63
        c.name = random_chars(rng, static_cast<std::size_t>(between(rng, 64, 200)), false);
    } else if (kind <= 85) {  // punctuation and bytes past ASCII
        c.name = random_chars(rng, static_cast<std::size_t>(between(rng, 1, 63)), true);
    } else if (kind <= 90 && !caches_.empty()) {  // a name twice
        c.name = caches_[static_cast<std::size_t>(between(rng, 0, int(caches_.size()) - 1))].name;
    } else {
        c.name = random_chars(rng, static_cast<std::size_t>(between(rng, 1, 20)), false) +
                 std::to_string(++serial_);
    }
    // A name the reader would skip as a header line is an odd line's job.
    if (c.name[0] == '#' || c.name.rfind("slabinfo", 0) == 0) c.name.insert(0, "x");
    c.total = wild_number(rng, chance(rng, 0.5) ? 5000 : 3000000);
    std::uint64_t total = 0;
    // With a total of 12, the active count is drawn from 0 to 12. About one time in ten, or when
    // the total does not fit 64 bits, it is drawn without regard to the total.
    if (value_of(c.total, total) && chance(rng, 0.9)) {
        c.active = std::to_string(between(rng, std::uint64_t{0}, total));
    } else {  // more in use than allocated, or wild of its own
        c.active = wild_number(rng, 3000000);
    }
    static const int sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};
    if (chance(rng, 0.85)) {
        const int size = sizes[between(rng, 0, 12)];
        // Adds 0, 8, 16 or 24 bytes to a usual size, so 96 can become 120.
        c.size = std::to_string(size + between(rng, 0, 3) * 8);
    } else {
        c.size = wild_number(rng, 1u << 20);
    }
    c.per_slab = between(rng, std::uint64_t{1}, std::uint64_t{512});
    c.pages = between(rng, std::uint64_t{1}, std::uint64_t{8});
    return c;
}

std::string SlabFixture::reset(Rng& rng) {
    // Cleared before refilling, so a repeated name can come only from the new set.
    caches_.clear();
    const int roll = between(rng, 1, 100);
    // In 100 resets about 3 give no cache at all, 60 give 50 to 400, and 2 give 1500 to 5000.
    const int count = roll <= 3    ? 0
                      : roll <= 13 ? between(rng, 1, 50)
                      : roll <= 73 ? between(rng, 50, 400)
                      : roll <= 98 ? between(rng, 400, 1500)
                                   : between(rng, 1500, 5000);
    for (int i = 0; i < count; ++i) caches_.push_back(new_cache(rng));
    return write(rng, "fresh");
}

// Mostly removes some caches, alters some of the rest, inserts new ones and then writes the file.
// The returned text gives these as + added, - gone and ~ changed. About 4 calls in 100 start
// afresh through reset, and 2 empty the list.
std::string SlabFixture::change(Rng& rng) {
    const int roll = between(rng, 1, 100);
    if (roll <= 4) return reset(rng);
    if (roll <= 6) {
        caches_.clear();
        return write(rng, "every cache gone");
    }
    const double vanish = chance(rng, 0.5) ? 0.02 : 0.3;
    const std::size_t before = caches_.size();
    std::erase_if(caches_, [&](const Cache&) { return chance(rng, vanish); });
    const std::size_t gone = before - caches_.size();
    int changed = 0;
    for (Cache& c : caches_) {
        if (!chance(rng, 0.3)) continue;
        ++changed;
        std::uint64_t total = 0, active = 0;
        // Numbers that do not fit 64 bits cannot be scaled, so such a cache is replaced whole; it
        // still counts as changed.
        if (!value_of(c.total, total) || !value_of(c.active, active) || chance(rng, 0.05)) {
            c = new_cache(rng);  // the same place, other numbers
            continue;
        }
        // Grows or shrinks by up to a factor of 8, saturating at 64 bits.
        const double factor = std::exp2(std::uniform_real_distribution<double>(-3, 3)(rng));
        // Converting a double of 2^64 or more to uint64_t is undefined, so values from 1.8e19,
        // just below that, become the maximum: 1e19 times 4 saturates.
        const auto scaled = [factor](std::uint64_t v) {
            const double x = static_cast<double>(v) * factor;
            return x >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                               : static_cast<std::uint64_t>(x);
        };
        total = scaled(total);
        c.total = std::to_string(total);
        // Active is scaled by the same factor, then capped. Total 100 and active 150, doubled,
        // become 200 and 200, not 300.
        c.active = std::to_string(std::min(scaled(active), total));
    }
    const int added = chance(rng, 0.05) ? between(rng, 200, 1000) : between(rng, 0, 30);
    for (int i = 0; i < added && caches_.size() < 6000; ++i) {
        // The upper bound is the size itself, which inserts at the end and also works for an empty
        // list.
        const auto at = static_cast<std::ptrdiff_t>(between(rng, std::uint64_t{0}, caches_.size()));
        caches_.insert(caches_.begin() + at, new_cache(rng));
    }
    return write(rng, "+" + std::to_string(added) + " -" + std::to_string(gone) + " ~" +
                          std::to_string(changed));
}

// Builds the whole text in memory, then hands it to rewrite_in_place. The returned line describes
// the data for the caller, or says that the file could not be rewritten.
std::string SlabFixture::write(Rng& rng, const std::string& what) {
    std::string text;
    const bool header = chance(rng, 0.95);
    if (header) {
        text += "slabinfo - version: 2.1\n";
        text +=
            "# name            <active_objs> <num_objs> <objsize> <objperslab> "
            "<pagesperslab> : tunables <limit> <batchcount> <sharedfactor> : slabdata "
            "<active_slabs> <num_slabs> <sharedavail>\n";
    }
    const int odd = chance(rng, 0.3) ? between(rng, 1, 6) : 0;
    std::vector<std::size_t> odd_at;
    for (int i = 0; i < odd; ++i) odd_at.push_back(between(rng, std::uint64_t{0}, caches_.size()));
    // Sorted so that one forward pass can place them all; equal positions give odd lines in a row.
    std::sort(odd_at.begin(), odd_at.end());
    std::size_t next_odd = 0;
    char line[256];
    // Runs one step past the last cache so that odd lines can follow it. With 3 caches, position 3
    // is the end, and the break below stops before caches_[3] is read.
    for (std::size_t i = 0; i <= caches_.size(); ++i) {
        while (next_odd < odd_at.size() && odd_at[next_odd] == i) {
            text += odd_line(rng) + "\n";
            ++next_odd;
        }
        if (i == caches_.size()) break;
        const Cache& c = caches_[i];
        text += c.name;
        // The name is appended apart from this buffer because it can have 200 characters. The
        // three texts have at most 40 digits each, which makes the rest about 190 characters,
        // within the 256. Longer numbers push the columns right, as %6s only sets a minimum width.
        std::snprintf(line, sizeof line,
                      " %6s %6s %6s %4llu %4llu : tunables    0    0    0 : slabdata %6llu %6llu "
                      "     0\n",
                      c.active.c_str(), c.total.c_str(), c.size.c_str(),
                      static_cast<unsigned long long>(c.per_slab),
                      static_cast<unsigned long long>(c.pages),
                      static_cast<unsigned long long>(c.per_slab),
                      static_cast<unsigned long long>(c.per_slab));
        text += line;
    }
    // Without header, caches and odd lines the text is empty, and pop_back on an empty string is
    // undefined.
    const bool open_end = !text.empty() && chance(rng, 0.15);
    if (open_end) text.pop_back();  // no line end after the last line
    if (!rewrite_in_place(path_, text)) return "slab data: cannot rewrite " + path_;
    return "slab data " + what + ": " + std::to_string(caches_.size()) + " caches" +
           (odd > 0 ? ", " + std::to_string(odd) + " odd lines" : "") +
           (header ? "" : ", no header") + (open_end ? ", no final line end" : "") + ", " +
           std::to_string(text.size()) + " bytes";
}

}  // namespace monkey

// SPDX-License-Identifier: MIT
// The PNG writer checked against independent code: libpng decodes the
// files, zlib recomputes the checksums, and the stored-block layout is
// walked byte by byte.
#include <gtest/gtest.h>
#include <grp.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/png.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/ravel_png_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes random_pixels(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes pixels(static_cast<std::size_t>(width) * height * 3);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
    return pixels;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok = false;
};

// Splits the file into chunks after checking the signature; each chunk's
// CRC is recomputed with zlib.
std::vector<Chunk> parse_chunks(const Bytes& file) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> chunks;
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(file, at);
        if (at + 12 + length > file.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.data.assign(file.begin() + static_cast<long>(at + 8),
                      file.begin() + static_cast<long>(at + 8 + length));
        const uLong crc = crc32(0, &file[at + 4], 4 + length);
        c.crc_ok = crc == be32(file, at + 8 + length);
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    return chunks;
}

struct StoredBlock {
    std::uint8_t header;
    std::size_t length;
};

// Walks the zlib stream of stored blocks; the concatenated data goes to
// `inflated`. False on any malformed part.
bool walk_zlib(const Bytes& z, std::vector<StoredBlock>& blocks, Bytes& inflated) {
    if (z.size() < 6 || z[0] != 0x78 || z[1] != 0x01) return false;
    std::size_t at = 2;
    for (;;) {
        if (at + 5 > z.size()) return false;
        const std::uint8_t header = z[at];
        const std::size_t len = z[at + 1] | z[at + 2] << 8;
        const std::size_t nlen = z[at + 3] | z[at + 4] << 8;
        if ((len ^ 0xFFFF) != nlen || at + 5 + len > z.size()) return false;
        blocks.push_back({header, len});
        inflated.insert(inflated.end(), z.begin() + static_cast<long>(at + 5),
                        z.begin() + static_cast<long>(at + 5 + len));
        at += 5 + len;
        if (header & 1) break;
    }
    if (at + 4 != z.size()) return false;
    return be32(z, at) == adler32(1, inflated.data(), static_cast<uInt>(inflated.size()));
}

// Decodes with libpng into RGB; empty on failure.
Bytes decode_with_libpng(const std::string& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    Bytes rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

// The filtered scanlines the IDAT must carry: a 0 before every row.
Bytes expected_image_data(const Bytes& pixels, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        out.push_back(0);
        const auto row = pixels.begin() + static_cast<long>(y) * width * 3;
        out.insert(out.end(), row, row + width * 3);
    }
    return out;
}

// Runs `body` in a forked child; answers what it reported ("" = fine).
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string report = body();
        const ssize_t n = write(fds[1], report.data(), report.size());
        _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " (child failed)";
    return report;
}

// The names in a directory, sorted.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(PngChecksums, KnownValues) {
    EXPECT_EQ(crc32_png(0, reinterpret_cast<const std::uint8_t*>("IEND"), 4), 0xAE426082u);
    EXPECT_EQ(adler32_png(1, reinterpret_cast<const std::uint8_t*>("Wikipedia"), 9), 0x11E60398u);
    EXPECT_EQ(crc32_png(0, nullptr, 0), 0u);
    EXPECT_EQ(adler32_png(1, nullptr, 0), 1u);
}

// Lengths around the 16-byte CRC step and the 5552-byte Adler run, with
// all-0xFF data for the largest sums, each also fed in two pieces.
TEST(PngChecksums, MatchZlibAcrossLengthsAndSplits) {
    const Bytes random = random_pixels(40000, 1, 7);
    const Bytes ones(random.size(), 0xFF);
    for (const Bytes* data : {&random, &ones}) {
        for (std::size_t len :
             {1u, 15u, 16u, 17u, 31u, 5551u, 5552u, 5553u, 11104u, 65535u, 65536u, 120000u}) {
            const std::uint8_t* p = data->data();
            const std::size_t n = std::min(len, data->size());
            const uLong want_crc = crc32(0, p, static_cast<uInt>(n));
            const uLong want_adler = adler32(1, p, static_cast<uInt>(n));
            EXPECT_EQ(crc32_png(0, p, n), want_crc) << "length " << n;
            EXPECT_EQ(adler32_png(1, p, n), want_adler) << "length " << n;
            const std::size_t cut = n / 3;
            EXPECT_EQ(crc32_png(crc32_png(0, p, cut), p + cut, n - cut), want_crc) << n;
            EXPECT_EQ(adler32_png(adler32_png(1, p, cut), p + cut, n - cut), want_adler) << n;
        }
    }
}

struct LayoutCase {
    int width, height;
    std::vector<StoredBlock> blocks;  // only checked when listed
    std::size_t file_size;            // 0: not checked
};

// Block boundaries, file size, byte layout and a lossless round trip
// through libpng, for sizes that hit the boundaries exactly.
TEST(PngWriter, LayoutAndRoundTrip) {
    const std::vector<LayoutCase> cases = {
        {28, 771, {{0x01, 65535}}, 0},             // exactly one full block
        {85, 256, {{0x00, 65535}, {0x01, 1}}, 0},  // one byte more
        {200, 150, {{0x00, 65535}, {0x01, 24615}}, 0},
        {1, 1, {{0x01, 4}}, 8 + 25 + 12 + 2 + 5 + 4 + 4 + 12},
        {960, 680, {}, 1959293},
    };
    TempDir dir;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bytes pixels = random_pixels(c.width, c.height, static_cast<unsigned>(c.width));
        const std::string path = dir.file("out.png");
        std::string error = "stale";
        ASSERT_TRUE(write_png(path, c.width, c.height, pixels.data(), error)) << error;
        EXPECT_EQ(error, "");
        const Bytes file = read_file(path);
        if (c.file_size != 0) {
            EXPECT_EQ(file.size(), c.file_size);
        }

        const std::vector<Chunk> chunks = parse_chunks(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        for (const Chunk& chunk : chunks) EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        const Bytes ihdr = {0,
                            0,
                            static_cast<std::uint8_t>(c.width >> 8),
                            static_cast<std::uint8_t>(c.width),
                            0,
                            0,
                            static_cast<std::uint8_t>(c.height >> 8),
                            static_cast<std::uint8_t>(c.height),
                            8,
                            2,
                            0,
                            0,
                            0};
        EXPECT_EQ(chunks[0].data, ihdr);
        EXPECT_TRUE(chunks[2].data.empty());

        std::vector<StoredBlock> blocks;
        Bytes inflated;
        ASSERT_TRUE(walk_zlib(chunks[1].data, blocks, inflated));
        EXPECT_EQ(inflated, expected_image_data(pixels, c.width, c.height));
        if (c.width == 960) {
            EXPECT_EQ(blocks.size(), 30u);
        }
        if (!c.blocks.empty()) {
            ASSERT_EQ(blocks.size(), c.blocks.size());
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                EXPECT_EQ(blocks[i].header, c.blocks[i].header) << "block " << i;
                EXPECT_EQ(blocks[i].length, c.blocks[i].length) << "block " << i;
            }
        }

        int width = 0, height = 0;
        EXPECT_EQ(decode_with_libpng(path, width, height), pixels);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// Replacing keeps the old file's permission bits, writes through a
// symbolic link to the file it names (the link stays), and leaves no
// temporary file behind.
TEST(PngWriter, CreatesMissingDirectoriesAndReplacesOldFile) {
    TempDir dir;
    const std::string path = dir.file("a/b/shot.png");
    const Bytes pixels = random_pixels(3, 2, 1);
    std::string error;
    ASSERT_TRUE(write_png(path, 3, 2, pixels.data(), error)) << error;
    const std::size_t size = read_file(path).size();
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const Bytes bigger = random_pixels(30, 20, 2);
    ASSERT_TRUE(write_png(path, 30, 20, bigger.data(), error)) << error;
    int width = 0, height = 0;
    EXPECT_EQ(decode_with_libpng(path, width, height), bigger);
    EXPECT_GT(read_file(path).size(), size);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string link = dir.file("latest.png");
    ASSERT_EQ(symlink("a/b/shot.png", link.c_str()), 0);
    const Bytes third = random_pixels(5, 4, 3);
    ASSERT_TRUE(write_png(link, 5, 4, third.data(), error)) << error;
    EXPECT_EQ(decode_with_libpng(path, width, height), third);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(entries_of(dir.file("a/b")), std::vector<std::string>{"shot.png"});
}

// A write that fails part-way (the file-size limit stands in for a full
// disk) leaves the picture it was to replace as it was, and no temporary
// file.
TEST(PngWriter, FailedWriteLeavesTheOldFileUntouched) {
    TempDir dir;
    const std::string path = dir.file("shot.png");
    std::ofstream(path, std::ios::binary) << "the old picture";
    const std::string report = in_child([&]() -> std::string {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{4096, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
        const Bytes pixels = random_pixels(200, 150, 6);
        std::string error;
        if (write_png(path, 200, 150, pixels.data(), error)) return "write reported success";
        if (error != "cannot write screenshot " + path) return "wrong error: " + error;
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(path),
              (Bytes{'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}));
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"shot.png"});
}

// A FIFO nobody reads fails at once instead of waiting for a reader.
TEST(PngWriter, FifoWithoutReaderFails) {
    TempDir dir;
    const std::string path = dir.file("pipe.png");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Bytes pixels = random_pixels(2, 2, 7);
    std::string error;
    EXPECT_FALSE(write_png(path, 2, 2, pixels.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PngWriter, UnopenablePathFails) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "x";
    const Bytes pixels = random_pixels(2, 2, 3);
    for (const std::string& path : {dir.file("plain/sub/shot.png"), dir.path}) {
        std::string error;
        EXPECT_FALSE(write_png(path, 2, 2, pixels.data(), error));
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    EXPECT_EQ(read_file(dir.file("plain")), Bytes{'x'});
}

// A full device: every write fails, but the device itself must survive.
TEST(PngWriter, FullDeviceFailsAndIsLeftAlone) {
    const Bytes pixels = random_pixels(200, 150, 4);
    std::string error;
    EXPECT_FALSE(write_png("/dev/full", 200, 150, pixels.data(), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Even a tiny image that fits the stdio buffer fails at the flush.
    EXPECT_FALSE(write_png("/dev/full", 1, 1, pixels.data(), error));
    EXPECT_EQ(error, "cannot write screenshot /dev/full");
}

// A mount namespace of this process's own, in which it may mount: root's
// own, or for an ordinary user one inside a user namespace in which it is
// root. Empty when done, else what failed.
std::string enter_private_mounts() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
        const std::pair<const char*, std::string> maps[] = {
            {"/proc/self/setgroups", "deny"},
            {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
            {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"},
        };
        for (const auto& [file, line] : maps) {
            std::ofstream out(file);
            if (!(out << line << std::flush)) return std::string("cannot write ") + file;
        }
    } else if (unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make / private: ") + std::strerror(errno);
    return "";
}

// A disk that fills up part-way: reported as a failure, with nothing left
// behind, in a 64 KiB tmpfs mounted in a private mount namespace.
TEST(PngWriter, DiskFullPartWayRemovesPartialFile) {
    TempDir dir;
    const std::string mount_point = dir.file("small");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0700), 0);
    const std::string skip = "skip: ";
    const std::string report = in_child([&]() -> std::string {
        const std::string refused = enter_private_mounts();
        if (!refused.empty()) return skip + refused;
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
            return skip + "tmpfs mount: " + std::strerror(errno);
        const std::string path = mount_point + "/shot.png";
        const Bytes pixels = random_pixels(200, 150, 5);
        std::string error;
        if (write_png(path, 200, 150, pixels.data(), error)) return "write reported success";
        if (error != "cannot write screenshot " + path) return "wrong error: " + error;
        if (!entries_of(mount_point).empty()) return "partial or temporary file left behind";
        // A small one still fits: the failure path did not break later writes.
        if (!write_png(path, 4, 4, pixels.data(), error)) return "small write failed";
        return "";
    });
    if (report.rfind(skip, 0) == 0)
        GTEST_SKIP() << "needs a private tmpfs mount (root, or a user and mount namespace of "
                        "the test's own): "
                     << report.substr(skip.size());
    EXPECT_EQ(report, "");
}

TEST(PngWriter, RejectsEmptyImageWithoutCreatingFile) {
    TempDir dir;
    const std::string path = dir.file("empty.png");
    std::string error;
    const std::uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(write_png(path, 0, 5, pixel, error));
    EXPECT_EQ(error, "cannot write screenshot " + path);
    EXPECT_FALSE(exists(path));
}

}  // namespace

namespace {

// Any name the file system takes is written, new and over an old file, up
// to its 255-byte limit: the temporary file beside it has a short name of
// its own. One byte more is the file system's own refusal.
TEST(PngWriter, NamesUpToTheFileSystemLimitAreWritten) {
    TempDir dir;
    const Bytes pixels = random_pixels(4, 3, 8);
    for (const std::size_t length : {244u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".png";
        const std::string path = dir.file(name);
        std::string error;
        ASSERT_TRUE(write_png(path, 4, 3, pixels.data(), error)) << error;
        ASSERT_TRUE(write_png(path, 4, 3, pixels.data(), error)) << error;
        int width = 0, height = 0;
        EXPECT_EQ(decode_with_libpng(path, width, height), pixels);
        EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{name});
        std::filesystem::remove(path);
    }
    const std::string too_long = dir.file(std::string(252, 'n') + ".png");
    std::string error;
    EXPECT_FALSE(write_png(too_long, 4, 3, pixels.data(), error));
    EXPECT_EQ(error, "cannot write screenshot " + too_long);
    EXPECT_TRUE(entries_of(dir.path).empty());
}

// A link the user made in a folder everyone writes to (/tmp, owned by
// root) still leads to its file. As an ordinary user this is the only
// case of the rule below that can be set up: a link of another user
// needs root to make.
TEST(PngWriter, OwnLinkInASharedFolderIsFollowed) {
    TempDir dir;
    const std::string link = dir.path + ".link";  // beside the folder, in /tmp itself
    ASSERT_EQ(symlink(dir.file("mine.png").c_str(), link.c_str()), 0);
    const Bytes pixels = random_pixels(3, 3, 9);
    std::string error;
    EXPECT_TRUE(write_png(link, 3, 3, pixels.data(), error)) << error;
    int width = 0, height = 0;
    EXPECT_EQ(decode_with_libpng(dir.file("mine.png"), width, height), pixels);
    struct stat st {};
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    unlink(link.c_str());
}

// Who may have put a link on the way to the picture. In a folder its
// group or everyone may write to, a link is followed only when it belongs
// to the writer or to the folder's owner; otherwise nothing where it
// points is replaced or made, at the end of the path, in its middle, or
// met while following a trusted link. Each case is written by `writer` in
// a child, so the rule is seen from root and from an ordinary user.
TEST(PngWriter, LinksInSharedFoldersAreFollowedOnlyFromTrustedOwners) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: only root can give a link to another user; "
                        "OwnLinkInASharedFolderIsFollowed covers an ordinary user's own link";
    }
    constexpr uid_t root = 0, user = 4242, other = 4243;
    enum class Where { end, middle, hop };
    struct Case {
        const char* name;
        Where where;
        mode_t shared_mode;
        uid_t shared_owner;
        uid_t link_owner;
        uid_t writer;
        bool followed;
    };
    const Case cases[] = {
        {"another's link, open folder", Where::end, 0777, root, other, root, false},
        {"another's link, sticky folder", Where::end, 01777, root, other, root, false},
        {"another's link, group-writable folder", Where::end, 0775, root, other, root, false},
        {"another's link, private folder", Where::end, 0755, root, other, root, true},
        {"the folder owner's link", Where::end, 0777, other, other, root, true},
        {"root's own link", Where::end, 01777, other, root, root, true},
        {"root's link, seen by a user", Where::end, 01777, other, root, user, false},
        {"the user's own link", Where::end, 01777, root, user, user, true},
        {"root's link in root's folder, seen by a user", Where::end, 01777, root, root, user, true},
        {"another's link to a folder", Where::middle, 0777, root, other, root, false},
        {"own link to a folder", Where::middle, 0777, root, root, root, true},
        {"another's link behind an own one", Where::hop, 0777, root, other, root, false},
    };
    const Bytes pixels = random_pixels(3, 2, 10);
    for (const Case& c : cases) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dangling ? ", dangling" : ""));
            TempDir dir;
            ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
            // private/ holds the file a link leads to, shared/ the links.
            const std::string priv = dir.file("private"), shared = dir.file("shared");
            const std::string victim = priv + "/victim.png";
            ASSERT_EQ(mkdir(priv.c_str(), 0755), 0);
            ASSERT_EQ(chown(priv.c_str(), c.writer, c.writer), 0);
            if (!dangling) {
                std::ofstream(victim) << "old";
                ASSERT_EQ(chown(victim.c_str(), c.writer, c.writer), 0);
            }
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(chown(shared.c_str(), c.shared_owner, c.shared_owner), 0);
            ASSERT_EQ(chmod(shared.c_str(), c.shared_mode), 0);
            std::string path, link;
            switch (c.where) {
                case Where::end:
                    path = link = shared + "/shot.png";
                    ASSERT_EQ(symlink("../private/victim.png", link.c_str()), 0);
                    break;
                case Where::middle:
                    link = shared + "/sub";
                    path = link + "/victim.png";
                    ASSERT_EQ(symlink(priv.c_str(), link.c_str()), 0);
                    break;
                case Where::hop:
                    // The writer's own link, in the writer's own folder,
                    // leads to the planted one.
                    path = priv + "/mine.png";
                    link = priv + "/../shared/planted.png";
                    ASSERT_EQ(symlink("../shared/planted.png", path.c_str()), 0);
                    ASSERT_EQ(lchown(path.c_str(), c.writer, c.writer), 0);
                    ASSERT_EQ(symlink(victim.c_str(), (shared + "/planted.png").c_str()), 0);
                    break;
            }
            ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
            const std::string error = in_child([&]() -> std::string {
                if (setgroups(0, nullptr) != 0 || setresgid(c.writer, c.writer, c.writer) != 0 ||
                    setresuid(c.writer, c.writer, c.writer) != 0)
                    return "cannot become the writer";
                std::string text;
                return write_png(path, 3, 2, pixels.data(), text) ? "written" : text;
            });
            if (c.followed) {
                EXPECT_EQ(error, "written");
                int width = 0, height = 0;
                EXPECT_EQ(decode_with_libpng(victim, width, height), pixels);
            } else {
                EXPECT_EQ(error, "cannot write screenshot " + path +
                                     ": refusing to follow symbolic link " + link +
                                     ": another user's link in a folder others can write to");
                if (dangling) {
                    EXPECT_FALSE(exists(victim));
                } else {
                    EXPECT_EQ(read_file(victim), (Bytes{'o', 'l', 'd'}));
                }
            }
            struct stat st {};
            EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        }
    }
}

}  // namespace

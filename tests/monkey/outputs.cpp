// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <png.h>

#include <cctype>
#include <cstdint>
#include <vector>

namespace monkey {

// Judges the two outputs of a session, a PNG screenshot and the rows of a CSV log. Both checks
// stop at the first thing wrong and return it as text, so an empty string means that every test
// passed. The screenshot goes through libpng's two-step read, header first and pixels second. The
// log text is cut into lines, the first is compared with log_header, and each row is then taken
// apart by the small parsers in the unnamed namespace. Nothing is kept between calls.
const char* const log_header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

std::string check_screenshot_png(const std::string& path, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return "libpng cannot read it: " + std::string(image.message);
    // 8-bit RGB as written: no alpha, no palette, no 16-bit channels.
    if (image.format != PNG_FORMAT_RGB) {
        // A successful begin leaves libpng's read state allocated. png_image_finish_read releases
        // it itself, so only this early return has to.
        png_image_free(&image);
        return "not an 8-bit RGB image (libpng format " + std::to_string(image.format) + ")";
    }
    // Format is left as the file has it, so libpng converts nothing and a pixel takes 3 bytes:
    // 640x480 needs 921600. The row stride of 0 below means tightly packed rows.
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return "libpng cannot decode it: " + std::string(image.message);
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    // A width or height of 0 or less skips the comparison, which also keeps negative values out of
    // the unsigned casts.
    if (width > 0 && height > 0 &&
        (image.width != static_cast<png_uint_32>(width) ||
         image.height != static_cast<png_uint_32>(height))) {
        return "it is " + size + ", the window " + std::to_string(width) + "x" +
               std::to_string(height);
    }
    bool drawn = false;
    for (std::uint8_t b : rgb) drawn = drawn || b != 0;
    if (!drawn) return "it is solid black (" + size + "), which the program refuses to write";
    return "";
}

namespace {

bool is_digits(const std::string& s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) return false;
    // The cast matters because std::isdigit is undefined for a negative char.
    for (std::size_t i = from; i < from + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// 2024-05-01T08:30:00Z
bool is_timestamp(const std::string& s) {
    // The length test comes first so that the fixed indexes up to 19 stay in range. Only the shape
    // is tested, not the range of month or hour.
    return s.size() == 20 && is_digits(s, 0, 4) && s[4] == '-' && is_digits(s, 5, 2) &&
           s[7] == '-' && is_digits(s, 8, 2) && s[10] == 'T' && is_digits(s, 11, 2) &&
           s[13] == ':' && is_digits(s, 14, 2) && s[16] == ':' && is_digits(s, 17, 2) &&
           s[19] == 'Z';
}

bool is_integer(const std::string& s) {
    // A lone "-" gives from = 1 and size 1, and so fails the test below.
    const std::size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > from && is_digits(s, from, s.size() - from);
}

std::vector<std::string> fields_of(const std::string& line) {
    // Starting with one empty field makes n commas yield n + 1 fields: "a,," gives "a" and two
    // empty ones.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::string check_log_rows(const std::string& text, Header header) {
    if (text.empty()) return "nothing was written";
    if (text.back() != '\n') return "the last line has no line end";
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        // Always finds a line end, since the text is known to end with one.
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::size_t first_row = 0;
    const bool has_header = lines[0] == log_header;
    if (header == Header::first && !has_header)
        return "the first line is '" + lines[0] + "', not the header";
    if (header == Header::none && has_header) return "a second header below the earlier rows";
    if (has_header) first_row = 1;
    int samples = 0;
    for (std::size_t i = first_row; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string where = "row " + std::to_string(i + 1) + " '" + line + "'";
        const std::vector<std::string> f = fields_of(line);
        if (f.size() != 6) return where + ": " + std::to_string(f.size()) + " fields, not 6";
        if (!is_timestamp(f[0])) return where + ": no UTC timestamp";
        if (f[1] != "ravelmon") return where + ": app is not ravelmon";
        if (f[2] == "sample") {
            for (int k = 3; k < 6; ++k)
                if (!is_integer(f[k])) return where + ": a figure is not an integer";
            ++samples;
        } else if (f[2] == "shutdown") {
            if (!f[3].empty() || !f[4].empty() || !f[5].empty())
                return where + ": a shutdown row with figures";
            // Also rules out two shutdown rows, because the first of them cannot be last.
            if (i + 1 != lines.size()) return where + ": a shutdown row before the last row";
        } else {
            return where + ": unknown event";
        }
    }
    if (samples == 0) return "no sample row";
    if (fields_of(lines.back()).size() != 6 || fields_of(lines.back())[2] != "shutdown")
        return "the last row is no shutdown row";
    return "";
}

}  // namespace monkey

// SPDX-License-Identifier: MIT
#include "app/printf_text.h"

#include <charconv>
#include <cmath>

namespace {

template <class Number>
void append_number(std::string& text, Number value, auto... format) {
    // The longest "%.1f" of a double: 309 digits, the point, one more
    // digit and a sign.
    char digits[328];
    const std::to_chars_result out =
        std::to_chars(digits, digits + sizeof digits, value, format...);
    if (out.ec == std::errc{}) text.append(digits, out.ptr);
}

}  // namespace

void append_fixed1(std::string& text, double value) {
    // printf's spelling of the values that have no digits.
    if (std::isnan(value)) {
        text.append(std::signbit(value) ? "-nan" : "nan");
    } else if (std::isinf(value)) {
        text.append(value < 0 ? "-inf" : "inf");
    } else {
        append_number(text, value, std::chars_format::fixed, 1);
    }
}

void append_signed(std::string& text, long long value) { append_number(text, value); }
void append_unsigned(std::string& text, unsigned long long value) { append_number(text, value); }

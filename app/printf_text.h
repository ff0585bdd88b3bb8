// SPDX-License-Identifier: MIT
// The figures of the texts printed or shown every sample, appended to a
// string as printf's conversions write them, without printf: formatting
// is a good part of what a sample costs once the program sits cold
// between samples, and printf's floating-point path is the slowest of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What "%.1f" writes (to_chars rounds the exact value, as printf does).
void append_fixed1(std::string& text, double value);
// What "%ld" / "%lu" write.
void append_signed(std::string& text, long long value);
void append_unsigned(std::string& text, unsigned long long value);

// Appends each piece in turn: text, or a number as the functions above
// write it.
struct Fixed1 {
    double value;
};
inline void append_piece(std::string& text, std::string_view piece) { text.append(piece); }
inline void append_piece(std::string& text, Fixed1 piece) { append_fixed1(text, piece.value); }
inline void append_piece(std::string& text, long long piece) { append_signed(text, piece); }
inline void append_piece(std::string& text, unsigned long long piece) {
    append_unsigned(text, piece);
}
template <class... Pieces>
std::string joined_text(const Pieces&... pieces) {
    std::string text;
    text.reserve(96);
    (append_piece(text, pieces), ...);
    return text;
}

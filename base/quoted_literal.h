// Texts and characters written as quoted literals in messages and log lines, so that whatever a
// text holds, the reader sees every character and the line stays one line.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// Printable as Python's str.isprintable counts it: false for the general categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp, and Zs other than the ASCII space (categories of the ICU the program is built with).
bool is_printable(char32_t c);

// The text between double quotes: a backslash and a double quote each preceded by a backslash;
// line feed, carriage return, tab and NUL as \n, \r, \t, \0; every other character that is not
// printable as \u{hex} (lower-case, no leading zeros); the rest as it is. Bytes that are no UTF-8
// character are copied as they came.
std::string quoted_text_literal(std::string_view text);

// One character between single quotes, by the same rule, with the single quote escaped (\') and
// the double quote as it is.
std::string quoted_char_literal(char32_t c);

}  // namespace pw

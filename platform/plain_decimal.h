// Numbers as a person types them for a program: decimal digits and nothing else. No sign, no
// blank, no base prefix, no exponent, so that " 3", "+3", "0x10" or "1e3" is refused instead of
// being read as some other number.
#pragma once

#include <string_view>

// TRUE with *value set when text is one or more decimal digits (leading zeros allowed) whose
// number is at most max; FALSE, leaving *value alone, otherwise.
inline bool ParsePlainDecimal(std::string_view text, unsigned long long max,
                              unsigned long long* value) {
    if (text.empty()) {
        return false;
    }
    unsigned long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<unsigned long long>(c - '0');
        if (digit > max || number > (max - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

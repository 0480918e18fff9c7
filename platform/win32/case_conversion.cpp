// Case conversion by the system's tables for the active ANSI code page, as the framework's
// string does it.
#include <climits>

#include "platform/case_conversion.h"
#include "platform/win_types.h"

std::string ConvertTextCase(std::string_view text, bool toUpper) {
    std::string out(text);
    // The calls take a DWORD count; convert in pieces that fit, at character boundaries, which
    // the ANSI code pages and UTF-8 both leave at bytes below 0x80.
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t piece = out.size() - at;
        if (piece > 0x40000000u) {
            piece = 0x40000000u;
            while (piece > 0 && static_cast<unsigned char>(out[at + piece]) >= 0x80) {
                --piece;
            }
        }
        if (toUpper) {
            ::CharUpperBuffA(out.data() + at, DWORD(piece));
        } else {
            ::CharLowerBuffA(out.data() + at, DWORD(piece));
        }
        at += piece;
    }
    return out;
}

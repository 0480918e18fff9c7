// Path identity on Windows: its file systems ignore case, so two paths name the same entry when
// they are equal once upper-cased by the system's tables, as the framework's comparison did.
#include "platform/path_identity.h"

#include <string>

#include "platform/case_conversion.h"

namespace {

std::string UpperOf(std::string_view text) {
    if (IsAsciiText(text)) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = char(c - 0x20);
            }
        }
        return upper;
    }
    return ConvertTextCase(text, true);
}

}  // namespace

BOOL IsSamePathText(std::string_view a, std::string_view b) noexcept {
    try {
        return UpperOf(a) == UpperOf(b) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;  // no memory for the copies: nothing can be matched
    }
}

void CPathTextHash::Add(std::string_view text) noexcept {
    // Upper case of ASCII byte by byte, and of anything else through the code page; a piece
    // ends at a character's end wherever the callers cut (between a folder and a name).
    std::uint64_t state = m_state;
    std::string converted;
    if (!IsAsciiText(text)) {
        try {
            converted = ConvertTextCase(text, true);
            text = converted;
        } catch (...) {
        }
    }
    for (unsigned char c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 0x20);
        }
        state = (state ^ c) * 0x100000001b3ULL;
    }
    m_state = state;
}

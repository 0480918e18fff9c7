// Case conversion in the C library's locale: each character decoded in the locale's encoding,
// mapped and encoded again.
#include <cctype>
#include <climits>
#include <cwchar>
#include <cwctype>

#include "platform/case_conversion.h"

namespace {

// Converts text to one case. Bytes below 0x80 at a character boundary are single characters in
// every encoding a C library offers a locale for, so they take the quick table lookup; anything
// else is decoded in the locale's encoding, mapped and encoded again. A byte that does not start
// a valid character is kept as it is.
std::string ConvertCase(std::string_view text, int (*mapByte)(int), wint_t (*mapWide)(wint_t)) {
    std::string out;
    out.reserve(text.size());
    if (MB_CUR_MAX == 1) {
        for (unsigned char c : text) {
            out.push_back(char(mapByte(c)));
        }
        return out;
    }
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 && std::mbsinit(&state)) {
            out.push_back(char(mapByte(c)));
            ++i;
            continue;
        }
        wchar_t wide = 0;
        std::size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
        if (used == std::size_t(-1) || used == std::size_t(-2)) {
            out.push_back(text[i]);
            ++i;
            state = std::mbstate_t{};
            continue;
        }
        if (used == 0) {  // an embedded NUL
            used = 1;
        }
        char encoded[MB_LEN_MAX];
        std::mbstate_t outState{};
        const std::size_t written =
            std::wcrtomb(encoded, wchar_t(mapWide(wint_t(wide))), &outState);
        if (written == std::size_t(-1)) {
            out.append(text.data() + i, used);
        } else {
            out.append(encoded, written);
        }
        i += used;
    }
    return out;
}

}  // namespace

std::string ConvertTextCase(std::string_view text, bool toUpper) {
    return toUpper ? ConvertCase(
                         text, [](int c) { return std::toupper(c); },
                         [](wint_t c) { return std::towupper(c); })
                   : ConvertCase(
                         text, [](int c) { return std::tolower(c); },
                         [](wint_t c) { return std::towlower(c); });
}

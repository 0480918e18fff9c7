#include "cli/glob_match.h"

#include <cstddef>

namespace {

// The classes in the C locale's terms, so that a pattern means the same in any locale.
bool IsInClass(std::string_view name, unsigned char c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool print = c >= 0x20 && c < 0x7F;
    if (name == "alpha")
        return upper || lower;
    if (name == "digit")
        return digit;
    if (name == "alnum")
        return upper || lower || digit;
    if (name == "upper")
        return upper;
    if (name == "lower")
        return lower;
    if (name == "space")
        return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "punct")
        return print && c != ' ' && !upper && !lower && !digit;
    if (name == "print")
        return print;
    if (name == "graph")
        return print && c != ' ';
    if (name == "cntrl")
        return c < 0x20 || c == 0x7F;
    if (name == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

enum class CBracket { kMatch, kNoMatch, kNotASet };

// The set that begins at pattern[*at] (just past its '['); on a match or a miss *at is moved
// past its ']'. A '[' with no ']' to close it is no set but a plain '['.
CBracket MatchBracket(std::string_view pattern, std::size_t* at, unsigned char c) {
    std::size_t i = *at;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    for (;;) {
        if (i >= pattern.size()) {
            return CBracket::kNotASet;
        }
        if (pattern[i] == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        if (pattern[i] == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            const std::size_t end = pattern.find(":]", i + 2);
            if (end == std::string_view::npos) {
                return CBracket::kNotASet;
            }
            matched = matched || IsInClass(pattern.substr(i + 2, end - i - 2), c);
            i = end + 2;
            continue;
        }
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            ++i;
        }
        const auto low = static_cast<unsigned char>(pattern[i++]);
        unsigned char high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            ++i;
            if (pattern[i] == '\\' && i + 1 < pattern.size()) {
                ++i;
            }
            high = static_cast<unsigned char>(pattern[i++]);
        }
        matched = matched || (low <= c && c <= high);
    }
    *at = i;
    return matched != negate ? CBracket::kMatch : CBracket::kNoMatch;
}

}  // namespace

bool MatchGlob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    // The last '*' seen and where its run of text ends so far. A '*' cannot take a '/', and a
    // '/' in the pattern must meet one in the text, so an earlier '*' never needs to take more
    // once a later one is seen: one place to go back to is enough.
    std::size_t starP = std::string_view::npos;
    std::size_t starT = 0;
    while (t < text.size() || p < pattern.size()) {
        if (p < pattern.size()) {
            const char pc = pattern[p];
            const auto tc = t < text.size() ? static_cast<unsigned char>(text[t]) : 0;
            const bool haveText = t < text.size();
            if (pc == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (pc == '?' && haveText && tc != '/') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[' && haveText && tc != '/') {
                std::size_t after = p + 1;
                const CBracket result = MatchBracket(pattern, &after, tc);
                if (result == CBracket::kMatch) {
                    p = after;
                    ++t;
                    continue;
                }
                if (result == CBracket::kNotASet && tc == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == '\\' && p + 1 == pattern.size()) {
                return false;  // a pattern that ends in a lone '\\' matches nothing
            } else if (pc != '?' && pc != '[') {
                const std::size_t literal = pc == '\\' ? p + 1 : p;
                if (haveText && static_cast<unsigned char>(pattern[literal]) == tc) {
                    p = literal + 1;
                    ++t;
                    continue;
                }
            }
        }
        // A miss: let the last '*' take one more byte, unless that byte is a '/'.
        if (starP == std::string_view::npos || starT >= text.size() || text[starT] == '/') {
            return false;
        }
        p = starP;
        t = ++starT;
    }
    return true;
}

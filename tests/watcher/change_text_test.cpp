// The one-line form of a change text: what is escaped, what is kept, and that nothing is lost.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "watcher/change_text.h"

namespace {

using namespace std::string_literals;

// The inverse of the escaping, written from its description: \n, \t, \r, \\ and \xHH.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char next = text.at(++i);
        if (next == 'x') {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        }
    }
    return out;
}

TEST(EscapeControlTextTest, Cases) {
    struct Case {
        std::string in;
        std::string utf8;   // expected in a UTF-8 (or ASCII) locale
        std::string eight;  // expected in an 8-bit locale
    };
    const Case cases[] = {
        {"/w/plain name.txt", "/w/plain name.txt", "/w/plain name.txt"},
        {"a\nDeleted /etc", "a\\nDeleted /etc", "a\\nDeleted /etc"},
        {"\t\r\\", "\\t\\r\\\\", "\\t\\r\\\\"},
        {"\x1b[31mred\x08\x7f", "\\x1b[31mred\\x08\\x7f", "\\x1b[31mred\\x08\\x7f"},
        {"nul\0end"s, "nul\\x00end", "nul\\x00end"},
        // C1 controls, raw and UTF-8-encoded (U+0085, U+009B); U+00A0 is no control
        {"\x9b"
         "31m",
         "\\x9b"
         "31m",
         "\\x9b"
         "31m"},
        {"\xc2\x85\xc2\x9b\xc2\xa0", "\\xc2\\x85\\xc2\\x9b\xc2\xa0", "\xc2\\x85\xc2\\x9b\xc2\xa0"},
        // valid sequences whose continuation bytes fall in 0x80-0x9F stay whole in UTF-8
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
         "caf\xc3\xa9 \xe2\\x82\xac \xf0\\x9d\\x84\\x9e"},
        // not UTF-8: Latin-1, overlong, truncated, surrogate, beyond U+10FFFF
        {"caf\xe9\xff", "caf\xe9\xff", "caf\xe9\xff"},
        {"\xc0\x8a", "\xc0\\x8a", "\xc0\\x8a"},
        {"\xe2\x82", "\xe2\\x82", "\xe2\\x82"},
        {"\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80", "\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControlText(c.in, TRUE, TRUE).View(), c.utf8) << c.in;
        EXPECT_EQ(EscapeControlText(c.in, FALSE, TRUE).View(), c.eight) << c.in;
    }
}

// A path the system joined reads as it is, with its own separator; a backslash that is no
// separator is still escaped.
TEST(EscapeControlTextTest, PathsKeepTheSystemsSeparator) {
    const CString path = JoinPath(JoinPath("w", "sub"), "a.txt");
    EXPECT_EQ(EscapeControlText(path.View()).View(), path.View());
    if (kPathSeparator != '\\') {
        EXPECT_EQ(EscapeControlText("a\\b").View(), "a\\\\b");
    }
}

TEST(EscapeControlTextTest, RandomBytesComeBackWholeAndNeverAsControls) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        std::string in(std::size_t(1 + round % 12), '\0');
        for (char& ch : in) {
            ch = char(byte(random));
        }
        for (BOOL utf8 : {TRUE, FALSE}) {
            const std::string out(EscapeControlText(in, utf8, TRUE).View());
            ASSERT_EQ(Unescape(out), in) << out;
            for (std::size_t i = 0; i < out.size(); ++i) {
                const auto b = static_cast<unsigned char>(out[i]);
                ASSERT_TRUE(b >= 0x20 && b != 0x7F) << out;
                // In UTF-8 a byte 0x80-0x9F may only continue a sequence, and never after C2.
                if (b >= 0x80 && b <= 0x9F) {
                    ASSERT_TRUE(utf8 && i > 0 && static_cast<unsigned char>(out[i - 1]) >= 0x80 &&
                                static_cast<unsigned char>(out[i - 1]) != 0xC2)
                        << out;
                }
            }
        }
    }
}

}  // namespace

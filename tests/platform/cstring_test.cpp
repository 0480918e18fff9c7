/*
 * Checks the string class for buffer sharing between copies, searching, formatting, case
 * conversion and copying across threads. The tests share a fixture that saves the process-wide
 * locale, switches to UTF-8 text and restores the old locale afterwards, so one test may change
 * the locale without affecting the next. Several cases feed a string from its own buffer, where
 * growing or overwriting it too early would destroy the source.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/system_facts.h"

namespace {

// Case conversion follows the active locale (the ANSI code page on Windows); these tests want
// UTF-8.
class CStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is copied because a later setlocale call may overwrite the storage it points
        // to. It is saved before the possible skip, since TearDown runs after a skip too.
        m_previous = std::setlocale(LC_ALL, nullptr);
        if (!kelvane::test::UseUtf8Text()) {
            GTEST_SKIP() << "no UTF-8 locale or code page";
        }
    }
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

private:
    std::string m_previous;
};

TEST_F(CStringTest, CopiesShareUntilOneChanges) {
    CString a("folder");
    CString b = a;
    EXPECT_TRUE(a.SharesBufferWith(b));
    b += "/x";
    EXPECT_FALSE(a.SharesBufferWith(b));
    EXPECT_EQ(a, "folder");
    EXPECT_EQ(b, "folder/x");

    CString c = a;
    c.MakeUpper();
    EXPECT_EQ(a, "folder");
    EXPECT_EQ(c, "FOLDER");
}

TEST_F(CStringTest, BasicOperations) {
    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(CString(static_cast<const char*>(nullptr)).GetLength(), 0);

    CString s = "abc";
    s += s;  // appending to itself
    EXPECT_EQ(s, "abcabc");
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ("x" + s + "y", CString("xabcabcy"));
    EXPECT_EQ(s.Find("ca"), 2);
    // The search includes the start index: in "abcabc" the match at 1 lies before 2, so the one at
    // 4 is found.
    EXPECT_EQ(s.Find("bc", 2), 4);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.Find('c'), 2);
    EXPECT_EQ(s.Find("a", 99), -1);
    EXPECT_LT(CString("a").Compare("b"), 0);
    EXPECT_TRUE(CString("a") != CString("b"));

    // The source points into the buffer being replaced, so the text has to be taken before that
    // buffer is released or overwritten.
    s = s.GetString() + 1;  // assigning from our own buffer
    EXPECT_EQ(s, "bcabc");
}

TEST_F(CStringTest, FormatGrowsAsNeeded) {
    CString s;
    s.Format("%s Error N%d\n%s", "Call", -5, "text");
    EXPECT_EQ(s, "Call Error N-5\ntext");
    // One "<", 5000 letters and one ">" make 5002; the last q is at index 5000.
    const std::string big(5000, 'q');
    s.Format("<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(s.Find("q>"), 5000);
}

TEST_F(CStringTest, CaseConversionInUtf8) {
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    // Some literals are split because b and c are hex digits and would otherwise be read as part
    // of the preceding \x escape.
    const Case cases[] = {
        {"readme.Txt", "README.TXT", "readme.txt"},
        {"\xc3\xa4rger.tmp", "\xc3\x84RGER.TMP", "\xc3\xa4rger.tmp"},  // "ärger"
        {"\xce\xb1\xce\x92", "\xce\x91\xce\x92", "\xce\xb1\xce\xb2"},  // Greek alpha, Beta
        // Bytes that are no valid UTF-8 stay as they are, and letters around them convert.
        {"a\xff\xfe"
         "b",
         "A\xff\xfe"
         "B",
         "a\xff\xfe"
         "b"},
        {"x\xc3", "X\xc3", "x\xc3"},  // cut off in the middle of a character
        {"\xe2\x82"
         "c",
         "\xe2\x82"
         "C",
         "\xe2\x82"
         "c"},  // broken sequence then ASCII
    };
    for (const Case& c : cases) {
        CString upper(c.text);
        CString lower(c.text);
        EXPECT_EQ(upper.MakeUpper(), c.upper) << c.text;
        EXPECT_EQ(lower.MakeLower(), c.lower) << c.text;
    }
}

TEST_F(CStringTest, CaseConversionInTheCLocale) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows case follows the ANSI code page, not the C library's locale";
#endif
    // Only ASCII letters convert here, so the two bytes of "ä" must survive both calls unchanged.
    std::setlocale(LC_ALL, "C");
    CString s("\xc3\xa4x.Bak");
    EXPECT_EQ(s.MakeLower(), "\xc3\xa4x.bak");
    EXPECT_EQ(s.MakeUpper(), "\xc3\xa4X.BAK");
}

TEST_F(CStringTest, CopiesMayCrossThreads) {
    const CString shared("shared folder text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i) {
                CString copy = shared;
                CString other = copy;
                // Every hundredth round changes a copy, so detaching from the buffer also runs
                // while other threads copy and release it.
                if (i % 100 == 0) {
                    other += "!";
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(shared, "shared folder text");
}

}  // namespace

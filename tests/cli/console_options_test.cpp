// kelvane-watch's numbers: plain decimal digits only, --poll and --verify to the millisecond
// within their range, --settle in whole milliseconds.
#include "cli/console_options.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// Parses kelvane-watch OPTION VALUE; the options, or nothing for a usage error.
bool Parse(const char* option, const std::string& value, CConsoleOptions* options) {
    // Local strings give the parser writable, null-terminated text, since data() on a non-const
    // std::string yields the char* that argv needs. They live until the call returns.
    std::string program = "kelvane-watch";
    std::string name = option;
    std::string text = value;
    std::vector<char*> argv = {program.data(), name.data(), text.data(), nullptr};
    // The closing null pointer is in the array but not in the count, as with main: four elements
    // give an argc of 3.
    return ParseConsoleOptions(int(argv.size()) - 1, argv.data(), options);
}

// Each row gives one number that serves as both the expected value and the verdict: a non-zero ms
// must be accepted and stored, while 0 means the text must be refused.
TEST(ConsoleOptionsTest, PollTakesPlainSecondsToTheMillisecond) {
    struct Case {
        const char* text;
        unsigned long ms;  // 0: a usage error
    };
    // 4294968 seconds is 4294968000 ms, which would wrap in 32 bits to 704, a value within the
    // range. The row fails if the ceiling is checked only after such a narrowing.
    const Case cases[] = {
        {"1", 1000},
        {"0.5", 500},
        {".5", 500},
        {"0.25", 250},
        {"2.125", 2125},
        {"0.001", 1},
        {"007", 7000},
        {"86400", 86400000},  // a day, the ceiling
        {"86400.000", 86400000},
        {"86400.001", 0},
        {"86401", 0},
        {"4294968", 0},  // beyond the milliseconds a DWORD holds
        {"99999999999999999999999", 0},
        {"0", 0},
        {"0.000", 0},
        {"0.0004", 0},  // more than three decimals
        {"1.0000", 0},
        {"1e-12", 0},
        {"1e3", 0},
        {"0x10", 0},
        {" 1", 0},
        {"1 ", 0},
        {"+1", 0},
        {"-1", 0},
        {"1.", 0},
        {".", 0},
        {"", 0},
        {"1,5", 0},
        {"inf", 0},
        {"nan", 0},
        {"2s", 0},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so that a value stored by an earlier row cannot pass for
        // this one's.
        CConsoleOptions options;
        EXPECT_EQ(Parse("--poll", c.text, &options), c.ms != 0) << "'" << c.text << "'";
        // Checked after a refusal too: pollMs must then read 0, so a parser that stores a number
        // and only afterwards rejects the text fails here.
        EXPECT_EQ(options.pollMs, c.ms) << "'" << c.text << "'";
    }
}

TEST(ConsoleOptionsTest, CountTakesAPlainPositiveWholeNumber) {
    // The text is an owned string because two rows are built by std::to_string, whose temporaries
    // would leave a plain pointer dangling.
    struct Case {
        std::string text;
        long count;  // 0: a usage error
    };
    // The row one past this limit is added up as unsigned long long, since adding 1 in long would
    // be signed overflow.
    const long most = std::numeric_limits<long>::max();
    const Case cases[] = {
        {"1", 1},
        {"3", 3},
        {"010", 10},  // decimal, not octal
        {std::to_string(most), most},
        {std::to_string(static_cast<unsigned long long>(most) + 1), 0},
        {"0", 0},
        {" 3", 0},
        {"3 ", 0},
        {"+3", 0},
        {"-3", 0},
        {"0x10", 0},
        {"1e3", 0},
        {"3.0", 0},
        {"", 0},
        {"x", 0},
    };
    for (const Case& c : cases) {
        CConsoleOptions options;
        EXPECT_EQ(Parse("--count", c.text, &options), c.count != 0) << "'" << c.text << "'";
        EXPECT_EQ(options.count, c.count) << "'" << c.text << "'";
    }
}

// How it looks: --settle in whole milliseconds up to 10 s, --verify in the seconds of --poll or 0
// for never, each with its default when not given.
TEST(ConsoleOptionsTest, SettleAndVerify) {
    // Validity has its own field here because 0 is an accepted value for both options. Each row
    // also states both times, so a refused value must leave the defaults 258 and 1200000, and
    // setting one option must not move the other.
    struct Case {
        const char* option;
        const char* text;
        bool valid;
        unsigned long settleMs;
        unsigned long verifyMs;
    };
    // For --verify only the plain "0" means never: "0.0" is refused, just as --poll refuses
    // "0.000".
    const Case cases[] = {
        {"--settle", "0", true, 0, 1200000},
        {"--settle", "258", true, 258, 1200000},
        {"--settle", "10000", true, 10000, 1200000},
        {"--settle", "010", true, 10, 1200000},
        {"--settle", "10001", false, 258, 1200000},
        {"--settle", "-1", false, 258, 1200000},
        {"--settle", "0.5", false, 258, 1200000},
        {"--settle", " 5", false, 258, 1200000},
        {"--settle", "", false, 258, 1200000},
        {"--settle", "1e3", false, 258, 1200000},
        {"--verify", "0", true, 258, 0},
        {"--verify", "60", true, 258, 60000},
        {"--verify", "0.5", true, 258, 500},
        {"--verify", "86400", true, 258, 86400000},
        {"--verify", "86401", false, 258, 1200000},
        {"--verify", "0.0", false, 258, 1200000},
        {"--verify", "-5", false, 258, 1200000},
        {"--verify", "", false, 258, 1200000},
        {"--verify", "5m", false, 258, 1200000},
    };
    for (const Case& c : cases) {
        CConsoleOptions options;
        EXPECT_EQ(Parse(c.option, c.text, &options), c.valid) << c.option << " '" << c.text << "'";
        EXPECT_EQ(options.settleMs, c.settleMs) << c.option << " '" << c.text << "'";
        EXPECT_EQ(options.verifyMs, c.verifyMs) << c.option << " '" << c.text << "'";
        EXPECT_FALSE(options.full);
    }
    // --full takes no value, so the arguments are built by hand: Parse would always pass a third
    // one.
    std::string program = "kelvane-watch";
    std::string full = "--full";
    std::vector<char*> argv = {program.data(), full.data(), nullptr};
    CConsoleOptions options;
    ASSERT_TRUE(ParseConsoleOptions(2, argv.data(), &options));
    EXPECT_TRUE(options.full);
}

TEST(ConsoleOptionsTest, KindsTakeASubsetOfTheThree) {
    // The expected set is a bit mask with one bit per change kind, at the position of its
    // DIR_CHANGE_ value.
    constexpr unsigned kCreated = 1u << DIR_CHANGE_CREATED;
    constexpr unsigned kDeleted = 1u << DIR_CHANGE_DELETED;
    constexpr unsigned kChanged = 1u << DIR_CHANGE_CHANGED;
    struct Case {
        const char* text;
        unsigned kinds;  // 0: a usage error
    };
    // Order and repeats do not matter, as "created,created" sets the same bit twice. An empty item
    // refuses the whole list, even when the other item is good.
    const Case cases[] = {
        {"created", kCreated},
        {"deleted,changed", kDeleted | kChanged},
        {"changed,created,deleted", kCreated | kDeleted | kChanged},
        {"created,created", kCreated},
        {"", 0},
        {"created,", 0},
        {",created", 0},
        {"Created", 0},
        {"created deleted", 0},
        {"moved", 0},
    };
    for (const Case& c : cases) {
        CConsoleOptions options;
        EXPECT_EQ(Parse("--kinds", c.text, &options), c.kinds != 0) << "'" << c.text << "'";
        EXPECT_EQ(options.kinds, c.kinds) << "'" << c.text << "'";
    }
}

TEST(ConsoleOptionsTest, PatternsAndTheReadyDescriptor) {
    kelvane::test::CTempDir dir;
    const std::string list = dir / "patterns";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it. Binary mode keeps the line ends as written, one of them CR
    // LF.
    std::ofstream(list, std::ios::binary) << "# build output\nbuild\n\n*.o\r\n  spaced \n";
    CConsoleOptions options;
    ASSERT_TRUE(Parse("--exclude-from", list, &options));
    // The comment and the empty line give no pattern, and "*.o" loses its carriage return, but the
    // spaces around "spaced" stay because they can be part of a file name.
    EXPECT_EQ(options.excludes, (std::vector<std::string>{"build", "*.o", "  spaced "}));

    struct Case {
        const char* option;
        std::string value;
        bool valid;
    };
    // Descriptor 2 is standard error, which a test process normally has open, so that row needs no
    // set-up.
    const Case cases[] = {
        {"--exclude-from", dir / "missing", false},
        {"--ready-fd", "2", true},
        {"--ready-fd", "9999", false},  // not open
        {"--ready-fd", "-1", false},
        {"--ready-fd", " 2", false},
        {"--format", "%k %p", true},
        {"--format", "%q", false},
    };
    for (const Case& c : cases) {
        CConsoleOptions parsed;
        EXPECT_EQ(Parse(c.option, c.value, &parsed), c.valid) << c.option << " " << c.value;
    }
    // The table checks only acceptance, so this confirms that the number itself reaches the
    // options.
    CConsoleOptions parsed;
    EXPECT_TRUE(Parse("--ready-fd", "2", &parsed));
    EXPECT_EQ(parsed.readyFd, 2);
}

}  // namespace

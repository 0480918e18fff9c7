// kelvane-watch's numbers: plain decimal digits only, --poll to the millisecond within its range.
#include "cli/console_options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Parses kelvane-watch OPTION VALUE; the options, or nothing for a usage error.
bool Parse(const char* option, const std::string& value, CConsoleOptions* options) {
    std::string program = "kelvane-watch";
    std::string name = option;
    std::string text = value;
    std::vector<char*> argv = {program.data(), name.data(), text.data(), nullptr};
    return ParseConsoleOptions(int(argv.size()) - 1, argv.data(), options);
}

TEST(ConsoleOptionsTest, PollTakesPlainSecondsToTheMillisecond) {
    struct Case {
        const char* text;
        unsigned long ms;  // 0: a usage error
    };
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
        CConsoleOptions options;
        EXPECT_EQ(Parse("--poll", c.text, &options), c.ms != 0) << "'" << c.text << "'";
        EXPECT_EQ(options.pollMs, c.ms) << "'" << c.text << "'";
    }
}

TEST(ConsoleOptionsTest, CountTakesAPlainPositiveWholeNumber) {
    struct Case {
        std::string text;
        long count;  // 0: a usage error
    };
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

}  // namespace

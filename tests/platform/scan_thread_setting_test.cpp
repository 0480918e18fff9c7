// KELVANE_SCAN_THREADS: a plain decimal number of threads within the pool's range, or nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/thread_pool.h"

namespace {

TEST(ScanThreadSettingTest, TakesAPlainNumberInRangeAndRefusesTheRest) {
    struct Case {
        const char* text;
        int parsed;  // 0: no setting, -1: refused
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},  // set empty, as "KELVANE_SCAN_THREADS= kelvane-watch" does: no setting
        {"1", 1},
        {"8", 8},
        {"08", 8},
        {"256", kMaxScanThreads},
        {"257", -1},
        {"99999999999999999999", -1},
        {"0", -1},
        {"-1", -1},
        {"+4", -1},
        {" 4", -1},
        {"4 ", -1},
        {"0x4", -1},
        {"4.0", -1},
        {"abc", -1},
        {"4abc", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseScanThreadSetting(c.text), c.parsed)
            << (c.text != nullptr ? "'" + std::string(c.text) + "'" : std::string("unset"));
    }
}

}  // namespace

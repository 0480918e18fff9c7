// The console's patterns: the matcher (against fnmatch where the system has it) and which
// entries --exclude and --include keep.
#include "cli/path_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/glob_match.h"
#include "tests/support/system_facts.h"

#ifndef _WIN32
#include <fnmatch.h>

#include <clocale>
#endif

namespace {

using kelvane::test::NativePath;

TEST(GlobMatchTest, Patterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*.o", "main.o", true},
        {"*.o", "main.c", false},
        {"*", "", true},
        {"*", "a/b", false},  // '*' takes no '/'
        {"*/*", "a/b", true},
        {"src/*.o", "src/x.o", true},
        {"src/*.o", "src/sub/x.o", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "/", false},
        {"a?c", "abc", true},
        {"[abc]", "b", true},
        {"[!abc]", "b", false},
        {"[^abc]", "d", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"[[:digit:]]*", "7up", true},
        {"[[:alpha:]]", "7", false},
        {"[/]", "/", false},
        {"[", "[", true},  // no set: a plain '['
        {"a[", "a[", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"[\\]]", "]", true},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbx", false},
        {"node_modules", "node_modules", true},
        {".git", ".gitignore", false},
        {"caf\xc3\xa9*", "caf\xc3\xa9.txt", true},
        {"?", "\xe9", true},  // one byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchGlob(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
    }
}

#ifndef _WIN32
// Byte for byte what fnmatch(FNM_PATHNAME) answers in the C locale, on many random patterns.
TEST(GlobMatchTest, AgreesWithFnmatch) {
    const char* locale = std::setlocale(LC_ALL, nullptr);
    const std::string saved = locale != nullptr ? locale : "C";
    std::setlocale(LC_ALL, "C");
    const std::vector<std::string> pieces = {
        "a", "b", "/", "*", "?", "[", "]", "!", "^", "-", "\\", ".", "[:alpha:]", "[:digit:]", "1"};
    const std::string textBytes = "ab/.-1]![\\*?";
    std::mt19937 random(19);
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string pattern;
        for (int n = int(random() % 7); n >= 0; --n) {
            pattern += pieces[random() % pieces.size()];
        }
        std::string text;
        for (int n = int(random() % 6); n > 0; --n) {
            text += textBytes[random() % textBytes.size()];
        }
        // glibc takes no escaped '/' after a '*' ("*\\/" matches no "/"); a '/' needs no escape.
        if (pattern.find("\\/") != std::string::npos) {
            continue;
        }
        const bool expected = fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0;
        ASSERT_EQ(MatchGlob(pattern, text), expected) << "'" << pattern << "' on '" << text << "'";
        ++compared;
    }
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_GT(compared, 150000);
}
#endif

// Which entries --exclude and --include keep; include beats exclude.
TEST(PathFilterTest, IncludeBeatsExclude) {
    struct Case {
        std::vector<std::string> excludes;
        std::vector<std::string> includes;
        const char* path;  // below /w
        bool isFolder;
        bool kept;
    };
    const Case cases[] = {
        {{}, {}, "a.txt", false, true},
        {{"*.o"}, {}, "src/main.o", false, false},  // no '/': the name, at any depth
        {{"*.o"}, {}, "src/main.c", false, true},
        {{"build"}, {}, "build", true, false},  // a folder too
        {{"build"}, {}, "src/build", true, false},
        {{"src/build"}, {}, "build", true, true},  // a '/': the path below FOLDER
        {{"src/build"}, {}, "src/build", true, false},
        {{"src/*.o"}, {}, "src/sub/x.o", false, true},       // "*" stays in one name
        {{"*.log"}, {"keep.log"}, "keep.log", false, true},  // include beats exclude
        {{"*.log"}, {"keep.log"}, "drop.log", false, false},
        {{"cache"}, {"cache"}, "cache", true, true},
        {{}, {"*.c"}, "src/main.c", false, true},  // includes alone select files
        {{}, {"*.c"}, "src/main.h", false, false},
        {{}, {"*.c"}, "src", true, true},        // ...and keep folders to find them in
        {{"src"}, {"*.c"}, "src", true, false},  // an excluded folder stays out
    };
    for (const Case& c : cases) {
        const CPathFilter filter(NativePath("/w").c_str(), c.excludes, c.includes);
        EXPECT_EQ(filter.Keeps(NativePath(std::string("/w/") + c.path), c.isFolder), c.kept)
            << c.path;
    }
}

}  // namespace

// kelvane-watch's report formats and --fold, on records made by hand.
#include "cli/report_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "snapshot/file_dir_info_list.h"
#include "tests/support/records.h"

namespace {

using kelvane::test::FindData;
using kelvane::test::Record;
using nlohmann::json;
using namespace std::string_literals;

CReportStyle Style(bool json, bool null) {
    CReportStyle style;
    style.json = json;
    style.null = null;
    return style;
}

// Standard base64, back to bytes: the reader's side of "path_b64".
std::string DecodeBase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        group = (group << 6) | unsigned(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The path's bytes as a reader of the JSON gets them back.
std::string PathBytes(const json& report) {
    const std::string path = report.at("path");
    if (!report.value("path_bytes_escaped", false)) {
        EXPECT_FALSE(report.contains("path_b64")) << report;
        return path;
    }
    // Two ways back, which must agree: the exact bytes, and the Latin-1 reading of the path.
    const std::string exact = DecodeBase64(report.at("path_b64"));
    // Each character stands for the byte of the same number: decode the UTF-8 of U+0000-U+00FF.
    std::string bytes;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto lead = static_cast<unsigned char>(path[i]);
        bytes += lead < 0x80
                     ? char(lead)
                     : char(((lead & 0x03) << 6) | (static_cast<unsigned char>(path[++i]) & 0x3F));
    }
    EXPECT_EQ(exact, bytes);
    return exact;
}

TEST(ReportFormatTest, TextLines) {
    const CFileDirInfo file = Record("/w/a\nb", "c\x1b.txt");
    EXPECT_EQ(FormatReport(file, DIR_CHANGE_CREATED, Style(false, false)).View(),
              "Created /w/a\\nb/c\\x1b.txt\n");
    const CString raw = FormatReport(file, DIR_CHANGE_DELETED, Style(false, true));
    EXPECT_EQ(std::string(raw.View()), "Deleted /w/a\nb/c\x1b.txt\0"s);
    const CFileDirInfo folder = Record("/w", "repo", FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_DELETED, Style(false, false), 213).View(),
              "Deleted /w/repo (213 entries)\n");
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_CREATED, Style(false, false), 1).View(),
              "Created /w/repo (1 entry)\n");
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_CREATED, Style(false, false), 0).View(),
              "Created /w/repo\n");
    EXPECT_TRUE(FormatReport(file, 7, Style(false, false)).IsEmpty());
}

TEST(ReportFormatTest, JsonObjects) {
    WIN32_FIND_DATAA data = FindData("big.iso", FILE_ATTRIBUTE_NORMAL, 5);
    data.nFileSizeHigh = 1;  // 4 GiB + 5: beyond 32 bits
    // 2026-12-22T06:30:00.1234567Z: seconds since 1601 in 100 ns ticks, plus 1234567
    const unsigned long long ticks =
        (1'797'921'000ULL + 11'644'473'600ULL) * 10'000'000 + 1'234'567;
    data.ftLastWriteTime = FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
    const CString line = FormatReport(CFileDirInfo(data, "/w"), DIR_CHANGE_CHANGED,
                                      Style(true, false), -1, ticks + 10'000'000);
    ASSERT_TRUE(line.View().ends_with("}\n")) << line.GetString();
    EXPECT_EQ(line.View().find('\n'), std::size_t(line.GetLength() - 1));
    const json report = json::parse(line.View());
    EXPECT_EQ(report, (json{{"kind", "changed"},
                            {"path", "/w/big.iso"},
                            {"type", "file"},
                            {"size", 4294967301ULL},
                            {"mtime", "2026-12-22T06:30:00.1234567Z"},
                            {"time", "2026-12-22T06:30:01.1234567Z"}}));
    EXPECT_EQ(line.View().substr(0, 9), "{\"kind\":\"");  // the kind comes first

    struct Case {
        CFileDirInfo info;
        const char* type;
    };
    // A link is a reparse point whose tag names another entry, as the enumerator lists it; one
    // that holds the entry's own data (a cloud placeholder's tag) is a file.
    WIN32_FIND_DATAA link = FindData("to-elsewhere", FILE_ATTRIBUTE_REPARSE_POINT);
    link.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    WIN32_FIND_DATAA placeholder = FindData("in-the-cloud", FILE_ATTRIBUTE_REPARSE_POINT);
    placeholder.dwReserved0 = 0x9000001A;
    const Case types[] = {
        {Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY), "folder"},
        {CFileDirInfo(link, "/w"), "link"},
        {CFileDirInfo(placeholder, "/w"), "file"},
        {Record("/w", "plain"), "file"},
    };
    for (const Case& c : types) {
        EXPECT_EQ(json::parse(FormatReport(c.info, DIR_CHANGE_CREATED, Style(true, false)).View())
                      .at("type"),
                  c.type);
    }
    const json folded =
        json::parse(FormatReport(types[0].info, DIR_CHANGE_DELETED, Style(true, false), 3).View());
    EXPECT_EQ(folded.at("entries"), 3);
    const CString nulEnded = FormatReport(types[2].info, DIR_CHANGE_CREATED, Style(true, true));
    EXPECT_TRUE(nulEnded.View().ends_with(std::string_view("}\0", 2)));
}

// Any path comes back byte for byte, valid UTF-8 or not, and the line holds printable ASCII only.
TEST(ReportFormatTest, JsonPathsAreLosslessAndPrintable) {
    const std::string fixed[] = {"caf\xc3\xa9", "caf\xe9", "a\nb\x1b\x7f", "\xc2\x9b",
                                 "\xf0\x9f\x98\x80"};
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(1, 255);  // a name holds no NUL
    std::vector<std::string> names(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 2000; ++i) {
        std::string name(std::size_t(1 + i % 9), 'x');
        for (char& ch : name) {
            ch = char(byte(random));
            ch = ch == '/' ? 'x' : ch;
        }
        names.push_back(name);
    }
    for (const std::string& name : names) {
        const CString line =
            FormatReport(Record("/w", name.c_str()), DIR_CHANGE_CREATED, Style(true, false));
        for (std::size_t i = 0; i + 1 < std::size_t(line.GetLength()); ++i) {
            ASSERT_TRUE(line.GetAt(int(i)) >= 0x20 && line.GetAt(int(i)) < 0x7F)
                << line.GetString();
        }
        const json report = json::parse(line.View());
        EXPECT_EQ(PathBytes(report), "/w/" + name);
    }
    EXPECT_FALSE(json::parse(FormatReport(Record("/w", "caf\xc3\xa9"), DIR_CHANGE_CREATED,
                                          Style(true, false))
                                 .View())
                     .contains("path_bytes_escaped"));
    EXPECT_EQ(
        json::parse(
            FormatReport(Record("/w", "caf\xe9"), DIR_CHANGE_CREATED, Style(true, false)).View())
            .at("path_bytes_escaped"),
        true);
}

TEST(ReportFormatTest, Base64IsTheStandardOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"/w/caf\xe9", "L3cvY2Fm6Q=="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(EncodeBase64(bytes), text) << bytes;
    }
}

TEST(ReportFormatTest, Formats) {
    WIN32_FIND_DATAA data = FindData("a\nb.txt", FILE_ATTRIBUTE_NORMAL, 12);
    const unsigned long long ticks =
        (1'797'921'000ULL + 11'644'473'600ULL) * 10'000'000 + 1'234'567;  // 2026-12-22T06:30:00
    data.ftLastWriteTime = FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
    const CFileDirInfo file(data, "/w");
    const CFileDirInfo folder = Record("/w", "sub", FILE_ATTRIBUTE_DIRECTORY);
    WIN32_FIND_DATAA linkData = FindData("l", FILE_ATTRIBUTE_REPARSE_POINT);
    linkData.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    const CFileDirInfo link(linkData, "/w");
    const ReportTicks when = ticks + 600'000'000;  // a minute later
    struct Case {
        const CFileDirInfo* info;
        int kind;
        const char* format;
        bool null;
        std::string expected;  // with its terminator
    };
    const Case cases[] = {
        {&file, DIR_CHANGE_CREATED, "%k %p", false, "Created /w/a\\nb.txt\n"},
        {&file, DIR_CHANGE_DELETED, "%K:%t:%s", false, "deleted:file:12\n"},
        {&file, DIR_CHANGE_CHANGED, "%k|%K", false, "Changed|changed\n"},
        {&file, DIR_CHANGE_CHANGED, "%m", false, "2026-12-22T06:30:00.1234567Z\n"},
        {&file, DIR_CHANGE_CHANGED, "%T", false, "2026-12-22T06:31:00.1234567Z\n"},
        {&folder, DIR_CHANGE_CREATED, "%t %s %p", false, "folder 0 /w/sub\n"},
        {&link, DIR_CHANGE_CREATED, "%t", false, "link\n"},
        {&file, DIR_CHANGE_CREATED, "100%% %p%%", false, "100% /w/a\\nb.txt%\n"},
        {&file, DIR_CHANGE_CREATED, "plain", false, "plain\n"},
        // -0: the path's own bytes, and a NUL at the end
        {&file, DIR_CHANGE_CREATED, "%p", true, "/w/a\nb.txt\0"s},
        // what the format holds itself is the user's, as written
        {&file, DIR_CHANGE_CREATED, "\t%K", false, "\tcreated\n"},
    };
    for (const Case& c : cases) {
        CReportStyle style = Style(false, c.null);
        style.format = c.format;
        EXPECT_EQ(std::string(FormatReport(*c.info, c.kind, style, -1, when).View()), c.expected)
            << c.format;
    }

    struct Check {
        const char* format;
        const char* why;  // nullptr: valid
    };
    const Check checks[] = {
        {"%k %K %p %t %s %m %T %%", nullptr},
        {"", nullptr},
        {"no directive", nullptr},
        {"%x", "unknown directive '%x'"},
        {"%p %", "lone '%'"},
        {"%P", "unknown directive '%P'"},
    };
    for (const Check& check : checks) {
        std::string why;
        EXPECT_EQ(CheckReportFormat(check.format, &why), check.why == nullptr) << check.format;
        if (check.why != nullptr) {
            EXPECT_NE(why.find(check.why), std::string::npos) << why;
        }
    }
}

TEST(ReportFormatTest, FoldKeepsTheTopmostFolderOfEachKind) {
    const std::vector<CFileDirChange> changes = {
        {DIR_CHANGE_DELETED, Record("/w", "repo", FILE_ATTRIBUTE_DIRECTORY)},
        {DIR_CHANGE_DELETED, Record("/w/repo", "a.txt")},
        {DIR_CHANGE_DELETED, Record("/w/repo", "ui", FILE_ATTRIBUTE_DIRECTORY)},
        {DIR_CHANGE_DELETED, Record("/w/repo/ui", "b.cpp")},
        {DIR_CHANGE_DELETED, Record("/w", "repo2")},  // a sibling whose name starts the same
        {DIR_CHANGE_CREATED, Record("/w", "new", FILE_ATTRIBUTE_DIRECTORY)},
        {DIR_CHANGE_CREATED, Record("/w", "empty", FILE_ATTRIBUTE_DIRECTORY)},
        {DIR_CHANGE_CREATED, Record("/w/empty2", "x")},
        {DIR_CHANGE_CHANGED, Record("/w", "kept", FILE_ATTRIBUTE_DIRECTORY)},
        {DIR_CHANGE_CHANGED, Record("/w/kept", "f")},
    };
    std::vector<std::pair<std::string, long>> got;
    for (const CFoldedChange& folded : FoldChanges(changes)) {
        got.emplace_back(std::string(folded.change->info.GetFilePath().View()), folded.entries);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, long>>{{"/w/repo", 3},
                                                              {"/w/repo2", -1},
                                                              {"/w/new", 0},
                                                              {"/w/empty", 0},
                                                              {"/w/empty2/x", -1},
                                                              {"/w/kept", -1},
                                                              {"/w/kept/f", -1}}));
}

}  // namespace

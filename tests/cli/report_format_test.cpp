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

// The first flag picks JSON over the text line; the second ends the report with a NUL in place of
// the newline.
CReportStyle Style(bool json, bool null) {
    CReportStyle style;
    style.json = json;
    style.null = null;
    return style;
}

// The path's bytes as a reader of the JSON gets them back.
std::string PathBytes(const json& report) {
    const std::string path = report.at("path");
    // The formatter leaves the key out for a path that is valid UTF-8, so absence counts as false
    // and the parsed string already holds the path's bytes.
    if (!report.value("path_bytes_escaped", false)) {
        return path;
    }
    // Each character stands for the byte of the same number: decode the UTF-8 of U+0000-U+00FF.
    std::string bytes;
    // Code points up to U+00FF take one or two bytes in UTF-8, so a lead of 0x80 or more has
    // exactly one continuation byte, which ++i consumes. Byte 0xE9 arrives as C3 A9: (0x03 << 6) |
    // 0x29 gives 0xE9 again.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto lead = static_cast<unsigned char>(path[i]);
        bytes += lead < 0x80
                     ? char(lead)
                     : char(((lead & 0x03) << 6) | (static_cast<unsigned char>(path[++i]) & 0x3F));
    }
    return bytes;
}

TEST(ReportFormatTest, TextLines) {
    const CFileDirInfo file = Record("/w/a\nb", "c\x1b.txt");
    EXPECT_EQ(FormatReport(file, DIR_CHANGE_CREATED, Style(false, false)).View(),
              "Created /w/a\\nb/c\\x1b.txt\n");
    // With a NUL as the end mark, a newline inside a name is no longer ambiguous, so the path goes
    // out raw, without escapes.
    const CString raw = FormatReport(file, DIR_CHANGE_DELETED, Style(false, true));
    // The s suffix keeps the trailing \0 in the expected string; a plain literal would be compared
    // only up to it.
    EXPECT_EQ(std::string(raw.View()), "Deleted /w/a\nb/c\x1b.txt\0"s);
    const CFileDirInfo folder = Record("/w", "repo", FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_DELETED, Style(false, false), 213).View(),
              "Deleted /w/repo (213 entries)\n");
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_CREATED, Style(false, false), 1).View(),
              "Created /w/repo (1 entry)\n");
    EXPECT_EQ(FormatReport(folder, DIR_CHANGE_CREATED, Style(false, false), 0).View(),
              "Created /w/repo\n");
    // A kind outside created, deleted and changed gives an empty string, without even a line end.
    EXPECT_TRUE(FormatReport(file, 7, Style(false, false)).IsEmpty());
}

TEST(ReportFormatTest, JsonObjects) {
    WIN32_FIND_DATAA data = FindData("big.iso", FILE_ATTRIBUTE_NORMAL, 5);
    // The size joins both halves: 1 * 2^32 + 5 = 4294967301.
    data.nFileSizeHigh = 1;  // 4 GiB + 5: beyond 32 bits
    // 2026-12-22T06:30:00.1234567Z: seconds since 1601 in 100 ns ticks, plus 1234567
    const unsigned long long ticks =
        (1'797'921'000ULL + 11'644'473'600ULL) * 10'000'000 + 1'234'567;
    // The tick count, 134423946001234567, needs more than 32 bits: the cast keeps the low half and
    // the shift supplies the high one.
    data.ftLastWriteTime = FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
    const CString line =
        FormatReport(CFileDirInfo(data, "/w"), DIR_CHANGE_CHANGED, Style(true, false));
    ASSERT_TRUE(line.View().ends_with("}\n")) << line.GetString();
    // The first newline is also the last character, so a reader can split the output by lines.
    EXPECT_EQ(line.View().find('\n'), std::size_t(line.GetLength() - 1));
    const json report = json::parse(line.View());
    // Comparing whole objects also proves that no other key, such as "entries" or
    // "path_bytes_escaped", slips in.
    EXPECT_EQ(report, (json{{"kind", "changed"},
                            {"path", "/w/big.iso"},
                            {"type", "file"},
                            {"size", 4294967301ULL},
                            {"mtime", "2026-12-22T06:30:00.1234567Z"}}));
    // Parsed objects compare equal in any key order, so the order has to be checked on the raw
    // text.
    EXPECT_EQ(line.View().substr(0, 9), "{\"kind\":\"");  // the kind comes first

    struct Case {
        CFileDirInfo info;
        const char* type;
    };
    // A link is a reparse point whose tag names another entry, as the enumerator lists it; one
    // that holds the entry's own data (a cloud placeholder's tag) is a file.
    WIN32_FIND_DATAA link = FindData("to-elsewhere", FILE_ATTRIBUTE_REPARSE_POINT);
    // For a reparse point, Win32 find data carries the tag in dwReserved0.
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
    // JSON gives the count as a number under "entries", not as the text form's suffix.
    const json folded =
        json::parse(FormatReport(types[0].info, DIR_CHANGE_DELETED, Style(true, false), 3).View());
    EXPECT_EQ(folded.at("entries"), 3);
    const CString nulEnded = FormatReport(types[2].info, DIR_CHANGE_CREATED, Style(true, true));
    // The explicit length 2 keeps the NUL in the view; built from the bare literal, it would stop
    // after the brace.
    EXPECT_TRUE(nulEnded.View().ends_with(std::string_view("}\0", 2)));
}

// Any path comes back byte for byte, valid UTF-8 or not, and the line holds printable ASCII only.
TEST(ReportFormatTest, JsonPathsAreLosslessAndPrintable) {
    const std::string fixed[] = {"caf\xc3\xa9", "caf\xe9", "a\nb\x1b\x7f", "\xc2\x9b",
                                 "\xf0\x9f\x98\x80"};
    // The constant seed makes a failing name come up again on the next run.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> byte(1, 255);  // a name holds no NUL
    std::vector<std::string> names(std::begin(fixed), std::end(fixed));
    for (int i = 0; i < 2000; ++i) {
        std::string name(std::size_t(1 + i % 9), 'x');
        for (char& ch : name) {
            ch = char(byte(random));
            // A '/' would split the name into two path components.
            ch = ch == '/' ? 'x' : ch;
        }
        names.push_back(name);
    }
    for (const std::string& name : names) {
        const CString line =
            FormatReport(Record("/w", name.c_str()), DIR_CHANGE_CREATED, Style(true, false));
        // Stops before the last character, the newline, which is not printable itself.
        for (std::size_t i = 0; i + 1 < std::size_t(line.GetLength()); ++i) {
            ASSERT_TRUE(line.GetAt(int(i)) >= 0x20 && line.GetAt(int(i)) < 0x7F)
                << line.GetString();
        }
        const json report = json::parse(line.View());
        EXPECT_EQ(PathBytes(report), "/w/" + name);
    }
    // The round trip above would pass even if every path were marked as escaped, so the flag's
    // absence on valid UTF-8 gets its own check.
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

// Folding applies to created and deleted folders. "repo" absorbs a.txt, ui and ui/b.cpp, hence 3:
// the nested folder is counted but gets no record of its own. A changed folder absorbs nothing, so
// "kept" and "kept/f" both stay. "repo2" and "empty2/x" show that a shared prefix is not enough;
// the match must end at a '/'.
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
    // A count of 0 is a created folder with nothing listed below it; -1 marks an entry that does
    // not fold at all, a file or a changed folder. The results keep the order of the input.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, long>>{{"/w/repo", 3},
                                                              {"/w/repo2", -1},
                                                              {"/w/new", 0},
                                                              {"/w/empty", 0},
                                                              {"/w/empty2/x", -1},
                                                              {"/w/kept", -1},
                                                              {"/w/kept/f", -1}}));
}

}  // namespace

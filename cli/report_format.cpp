#include "cli/report_format.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "snapshot/file_dir_info_list.h"
#include "watcher/change_text.h"

namespace {

const char* KindName(int kind) {
    switch (kind) {
        case DIR_CHANGE_CREATED:
            return "created";
        case DIR_CHANGE_DELETED:
            return "deleted";
        case DIR_CHANGE_CHANGED:
            return "changed";
        default:
            return nullptr;
    }
}

const char* TypeName(const CFileDirInfo& info) {
    if (info.IsDirectory()) {
        return "folder";
    }
    return info.IsLink() ? "link" : "file";
}

// RFC 3339 in UTC with the record's full 100 ns precision: 2026-12-22T06:30:00.1234567Z.
std::string FormatFileTime(const FILETIME& time) {
    constexpr long long kTicksPerSecond = 10'000'000;
    constexpr long long kEpochDifferenceSeconds = 11'644'473'600;  // 1601 to 1970
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const std::time_t seconds = std::time_t(ticks / kTicksPerSecond) - kEpochDifferenceSeconds;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%07lluZ", ticks % kTicksPerSecond);
    return text;
}

// The path as a JSON string, and whether its bytes had to be carried as code points: a path that
// is not UTF-8 gives each byte as the character of the same number (its Latin-1 reading), so
// a reader recovers the bytes exactly.
std::string JsonPath(std::string_view path, bool* bytesEscaped) {
    *bytesEscaped = !IsValidUtf8(path);
    if (!*bytesEscaped) {
        return std::string(path);
    }
    std::string utf8;
    for (const char ch : path) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) {
            utf8 += ch;
        } else {
            utf8 += char(0xC0 | (byte >> 6));
            utf8 += char(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

CString FormatJson(const CFileDirInfo& info, const char* kind, long entries) {
    DWORD high = 0;
    DWORD low = 0;
    info.GetFileSize(&high, &low);
    FILETIME written{};
    info.GetLastWriteTime(&written);
    bool bytesEscaped = false;
    nlohmann::ordered_json report;
    report["kind"] = kind;
    report["path"] = JsonPath(info.GetFilePath().View(), &bytesEscaped);
    report["type"] = TypeName(info);
    report["size"] = (static_cast<unsigned long long>(high) << 32) | low;
    report["mtime"] = FormatFileTime(written);
    if (entries >= 0) {
        report["entries"] = entries;
    }
    if (bytesEscaped) {
        report["path_bytes_escaped"] = true;
    }
    // ASCII only: no byte of a report can be a control character to a terminal, C1 included.
    return CString(std::string_view(report.dump(-1, ' ', true)));
}

}  // namespace

CString FormatReport(const CFileDirInfo& info, int kind, const CReportStyle& style, long entries) {
    const char* kindName = KindName(kind);
    if (kindName == nullptr) {
        return CString();
    }
    CString text;
    if (style.json) {
        text = FormatJson(info, kindName, entries);
    } else {
        FormatChangeText(info, kind, &text);
        if (!style.null) {
            text = EscapeControlText(text.View(), style.utf8 ? TRUE : FALSE);
        }
        if (entries > 0) {
            CString count;
            count.Format(entries == 1 ? " (%ld entry)" : " (%ld entries)", entries);
            text += count;
        }
    }
    text += style.null ? '\0' : '\n';
    return text;
}

std::vector<CFoldedChange> FoldChanges(const std::vector<CFileDirChange>& changes) {
    std::vector<CFoldedChange> folded;
    for (std::size_t i = 0; i < changes.size();) {
        const CFileDirChange& change = changes[i++];
        const bool foldable = change.kind != DIR_CHANGE_CHANGED && change.info.IsDirectory();
        if (!foldable) {
            folded.push_back({&change, -1});
            continue;
        }
        // Its contents follow it at once, in tree order, with the same kind.
        const CString prefix = JoinPath(change.info.GetFilePath(), "");
        long entries = 0;
        while (i < changes.size() && changes[i].kind == change.kind &&
               changes[i].info.GetFilePath().View().starts_with(prefix.View())) {
            ++entries;
            ++i;
        }
        folded.push_back({&change, entries});
    }
    return folded;
}

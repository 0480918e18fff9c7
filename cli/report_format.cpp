#include "cli/report_format.h"

#include <chrono>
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

const char* KindTitle(int kind) {
    switch (kind) {
        case DIR_CHANGE_CREATED:
            return "Created";
        case DIR_CHANGE_DELETED:
            return "Deleted";
        default:
            return "Changed";
    }
}

const char* TypeName(const CFileDirInfo& info) {
    if (info.IsDirectory()) {
        return "folder";
    }
    return info.IsLink() ? "link" : "file";
}

constexpr long long kTicksPerSecond = 10'000'000;
constexpr long long kEpochDifferenceSeconds = 11'644'473'600;  // 1601 to 1970

ReportTicks TicksOf(const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// RFC 3339 in UTC with the record's full 100 ns precision: 2026-12-22T06:30:00.1234567Z.
std::string FormatFileTime(ReportTicks ticks) {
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

unsigned long long SizeOf(const CFileDirInfo& info) {
    DWORD high = 0;
    DWORD low = 0;
    info.GetFileSize(&high, &low);
    return (static_cast<unsigned long long>(high) << 32) | low;
}

std::string WriteTimeOf(const CFileDirInfo& info) {
    FILETIME written{};
    info.GetLastWriteTime(&written);
    return FormatFileTime(TicksOf(written));
}

CString FormatJson(const CFileDirInfo& info, const char* kind, long entries, ReportTicks when) {
    const CString path = info.GetFilePath();
    bool bytesEscaped = false;
    nlohmann::ordered_json report;
    report["kind"] = kind;
    report["path"] = JsonPath(path.View(), &bytesEscaped);
    report["type"] = TypeName(info);
    report["size"] = SizeOf(info);
    report["mtime"] = WriteTimeOf(info);
    report["time"] = FormatFileTime(when);
    if (entries >= 0) {
        report["entries"] = entries;
    }
    if (bytesEscaped) {
        // The readable path cannot be passed to a program as it is (jq -r gives its UTF-8);
        // these are its exact bytes.
        report["path_bytes_escaped"] = true;
        report["path_b64"] = EncodeBase64(path.View());
    }
    // ASCII only: no byte of a report can be a control character to a terminal, C1 included.
    return CString(std::string_view(report.dump(-1, ' ', true)));
}

// --format: literal text as the user wrote it, each directive replaced. Only the path can hold
// what a name brings in, so only the path is escaped (unless -0).
CString FormatWithDirectives(const CFileDirInfo& info, int kind, const CReportStyle& style,
                             ReportTicks when) {
    std::string text;
    const std::string& format = style.format;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            text += format[i];
            continue;
        }
        switch (format[++i]) {
            case 'k':
                text += KindTitle(kind);
                break;
            case 'K':
                text += KindName(kind);
                break;
            case 'p': {
                const CString path = info.GetFilePath();
                if (style.null) {
                    text += path.View();
                } else {
                    text += EscapeControlText(path.View(), style.utf8 ? TRUE : FALSE).View();
                }
                break;
            }
            case 't':
                text += TypeName(info);
                break;
            case 's':
                text += std::to_string(SizeOf(info));
                break;
            case 'm':
                text += WriteTimeOf(info);
                break;
            case 'T':
                text += FormatFileTime(when);
                break;
            default:  // '%'; CheckReportFormat lets nothing else through
                text += format[i];
                break;
        }
    }
    return CString(std::string_view(text));
}

}  // namespace

ReportTicks ReportTicksNow() {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return ReportTicks(kEpochDifferenceSeconds * kTicksPerSecond + sinceEpoch.count() / 100);
}

bool CheckReportFormat(std::string_view text, std::string* why) {
    constexpr std::string_view kDirectives = "kKptsmT%";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            continue;
        }
        if (i + 1 == text.size()) {
            *why = "--format ends in a lone '%' (write %% for a percent sign)";
            return false;
        }
        if (kDirectives.find(text[++i]) == std::string_view::npos) {
            *why = std::string("--format has an unknown directive '%") + text[i] +
                   "' (known: %k %K %p %t %s %m %T %%)";
            return false;
        }
    }
    return true;
}

std::string EncodeBase64(std::string_view bytes) {
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        unsigned group = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) {
            group |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            group |= unsigned(static_cast<unsigned char>(bytes[i + 2]));
        }
        text += kDigits[(group >> 18) & 0x3F];
        text += kDigits[(group >> 12) & 0x3F];
        text += left > 1 ? kDigits[(group >> 6) & 0x3F] : '=';
        text += left > 2 ? kDigits[group & 0x3F] : '=';
    }
    return text;
}

CString FormatReport(const CFileDirInfo& info, int kind, const CReportStyle& style, long entries,
                     ReportTicks when) {
    const char* kindName = KindName(kind);
    if (kindName == nullptr) {
        return CString();
    }
    CString text;
    if (style.json) {
        text = FormatJson(info, kindName, entries, when);
    } else if (!style.format.empty()) {
        text = FormatWithDirectives(info, kind, style, when);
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

// How kelvane-watch writes one report: an escaped line, raw bytes for -0, or a JSON object.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "snapshot/diff_file_lists.h"
#include "snapshot/file_dir_info.h"

struct CReportStyle {
    bool json = false;
    bool null = false;   // raw text, and every report ended by NUL instead of a newline
    bool utf8 = true;    // the locale's text is UTF-8 (or ASCII): see EscapeControlText
    std::string format;  // --format; empty: "Created PATH" and the like
};

// The report's own time, in FILETIME ticks (100 ns since 1601-01-01 UTC).
using ReportTicks = unsigned long long;
ReportTicks ReportTicksNow();

// Whether text is a format FormatReport can expand: every '%' is followed by one of
// k K p t s m T %. When it is not, *why says what is wrong with it.
bool CheckReportFormat(std::string_view text, std::string* why);

// One report with its terminator; entries >= 0 adds the count of a folder's contents that were
// created or deleted with it (--fold). when is the time the report is made, for %T and the
// JSON "time". Empty for a kind that is none of the three.
CString FormatReport(const CFileDirInfo& info, int kind, const CReportStyle& style,
                     long entries = -1, ReportTicks when = 0);

// The bytes as standard base64 (RFC 4648, with padding).
std::string EncodeBase64(std::string_view bytes);

// A pass's changes with each folder created or deleted with its contents given once, as the
// folder and the number of entries in it, for --fold.
struct CFoldedChange {
    const CFileDirChange* change;
    long entries;  // -1: not a folded folder
};
std::vector<CFoldedChange> FoldChanges(const std::vector<CFileDirChange>& changes);

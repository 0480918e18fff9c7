// kelvane-watch's --exclude and --include: which entries of the tree its snapshots keep.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

// Whether a rule of the tree's own (git's ignore files, for --gitignore) leaves an entry out: path
// is the entry's full path, the watched folder joined to its path below it. It is asked from
// several scan threads at once.
using CIgnoreRule = std::function<bool(std::string_view path, bool isFolder)>;

// A pattern with a '/' is matched against the entry's path below the watched folder ("src/*.o",
// with '/' between its names on every system), one without against its name alone ("*.o").
// An entry that an include matches is kept; otherwise one that an exclude matches is left out
// (a folder with all below it); otherwise, when there are includes, a file that none of them
// matches is left out too, while folders are kept, so that the files below them can match.
// An ignore rule sits below the patterns: what an include matches is kept and what an exclude
// matches is left out whatever the rule says; of the rest, what the rule ignores is left out.
class CPathFilter {
public:
    CPathFilter(const CString& folder, std::vector<std::string> excludes,
                std::vector<std::string> includes, CIgnoreRule ignored = {});

    // path is an entry's full path, the watched folder joined to its path below it.
    bool Keeps(std::string_view path, bool isFolder) const;

private:
    bool AnyMatches(const std::vector<std::string>& patterns, std::string_view relative,
                    std::string_view name) const;

    CString m_strPrefix;  // the watched folder with its separator
    std::vector<std::string> m_excludes;
    std::vector<std::string> m_includes;
    CIgnoreRule m_ignored;
};

/*
 * Settles whether a snapshot keeps an entry by cutting its full path down to the part below the
 * watched folder, then asking includes, excludes and the ignore rule in turn until one decides.
 */
#include "cli/path_filter.h"

#include <algorithm>
#include <utility>

#include "cli/glob_match.h"
#include "platform/path.h"

CPathFilter::CPathFilter(const CString& folder, std::vector<std::string> excludes,
                         std::vector<std::string> includes, CIgnoreRule ignored)
    : m_strPrefix(JoinPath(folder, "")),
      m_excludes(std::move(excludes)),
      m_includes(std::move(includes)),
      m_ignored(std::move(ignored)) {}

bool CPathFilter::AnyMatches(const std::vector<std::string>& patterns, std::string_view relative,
                             std::string_view name) const {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return MatchGlob(pattern, pattern.find('/') != std::string::npos ? relative : name);
    });
}

bool CPathFilter::Keeps(std::string_view path, bool isFolder) const {
    const std::string_view full = path;
    // The prefix ends in a separator, so with /a/b watched, /a/bc is not cut. A path without the
    // prefix is matched whole.
    if (path.starts_with(m_strPrefix.View())) {
        path.remove_prefix(std::size_t(m_strPrefix.GetLength()));
    }
    std::string relative(path);
    if constexpr (kPathSeparator != '/') {
        std::replace(relative.begin(), relative.end(), kPathSeparator, '/');
    }
    const std::size_t slash = relative.rfind('/');
    // A view into relative, which must stay unchanged from here: src/a.o has its slash at 3,
    // giving a.o.
    const std::string_view name =
        std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
    if (AnyMatches(m_includes, relative, name)) {
        return true;
    }
    if (AnyMatches(m_excludes, relative, name)) {
        return false;
    }
    // Tested first because calling an empty std::function throws.
    if (m_ignored && m_ignored(full, isFolder)) {
        return false;
    }
    return isFolder || m_includes.empty();
}

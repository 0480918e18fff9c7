// --gitignore where this build has no libgit2 (the Windows builds: Debian has none for mingw-w64).
#include "cli/git_ignore_filter.h"

CIgnoreRule OpenGitIgnoreRule(const CString&, CString* why) {
    *why = "not available in this build (it was built without libgit2)";
    return {};
}

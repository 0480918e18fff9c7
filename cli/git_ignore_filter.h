// kelvane-watch's --gitignore: what git leaves out of the work tree that the watched folder is in.
#pragma once

#include "cli/path_filter.h"
#include "platform/cstring.h"

// The ignore rules of the git work tree that folder (as the user gave it) is in, read by git's
// own library: the .gitignore files from the top of the work tree down to each entry, negations
// and all, .git/info/exclude and the user's core.excludesFile, as `git check-ignore --no-index`
// reads them (a tracked file that a rule matches is ignored too). A .git entry, at any depth, is
// always ignored: git never takes it for part of the work tree. A .gitignore that changes applies
// from the next time the rule is asked.
//
// The rule takes an entry's full path, folder joined to its path below it. Empty, with *why for
// the user, when folder is in no work tree (none above it, or only a bare repository), when it is
// itself ignored or inside .git, or when this build has no such library.
CIgnoreRule OpenGitIgnoreRule(const CString& folder, CString* why);

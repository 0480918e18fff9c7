// --gitignore through libgit2's ignore API, so that the rules are git's to the letter (nested
// files, negation, directory-only patterns, "**", core.ignoreCase) rather than a second matcher's.
#include "cli/git_ignore_filter.h"

#include <git2.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/path.h"

namespace {

// libgit2 counts its initialisations: each rule holds one for as long as it lives.
class CLibraryUse {
public:
    CLibraryUse() { git_libgit2_init(); }
    ~CLibraryUse() { git_libgit2_shutdown(); }
    CLibraryUse(const CLibraryUse&) = delete;
    CLibraryUse& operator=(const CLibraryUse&) = delete;
};

std::string LastGitError() {
    const git_error* error = git_error_last();
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

struct CRepositoryCloser {
    void operator()(git_repository* repository) const { git_repository_free(repository); }
};
using CRepository = std::unique_ptr<git_repository, CRepositoryCloser>;

// The rules, shared by every copy of the rule and asked from several scan threads at once. A
// git_repository may be used by one thread at a time (its attribute cache is not guarded), so
// each question borrows one from a pool and gives it back: as many are opened as threads ever
// asked at once, and each keeps the ignore files it has read for the next look. A libgit2 built
// without thread support keeps global state unguarded: then the one repository is shared in
// turn.
class CGitIgnoreRules {
public:
    CGitIgnoreRules(CRepository first, std::string workdir, std::string folderPrefix,
                    std::string inWorkTree)
        : m_strWorkdir(std::move(workdir)),
          m_strFolderPrefix(std::move(folderPrefix)),
          m_strInWorkTree(std::move(inWorkTree)),
          m_bThreaded((git_libgit2_features() & GIT_FEATURE_THREADS) != 0) {
        m_free.push_back(std::move(first));
    }

    bool Ignores(std::string_view path, bool isFolder) {
        if (!path.starts_with(m_strFolderPrefix)) {
            return false;  // the watched folder itself
        }
        path.remove_prefix(m_strFolderPrefix.size());
        // Relative to the top of the work tree; a trailing '/' tells a folder, so that "build/"
        // matches it and libgit2 need not look.
        std::string relative = m_strInWorkTree;
        relative.append(path);
        if (isFolder) {
            relative += '/';
        }
        CRepository repository = Borrow();
        int ignored = 0;
        // One that cannot be answered (an ignore file that cannot be read) is kept: a change
        // reported too many beats one never seen.
        const int error = git_ignore_path_is_ignored(&ignored, repository.get(), relative.c_str());
        GiveBack(std::move(repository));
        return error == 0 && ignored != 0;
    }

private:
    CRepository Borrow() {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_free.empty() && m_bThreaded) {
            hold.unlock();
            git_repository* opened = nullptr;
            if (git_repository_open_ext(&opened, m_strWorkdir.c_str(),
                                        GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
                return CRepository(opened);
            }
            // None to be had (out of memory, say): wait for one another thread holds.
            hold.lock();
        }
        m_returned.wait(hold, [this] { return !m_free.empty(); });
        CRepository repository = std::move(m_free.back());
        m_free.pop_back();
        return repository;
    }

    void GiveBack(CRepository repository) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_free.push_back(std::move(repository));
        }
        m_returned.notify_one();
    }

    CLibraryUse m_library;                // first in, last out: the repositories go before it
    const std::string m_strWorkdir;       // the top of the work tree, ending in '/'
    const std::string m_strFolderPrefix;  // the watched folder as given, with its separator
    const std::string m_strInWorkTree;    // the watched folder below the top, "" or ending in '/'
    const bool m_bThreaded;               // libgit2 may be used from several threads at once
    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<CRepository> m_free;  // guarded by m_lock
};

// The folder's real path: the work tree's top, as libgit2 gives it, is one.
bool RealPath(const CString& folder, std::string* resolved) {
    char* real = realpath(folder.GetString(), nullptr);
    if (real == nullptr) {
        return false;
    }
    *resolved = real;
    std::free(real);
    return true;
}

}  // namespace

CIgnoreRule OpenGitIgnoreRule(const CString& folder, CString* why) {
    const CLibraryUse library;  // the rules take their own before it goes
    const std::string shown(folder.View());
    std::string real;
    if (!RealPath(folder, &real)) {
        const int error = errno;
        *why = CString(shown + ": " + std::strerror(error));
        return {};
    }
    git_repository* opened = nullptr;
    const int status = git_repository_open_ext(&opened, real.c_str(), 0, nullptr);
    if (status != 0) {
        *why = CString(status == GIT_ENOTFOUND ? shown + " is not in a git work tree"
                                               : shown + ": " + LastGitError());
        return {};
    }
    CRepository repository(opened);
    const char* top = git_repository_workdir(repository.get());
    if (git_repository_is_bare(repository.get()) || top == nullptr) {
        *why = CString(shown + " is in a bare git repository, which has no work tree");
        return {};
    }
    const std::string workdir = top;
    real += '/';
    if (!real.starts_with(workdir)) {
        // Below .git, whose repository's work tree is the folder above it.
        *why = CString(shown + " is not in a git work tree (it is inside " +
                       git_repository_path(repository.get()) + ")");
        return {};
    }
    const std::string inWorkTree = real.substr(workdir.size());
    if (!inWorkTree.empty()) {
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repository.get(), inWorkTree.c_str()) == 0 &&
            ignored != 0) {
            *why = CString(shown +
                           " is itself ignored by git (or inside .git): nothing in it "
                           "would be watched");
            return {};
        }
    }
    auto rules = std::make_shared<CGitIgnoreRules>(
        std::move(repository), workdir, std::string(JoinPath(folder, "").View()), inWorkTree);
    return [rules](std::string_view path, bool isFolder) { return rules->Ignores(path, isFolder); };
}

/*
 * Creates, fills and removes test folders through POSIX calls. A CTempDir makes a uniquely named
 * folder and keeps its resolved path in m_path; its destructor passes that path to RemoveTree,
 * which lets RemoveContents empty the folder before removing it. The helpers that create or change
 * entries throw when a call fails, whereas tree removal ignores failed calls, because it also runs
 * from the destructor.
 */
#include "tests/support/temp_dir.h"

#include "tests/support/system_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kelvane::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Removes every entry of the open folder dirfd, descending by descriptor so that path length
// never matters.
void RemoveContents(int dirfd) {
    // fdopendir takes over the descriptor, so closedir at the end closes it; only when fdopendir
    // fails must it be closed here.
    DIR* dir = fdopendir(dirfd);
    if (dir == nullptr) {
        close(dirfd);
        return;
    }
    // The names are gathered before anything is removed, since removing entries while readdir runs
    // could disturb the listing.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    // The parameter hides the library function of the same name, hence the ::.
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        // With flag 0 this removes files and symbolic links, the link and not its target, and
        // fails on a folder.
        if (unlinkat(fd, name.c_str(), 0) == 0) {
            continue;
        }
        // A folder: make sure we may empty it, then do so.
        fchmodat(fd, name.c_str(), 0700, 0);
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            RemoveContents(child);
        }
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    closedir(dir);
}

}  // namespace

CTempDir::CTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelvane-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("mkdtemp");
    }
    // Real path, so that paths built from it match what the scan reports.
    char* real = realpath(pattern.c_str(), nullptr);
    m_path = real != nullptr ? real : pattern;
    std::free(real);
}

CTempDir::~CTempDir() {
    RemoveTree(m_path);
}

std::string CTempDir::operator/(std::string_view relative) const {
    return m_path + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail("open " + path);
    }
    const ssize_t written = write(fd, content.data(), content.size());
    close(fd);
    // A short write counts as a failure; empty content writes 0 bytes and passes.
    if (written != ssize_t(content.size())) {
        Fail("write " + path);
    }
}

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        Fail("mkdir " + path);
    }
}

void SetTimes(const std::string& path, long long seconds) {
    // Access time comes first, then last write. AT_SYMLINK_NOFOLLOW below stamps a link itself,
    // not its target.
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        Fail("utimensat " + path);
    }
}

void MakeHidden(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // Only the last component counts: for "/t/.a" the slash is at 2 and the character at 3 is
    // compared. A path ending in '/' has nothing there and throws.
    if (path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") != 0) {
        throw std::logic_error("hidden names begin with a dot here: " + path);
    }
}

void MakeReadOnly(const std::string& path) {
    if (chmod(path.c_str(), 0444) != 0) {
        Fail("chmod " + path);
    }
}

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        Fail("opendir " + folder);
    }
    while (const dirent* entry = readdir(dir)) {
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

bool UseUtf8Text() {
    return std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

bool IsWine() {
    return false;
}

void RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) != 0) {
        Fail("unlink " + path);
    }
}

void RemoveTree(const std::string& path) {
    // unlink fails on a folder with an error other than ENOENT, which leads on to the steps below.
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        return;
    }
    chmod(path.c_str(), 0700);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveContents(fd);
    }
    rmdir(path.c_str());
}

}  // namespace kelvane::test

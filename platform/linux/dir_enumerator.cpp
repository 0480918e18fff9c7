// The enumerator on POSIX: one pass of getdents64 over the open folder, each entry examined with
// fstatat relative to it (never by re-resolving a full path), links not followed.
#include "platform/dir_enumerator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/last_error.h"
#include "platform/linux/directory_io.h"
#include "platform/posix/file_time.h"

namespace {

bool IsDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

DWORD AttributesOf(std::string_view name, const struct stat& info) {
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISLNK(info.st_mode)) {
        // What a link is on Windows, so that the layers above list it and never enter it.
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISSOCK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) ||
               S_ISBLK(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    if (!name.empty() && name.front() == '.') {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    if ((info.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

CDirEnumerator::CDirEnumerator(const CString& folder) {
    // An empty folder text names the current folder, as a relative join with it would.
    Open(kelvane::posix::OpenDirectoryDescriptor(folder.IsEmpty() ? std::string_view(".")
                                                                  : folder.View()));
}

CDirEnumerator::CDirEnumerator(const CString& folder, const CDirEnumerator* parent,
                               const CString& name) {
    if (parent != nullptr && parent->m_fd >= 0) {
        Open(::openat(parent->m_fd, name.GetString(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    } else {
        Open(kelvane::posix::OpenDirectoryDescriptor(folder.View(), O_NOFOLLOW));
    }
}

void CDirEnumerator::Open(int fd) {
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int code = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        m_bOutOfHandles = (code == EMFILE || code == ENFILE) ? TRUE : FALSE;
        SetLastError(DWORD(code));
        return;
    }
    m_identity = CFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    m_fd = fd;
    m_bOpen = TRUE;
}

CDirEnumerator::CDirEnumerator(CDirEnumerator&& other) noexcept
    : m_entries(std::move(other.m_entries)),
      m_names(std::move(other.m_names)),
      m_next(other.m_next),
      m_nFolders(other.m_nFolders),
      m_nFoldersReturned(other.m_nFoldersReturned),
      m_fd(std::exchange(other.m_fd, -1)),
      m_bRead(other.m_bRead),
      m_identity(other.m_identity),
      m_bOpen(other.m_bOpen),
      m_bOutOfHandles(other.m_bOutOfHandles) {}

CDirEnumerator& CDirEnumerator::operator=(CDirEnumerator&& other) noexcept {
    if (this != &other) {
        ReleaseFolder();
        m_entries = std::move(other.m_entries);
        m_names = std::move(other.m_names);
        m_next = other.m_next;
        m_nFolders = other.m_nFolders;
        m_nFoldersReturned = other.m_nFoldersReturned;
        m_fd = std::exchange(other.m_fd, -1);
        m_bRead = other.m_bRead;
        m_identity = other.m_identity;
        m_bOpen = other.m_bOpen;
        m_bOutOfHandles = other.m_bOutOfHandles;
    }
    return *this;
}

CDirEnumerator::~CDirEnumerator() {
    ReleaseFolder();
}

void CDirEnumerator::ReleaseFolder() noexcept {
    if (m_fd >= 0) {
        if (!m_bRead) {
            // Released before it was read: it lists nothing, and says so.
            m_bRead = true;
            FailListing(DWORD(ECANCELED));
        }
        ::close(m_fd);
        m_fd = -1;
    }
}

void CDirEnumerator::ReadAll() {
    using namespace kelvane::posix;
    m_bRead = true;
    int failure = 0;
    const bool readToEnd = ForEachEntry(m_fd, [&](std::string_view name, unsigned char) {
        if (failure != 0) {
            return;
        }
        Entry entry{};
        if (IsDotOrDotDot(name)) {
            // Always folders; the scan skips them without looking further.
            entry.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
        } else {
            struct stat info;
            if (::fstatat(m_fd, name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since it was listed: left out. Anything else (no search permission on
                // the folder, an I/O error) leaves the listing incomplete.
                if (errno != ENOENT) {
                    failure = errno;
                }
                return;
            }
            entry.attributes = AttributesOf(name, info);
            if (S_ISLNK(info.st_mode)) {
                entry.reparseTag = IO_REPARSE_TAG_SYMLINK;  // the only reparse points here
            }
            if (S_ISDIR(info.st_mode)) {
                entry.subFolder = true;
                ++m_nFolders;
            }
            if (!S_ISDIR(info.st_mode)) {
                const auto size = static_cast<std::uint64_t>(info.st_size);
                entry.sizeHigh = DWORD(size >> 32);
                entry.sizeLow = DWORD(size);
            }
            // There is no creation time in stat; the status-change time is the nearest.
            entry.created = ToFileTime(info.st_ctim);
            entry.accessed = ToFileTime(info.st_atim);
            entry.written = ToFileTime(info.st_mtim);
            entry.posix =
                CPosixAttributes{DWORD(info.st_mode), DWORD(info.st_uid), DWORD(info.st_gid)};
        }
        entry.nameOffset = std::uint32_t(m_names.size());
        entry.nameLength = std::uint32_t(name.size());
        m_names.append(name);
        m_entries.push_back(entry);
    });
    if (!readToEnd && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        FailListing(DWORD(failure));
    }
}

BOOL CDirEnumerator::Read() {
    if (!m_bRead && m_fd >= 0) {
        ReadAll();
    }
    return m_dwListError == 0 ? TRUE : FALSE;
}

BOOL CDirEnumerator::Next(WIN32_FIND_DATAA* out, CPosixAttributes* posix) {
    Read();
    return TakeNext(out, posix);
}

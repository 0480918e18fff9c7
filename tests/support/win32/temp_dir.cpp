// The temporary folder and file helpers on Windows, on the ANSI calls the program itself uses.
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "tests/support/system_facts.h"

namespace kelvane::test {

namespace {

// Takes the reason from GetLastError at the moment of the throw, so a call made after the failure
// can replace it.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

// FILETIME counts 100-nanosecond ticks from 1601, so the seconds between 1601 and 1970 are added
// before scaling. 0 becomes 116444736000000000 ticks, split into high 0x019DB1DE and low
// 0xD53E8000. A negative value wraps when cast and the addition wraps it back, so -1 gives one
// second before 1970.
FILETIME FromUnixSeconds(long long seconds) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(seconds) + 11644473600ULL) * 10000000ULL;
    return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

}  // namespace

// Only checks the process's ANSI code page; unlike setlocale on Linux, it changes nothing.
bool UseUtf8Text() {
    return ::GetACP() == CP_UTF8;
}

bool IsWine() {
    // ntdll is already loaded in a Windows process, and GetModuleHandleA adds no reference, so
    // nothing is freed. Wine's ntdll exports the name looked up next.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

CTempDir::CTempDir() {
    char base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof base, base);
    // A buffer that is too small yields the size needed instead of a path, so a large result is
    // refused too.
    if (length == 0 || length > MAX_PATH) {
        Fail("GetTempPathA");
    }
    std::random_device seed;
    std::mt19937 random(seed());
    // CreateDirectoryA both tests and claims a name, so two test processes cannot get the same
    // folder. Only a name already taken leads to another attempt; other errors throw at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // GetTempPathA ends its path with a backslash, so the name follows directly.
        const std::string path = std::string(base) + "kelvane-test-" + std::to_string(random());
        if (::CreateDirectoryA(path.c_str(), nullptr)) {
            // The long form, so that paths built from it match what the scan reports.
            char full[MAX_PATH];
            const DWORD got = ::GetLongPathNameA(path.c_str(), full, sizeof full);
            // When the buffer is too small, got is the size required, not a length copied; that
            // case and a failure both keep the path as created.
            m_path = (got > 0 && got < sizeof full) ? std::string(full, got) : path;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            Fail("CreateDirectoryA " + path);
        }
    }
    Fail("CreateDirectoryA");
}

CTempDir::~CTempDir() {
    RemoveTree(m_path);
}

std::string CTempDir::operator/(std::string_view relative) const {
    // NativePath converts the separators inside relative as well, so "a/b" ends up as m_path\a\b.
    return m_path + "\\" + NativePath(relative);
}

void WriteFile(const std::string& path, std::string_view content) {
    // CREATE_ALWAYS empties an existing file, but Windows refuses it with these attributes when
    // that file is hidden, so write the content before calling MakeHidden.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("CreateFileA " + path);
    }
    DWORD written = 0;
    // Empty content skips the write, and written stays 0, which matches the size checked below.
    const BOOL ok = content.empty() ||
                    ::WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    ::CloseHandle(file);
    if (!ok || written != content.size()) {
        Fail("WriteFile " + path);
    }
}

void MakeDir(const std::string& path) {
    if (!::CreateDirectoryA(path.c_str(), nullptr)) {
        Fail("CreateDirectoryA " + path);
    }
}

void SetTimes(const std::string& path, long long seconds) {
    // Asking only for the right to write attributes lets this open a read-only file, and
    // FILE_FLAG_BACKUP_SEMANTICS is what lets it open a folder.
    const HANDLE file =
        ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("CreateFileA " + path);
    }
    const FILETIME time = FromUnixSeconds(seconds);
    // The null leaves the creation time alone; the other two are last access and last write.
    const BOOL ok = ::SetFileTime(file, nullptr, &time, &time);
    ::CloseHandle(file);
    if (!ok) {
        Fail("SetFileTime " + path);
    }
}

void MakeHidden(const std::string& path) {
    // The present attributes are read first so that the new one is added to them. The failure
    // value has every bit set and must not be written back.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
        Fail("SetFileAttributesA " + path);
    }
}

void MakeReadOnly(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
        Fail("SetFileAttributesA " + path);
    }
}

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        Fail("FindFirstFileA " + folder);
    }
    // FindFirstFileA has already delivered the first entry, so it is stored before asking for the
    // next.
    do {
        names.emplace_back(found.cFileName);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
}

// DeleteFileA refuses a read-only file, so the attributes are reset first; a missing file then
// fails at the delete and throws.
void RemoveFile(const std::string& path) {
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileA(path.c_str())) {
        Fail("DeleteFileA " + path);
    }
}

void RemoveTree(const std::string& path) {
    // Read before the reset below, because these attributes decide how the entry is removed.
    // Failed deletions are ignored here, and a folder that still holds something stays.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileA(path.c_str());
        return;
    }
    // A junction or folder link is not entered: RemoveDirectoryA removes the link itself, and what
    // it points to keeps its contents.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        const HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
        // The search handle is closed by now; while open, it could keep the folder from being
        // removed.
        for (const std::string& name : names) {
            RemoveTree(path + "\\" + name);
        }
    }
    ::RemoveDirectoryA(path.c_str());
}

}  // namespace kelvane::test

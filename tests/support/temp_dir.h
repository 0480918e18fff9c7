// A temporary folder for one test, removed with everything in it when the test ends, and small
// helpers to populate it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::test {

class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() joined with a relative path.
    std::string operator/(std::string_view relative) const;

private:
    std::string m_path;
};

// Writes content to a file, creating or replacing it.
void WriteFile(const std::string& path, std::string_view content = {});
void MakeDir(const std::string& path);
// Sets a file's last-write and access time to seconds since 1970.
void SetTimes(const std::string& path, long long seconds);
// Marks an entry hidden the way this system does: on Linux by its name (a leading dot, which the
// caller gives it), on Windows by its attribute.
void MakeHidden(const std::string& path);
// Takes away the right to write to a file (the owner's write bit; the read-only attribute).
void MakeReadOnly(const std::string& path);
// The names in a folder, "." and ".." included, in the order the system lists them.
std::vector<std::string> ListNames(const std::string& folder);
// Removes one file; it must exist.
void RemoveFile(const std::string& path);
// Removes a tree of any depth or path length. Missing paths are fine.
void RemoveTree(const std::string& path);

}  // namespace kelvane::test

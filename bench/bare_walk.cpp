// kelvane-bare-walk DIR: the least a scan can do. Reads every folder with getdents64 and examines
// every entry with fstatat (links not followed), keeping nothing but a count, and opens each
// sub-folder relative to its parent. A snapshot scan does the same system calls plus building
// records, so this walk is the floor its time is measured against.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct CWalkCounts {
    long entries = 0;
    long folders = 0;
};

void Walk(int dirFd, CWalkCounts& counts) {
    alignas(8) char buffer[32 * 1024];
    std::vector<std::string> subfolders;
    for (;;) {
        const ssize_t got = ::getdents64(dirFd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            struct stat info;
            if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            ++counts.entries;
            if (S_ISDIR(info.st_mode)) {
                subfolders.emplace_back(name);
            }
        }
    }
    for (const std::string& name : subfolders) {
        const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) {
            ++counts.folders;
            Walk(child, counts);
            ::close(child);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-bare-walk DIR\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int top = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        std::perror(argv[1]);
        return 1;
    }
    CWalkCounts counts;
    Walk(top, counts);
    ::close(top);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("entries %ld  folders %ld  walk %.1f ms\n", counts.entries, counts.folders, ms);
    return 0;
}

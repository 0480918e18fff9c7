// kelvane-bare-walk [--threads N] DIR: the least a scan can do. Reads every folder with getdents64
// and examines every entry with fstatat (links not followed), keeping nothing but a count. On one
// thread it opens each sub-folder relative to its parent; with --threads N (N > 1) N threads share
// one queue of folders, each opened by its whole path, as a parallel scan hands folders over. A
// snapshot scan does the same system calls plus building records, so this walk is the floor its
// time is measured against.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CWalkCounts {
    long entries = 0;
    long folders = 0;
};

// Lists one open folder: counts its entries and returns the names of its sub-folders.
std::vector<std::string> ListFolder(int dirFd, CWalkCounts& counts) {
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
    return subfolders;
}

void Walk(int dirFd, CWalkCounts& counts) {
    for (const std::string& name : ListFolder(dirFd, counts)) {
        const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) {
            ++counts.folders;
            Walk(child, counts);
            ::close(child);
        }
    }
}

// Folders still to list, shared by all threads; a walk is over when the queue is empty and no
// thread is listing.
class CFolderQueue {
public:
    void Push(std::string path) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_queue.push_back(std::move(path));
        }
        m_ready.notify_one();
    }
    bool Pop(std::string* path) {
        std::unique_lock<std::mutex> lock(m_lock);
        --m_busy;
        for (;;) {
            if (!m_queue.empty()) {
                *path = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_busy;
                return true;
            }
            if (m_busy == 0) {
                m_ready.notify_all();
                return false;
            }
            m_ready.wait(lock);
        }
    }
    explicit CFolderQueue(int threads) : m_busy(threads) {}

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<std::string> m_queue;
    int m_busy;
};

CWalkCounts WalkParallel(const std::string& top, int threads) {
    CFolderQueue queue(threads);
    queue.Push(top);
    struct alignas(64) CThreadCounts : CWalkCounts {};  // no shared cache lines between threads
    std::vector<CThreadCounts> counts(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&queue, &counts, t] {
            std::string path;
            while (queue.Pop(&path)) {
                const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                ++counts[std::size_t(t)].folders;
                for (const std::string& name : ListFolder(fd, counts[std::size_t(t)])) {
                    queue.Push(path + "/" + name);
                }
                ::close(fd);
            }
        });
    }
    CWalkCounts total;
    for (int t = 0; t < threads; ++t) {
        workers[std::size_t(t)].join();
        total.entries += counts[std::size_t(t)].entries;
        total.folders += counts[std::size_t(t)].folders;
    }
    --total.folders;  // the top folder is not one of its sub-folders
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (folder == nullptr) {
            folder = argv[i];
        } else {
            folder = nullptr;
            break;
        }
    }
    if (folder == nullptr || threads < 1) {
        std::fprintf(stderr, "usage: kelvane-bare-walk [--threads N] DIR\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    CWalkCounts counts;
    if (threads > 1) {
        counts = WalkParallel(folder, threads);
    } else {
        const int top = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) {
            std::perror(folder);
            return 1;
        }
        Walk(top, counts);
        ::close(top);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("entries %ld  folders %ld  walk %.1f ms\n", counts.entries, counts.folders, ms);
    return 0;
}

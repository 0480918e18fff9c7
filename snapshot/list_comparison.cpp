/*
 * Cuts an index range into slices for the shared pool, or makes one direct call when a single
 * slice covers it, as it also does for zero items.
 */
#include "snapshot/list_comparison.h"

#include "platform/thread_pool.h"

namespace kelvane::snapshot {

namespace {

constexpr std::size_t kMinSlice = 16384;

}  // namespace

void ForSlices(std::size_t items, const std::function<void(std::size_t, std::size_t)>& fn) {
    const int threads = CThreadPool::Shared().GetThreadCount();
    // At most four slices per thread: 1,000,000 items on 4 threads make 16 of up to 62,501.
    const std::size_t size = std::max(kMinSlice, items / std::size_t(threads * 4) + 1);
    const int count = int((items + size - 1) / size);
    if (count <= 1) {
        fn(0, items);
        return;
    }
    CThreadPool::Shared().ForEach(count, [&](int slice) {
        const std::size_t begin = std::size_t(slice) * size;
        fn(begin, std::min(items, begin + size));
    });
}

}  // namespace kelvane::snapshot

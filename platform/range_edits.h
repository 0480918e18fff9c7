// Replacing several ranges of a vector of pointers at once, in one pass over it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

// One range [first, first + count) of the old positions, and what takes its place.
template <class T>
struct CRangeEdit {
    std::size_t first;
    std::size_t count;
    T* const* with;
    std::size_t withCount;
};

// Replaces each range by its elements: the ranges are sorted by first and do not overlap (they
// may touch). Every element after the first range moves at most once, so many small edits of a
// long list cost one move of its tail, not one each.
//
// The runs of elements kept between the edits move by the sum of what the edits before them add
// or take away. Runs that move towards the front go first, front to back, then those that move
// towards the back, back to front: no run is overwritten before it has moved, since a run's
// place never reaches into the old place of a run before it that moves back, nor of one after it
// that moves forward and has not moved yet.
template <class T>
void ReplaceRanges(std::vector<T*>* elements, const CRangeEdit<T>* edits, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::ptrdiff_t growth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        growth += std::ptrdiff_t(edits[i].withCount) - std::ptrdiff_t(edits[i].count);
    }
    const std::size_t oldSize = elements->size();
    const std::size_t newSize = std::size_t(std::ptrdiff_t(oldSize) + growth);
    if (newSize > oldSize) {
        elements->resize(newSize);
    }
    T** data = elements->data();
    // Run i is what follows edit i, up to the next edit (or the end), shifted by shifts[i].
    std::vector<std::ptrdiff_t> shifts(count);
    std::ptrdiff_t shift = 0;
    for (std::size_t i = 0; i < count; ++i) {
        shift += std::ptrdiff_t(edits[i].withCount) - std::ptrdiff_t(edits[i].count);
        shifts[i] = shift;
    }
    auto move = [&](std::size_t i) {
        const std::size_t from = edits[i].first + edits[i].count;
        const std::size_t to = i + 1 < count ? edits[i + 1].first : oldSize;
        if (to > from && shifts[i] != 0) {
            std::memmove(data + std::ptrdiff_t(from) + shifts[i], data + from,
                         (to - from) * sizeof(T*));
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (shifts[i] < 0) {
            move(i);
        }
    }
    for (std::size_t i = count; i-- > 0;) {
        if (shifts[i] > 0) {
            move(i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::ptrdiff_t before = i == 0 ? 0 : shifts[i - 1];
        std::copy(edits[i].with, edits[i].with + edits[i].withCount,
                  data + std::ptrdiff_t(edits[i].first) + before);
    }
    if (newSize < oldSize) {
        elements->resize(newSize);
    }
}

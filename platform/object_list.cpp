#include "platform/object_list.h"

#include <algorithm>
#include <cstring>

CObList::CObList(int nBlockSize) {
    if (nBlockSize > 0) {
        m_elements.reserve(std::size_t(nBlockSize));
    }
}

POSITION CObList::AddTail(CObject* element) {
    m_elements.push_back(element);
    return m_elements.size();
}

void CObList::RemoveAll() noexcept {
    // Keeps the capacity: snapshot lists are emptied and refilled to about the same size.
    m_elements.clear();
}

CObject* CObList::GetNext(POSITION& pos) const noexcept {
    CObject* element = m_elements[pos - 1];
    pos = pos < m_elements.size() ? pos + 1 : 0;
    return element;
}

// The runs of elements kept between the edits move by the sum of what the edits before them add
// or take away. Runs that move towards the front go first, front to back, then those that move
// towards the back, back to front: no run is overwritten before it has moved, since a run's
// place never reaches into the old place of a run before it that moves back, nor of one after it
// that moves forward and has not moved yet.
void CObList::ReplaceRanges(const CRangeEdit* edits, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::ptrdiff_t growth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        growth += std::ptrdiff_t(edits[i].withCount) - std::ptrdiff_t(edits[i].count);
    }
    const std::size_t oldSize = m_elements.size();
    const std::size_t newSize = std::size_t(std::ptrdiff_t(oldSize) + growth);
    if (newSize > oldSize) {
        m_elements.resize(newSize);
    }
    CObject** data = m_elements.data();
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
                         (to - from) * sizeof(CObject*));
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
        m_elements.resize(newSize);
    }
}

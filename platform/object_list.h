// CObject, the common root of heap objects kept in lists, and CObList, an ordered list of
// object pointers. The list does not own what it points to.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win_types.h"

class CObject {
public:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject() = default;
};

// A place in a CObList while walking it; 0 means "past the end". Positions stay valid when
// elements are appended.
using POSITION = std::size_t;

class CObList {
public:
    using iterator = std::vector<CObject*>::const_iterator;

    // The block size is how many nodes a linked list would allocate at a time; storage here is
    // contiguous, so it only sets the first reservation.
    explicit CObList(int nBlockSize = 10);
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;
    virtual ~CObList() = default;

    POSITION AddTail(CObject* element);
    int GetCount() const noexcept { return int(m_elements.size()); }
    BOOL IsEmpty() const noexcept { return m_elements.empty() ? TRUE : FALSE; }
    void RemoveAll() noexcept;
    void Swap(CObList& other) noexcept { m_elements.swap(other.m_elements); }

    POSITION GetHeadPosition() const noexcept { return m_elements.empty() ? 0 : 1; }
    // Returns the element at pos and moves pos to the next one (0 after the last).
    CObject* GetNext(POSITION& pos) const noexcept;

    iterator begin() const noexcept { return m_elements.begin(); }
    iterator end() const noexcept { return m_elements.end(); }

private:
    std::vector<CObject*> m_elements;
};

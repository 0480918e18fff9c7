#include "platform/object_list.h"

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

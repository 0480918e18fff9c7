// Captures the message boxes shown while it lives, instead of printing them.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"

namespace kelvane::test {

class CBoxCapture {
public:
    struct CBox {
        std::string text;
        UINT type;
    };

    CBoxCapture() {
        // The presenter holds this, hence no copying. The lock lets boxes come from other threads
        // than the one reading them, and IDOK answers the caller at once.
        SetMessageBoxPresenter([this](const CString& text, UINT type) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_boxes.push_back(CBox{std::string(text.View()), type});
            return IDOK;
        });
    }
    // This clears the presenter instead of restoring an earlier one, so captures must not be
    // nested.
    ~CBoxCapture() { SetMessageBoxPresenter(nullptr); }
    CBoxCapture(const CBoxCapture&) = delete;
    CBoxCapture& operator=(const CBoxCapture&) = delete;

    std::vector<CBox> Boxes() const {
        // The copy is made under the lock and stays valid while more boxes arrive.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<CBox> m_boxes;
};

}  // namespace kelvane::test

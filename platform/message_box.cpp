/*
 * Shows a message through the presenter installed at that moment, or writes it to stderr and
 * answers IDOK.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

struct CPresenterSlot {
    std::mutex lock;
    std::shared_ptr<const MessageBoxPresenter> presenter;
};

// Never destroyed: a worker may still show a box while the program exits.
CPresenterSlot& Slot() {
    static auto* slot = new CPresenterSlot;
    return *slot;
}

}  // namespace

int AfxMessageBox(const CString& text, UINT type) {
    std::shared_ptr<const MessageBoxPresenter> presenter;
    {
        // The lock covers only the copy of the pointer: a box may stay open for long, and the copy
        // keeps its presenter alive if another replaces it meanwhile.
        std::lock_guard<std::mutex> guard(Slot().lock);
        presenter = Slot().presenter;
    }
    if (presenter && *presenter) {
        return (*presenter)(text, type);
    }
    // Written by length, so an embedded NUL does not cut the text short.
    std::fwrite(text.GetString(), 1, std::size_t(text.GetLength()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return IDOK;
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    auto fresh =
        presenter ? std::make_shared<const MessageBoxPresenter>(std::move(presenter)) : nullptr;
    std::lock_guard<std::mutex> guard(Slot().lock);
    Slot().presenter = std::move(fresh);
}

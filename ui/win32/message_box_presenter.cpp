#include "ui/win32/message_box_presenter.h"

#include <atomic>

#include "platform/cstring.h"
#include "platform/message_box.h"

namespace kelvane::ui {

namespace {

struct CBoxRequest {
    const CString* text;
    UINT type;
    int result;
};

std::atomic<HWND> g_dialog{nullptr};

int Show(HWND owner, const CString& text, UINT type) {
    return ::MessageBoxA(owner, text.GetString(), "Kelvane", type);
}

int Present(const CString& text, UINT type) {
    const HWND dialog = g_dialog.load();
    if (dialog == nullptr) {
        return IDOK;  // shutting down: nobody would see it
    }
    if (::GetWindowThreadProcessId(dialog, nullptr) == ::GetCurrentThreadId()) {
        return Show(dialog, text, type);
    }
    // The dialog's thread shows it; this thread waits. A window that is gone answers at once.
    CBoxRequest request{&text, type, IDOK};
    ::SendMessageA(dialog, WM_KELVANE_MESSAGE_BOX, 0, reinterpret_cast<LPARAM>(&request));
    return request.result;
}

}  // namespace

void InstallMessageBoxPresenter(HWND dialog) {
    g_dialog.store(dialog);
    SetMessageBoxPresenter(Present);
}

void ShutDownMessageBoxPresenter() {
    g_dialog.store(nullptr);
    SetMessageBoxPresenter(nullptr);
}

void AnswerMessageBox(HWND dialog, LPARAM raw) {
    auto* request = reinterpret_cast<CBoxRequest*>(raw);
    request->result = Show(dialog, *request->text, request->type);
}

}  // namespace kelvane::ui

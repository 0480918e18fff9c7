/*
 * Hands a box asked for on one thread to the application's thread and brings the answer back.
 * Present shows it directly when already on that thread; otherwise it queues the call and sleeps
 * on the shared condition variable until the box is answered or shutdown is flagged. One mutex
 * guards both the flag and the results.
 */
#include "ui/message_box_presenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/message_box.h"
#include "ui/qt_text.h"

namespace kelvane::ui {

namespace {

struct CPending {
    bool bDone = false;
    int nResult = IDOK;
};

// Shared by the threads that wait for a box and the application thread that shows it.
struct CPresenterState {
    std::mutex lock;
    std::condition_variable answered;
    bool bShutDown = false;
};

CPresenterState& State() {
    static auto* state = new CPresenterState;  // outlives every worker
    return *state;
}

int Present(const CString& text, UINT type) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return IDOK;
    }
    // Queuing and then waiting here would block the very thread that has to show the box.
    if (QThread::currentThread() == app->thread()) {
        return ShowMessageBox(text, type);
    }
    // Shared, since a worker let go at shutdown may return before the queued call writes its
    // result.
    auto pending = std::make_shared<CPending>();
    {
        std::lock_guard<std::mutex> guard(State().lock);
        if (State().bShutDown) {
            return IDOK;
        }
    }
    QMetaObject::invokeMethod(
        app,
        [pending, text, type] {
            // Shown without the lock: exec lasts until the box is dismissed, and other workers and
            // the shutdown need the lock meanwhile.
            const int result = ShowMessageBox(text, type);
            std::lock_guard<std::mutex> guard(State().lock);
            pending->bDone = true;
            pending->nResult = result;
            State().answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(State().lock);
    // The condition is tested before sleeping, so an answer that came first is not missed. A
    // worker released unanswered returns the initial IDOK.
    State().answered.wait(guard, [&pending] { return pending->bDone || State().bShutDown; });
    return pending->nResult;
}

}  // namespace

int ShowMessageBox(const CString& text, UINT type) {
    QMessageBox box((type & MB_ICONERROR) != 0 ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QGuiApplication::applicationDisplayName(), ToQString(text), QMessageBox::Ok,
                    QApplication::activeModalWidget());
    box.setObjectName("AfxMessageBox");
    box.exec();
    return IDOK;
}

void InstallMessageBoxPresenter() {
    {
        std::lock_guard<std::mutex> guard(State().lock);
        State().bShutDown = false;
    }
    SetMessageBoxPresenter(Present);
}

void ShutDownMessageBoxPresenter() {
    SetMessageBoxPresenter(nullptr);
    std::lock_guard<std::mutex> guard(State().lock);
    State().bShutDown = true;
    State().answered.notify_all();
}

}  // namespace kelvane::ui

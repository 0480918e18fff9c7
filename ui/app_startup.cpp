#include "ui/app_startup.h"

#include <unistd.h>

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ui/command_line.h"

namespace {

struct CHeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// What Qt says while the window system is being set up; shown afterwards if it starts, folded
// into our one line if it does not.
std::mutex g_heldLock;
std::vector<CHeldMessage> g_held;

std::string Describe(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) +
           (value != nullptr && *value != '\0' ? "=" + std::string(value) : " unset");
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard<std::mutex> guard(g_heldLock);
    if (type != QtFatalMsg) {
        g_held.push_back({type, context.category != nullptr ? context.category : "", text});
        return;
    }
    // The first thing Qt said names the cause ("could not connect to display :1"); its fatal
    // message only blames the installation.
    const QString cause = g_held.empty() ? text.section('\n', 0, 0) : g_held.front().text;
    std::fprintf(stderr,
                 "kelvane: cannot open a window, no display could be reached (%s, %s, %s: %s); "
                 "kelvane-watch FOLDER watches without one\n",
                 Describe("DISPLAY").c_str(), Describe("WAYLAND_DISPLAY").c_str(),
                 Describe("QT_QPA_PLATFORM").c_str(), cause.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    _exit(kExitFailed);  // Qt is half set up: nothing of it may run on the way out
}

}  // namespace

std::unique_ptr<CDirWatchApp> CreateApplication(int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<CDirWatchApp>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<CHeldMessage> held;
    {
        std::lock_guard<std::mutex> guard(g_heldLock);
        held.swap(g_held);
    }
    for (const CHeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return app;
}

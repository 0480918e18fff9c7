// What the dialog keeps after a watch: its resident size before Start, while armed, and once
// Stop has let the worker go, for the plain watch and with the history on, on one tree.
//
//   kelvane-dialog-memory-bench [--rounds N] DIR
//
// Runs the very dialog the program shows, on the offscreen platform, and presses its buttons.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "ui/dir_watch_dlg.h"

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string wanted = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, wanted.size(), wanted) == 0) {
            return std::strtol(line.c_str() + wanted.size(), nullptr, 10);
        }
    }
    return -1;
}

// Runs the dialog's event loop until done holds or timeoutMs passed; whether it held.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

template <class T>
T* Control(QWidget& dialog, const char* name) {
    T* control = dialog.findChild<T*>(name);
    if (control == nullptr) {
        std::fprintf(stderr, "kelvane-dialog-memory-bench: the dialog has no %s\n", name);
        std::exit(2);
    }
    return control;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2;
    const char* tree = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (tree == nullptr && argv[i][0] != '-') {
            tree = argv[i];
        } else {
            tree = nullptr;
            break;
        }
    }
    if (tree == nullptr || rounds < 1) {
        std::fprintf(stderr, "usage: kelvane-dialog-memory-bench [--rounds N] DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CDirWatchDlg dialog(nullptr, CString(tree));
    dialog.show();
    QApplication::processEvents();
    auto* start = Control<QPushButton>(dialog, "IDC_START");
    auto* stop = Control<QPushButton>(dialog, "IDC_STOP");
    auto* history = Control<QToolButton>(dialog, "IDC_HISTORY");

    const long openedKiB = StatusKiB("VmRSS");
    std::printf("tree %s\nrss_kib dialog_open %ld\n", tree, openedKiB);
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const bool withHistory : {false, true}) {
            if (history->isChecked() != withHistory) {
                history->click();
            }
            const long beforeKiB = StatusKiB("VmRSS");
            start->click();
            const bool armed = PumpUntil([&] { return dialog.m_watcher.GetWaitCount() >= 1; },
                                         120000);
            const long armedKiB = StatusKiB("VmRSS");
            stop->click();
            const bool ended =
                PumpUntil([&] { return dialog.m_watcher.HasWorkerEnded() != FALSE; }, 30000);
            // Let the dialog's thread take whatever the worker posted before it ended.
            PumpUntil([] { return false; }, 200);
            const long stoppedKiB = StatusKiB("VmRSS");
            std::printf("round %d history %s before_start %ld armed %ld after_stop %ld kept %ld%s\n",
                        round + 1, withHistory ? "on" : "off", beforeKiB, armedKiB, stoppedKiB,
                        stoppedKiB - beforeKiB,
                        armed && ended ? "" : " (did not arm or end in time)");
            failures += (armed && ended) ? 0 : 1;
        }
    }
    std::printf("rss_kib peak %ld\n", StatusKiB("VmHWM"));
    return failures == 0 ? 0 : 1;
}

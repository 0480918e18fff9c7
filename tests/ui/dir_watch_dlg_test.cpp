// The dialog program driven through its controls, on the offscreen platform.
#include <unistd.h>

#include <sys/stat.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "platform/version.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/box_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"
#include "ui/change_history_model.h"
#include "ui/command_line.h"
#include "ui/dir_watch_app.h"
#include "ui/dir_watch_dlg.h"
#include "ui/folder_picker.h"
#include "ui/folder_tree_model.h"
#include "ui/message_box_presenter.h"
#include "ui/qt_text.h"
#include "ui/status_label.h"

namespace {

using kelvane::test::CBoxCapture;
using kelvane::test::CTempDir;

constexpr int kDeadlineMs = 10000;

template <class T>
T* Control(QWidget& dialog, const char* name) {
    T* control = dialog.findChild<T*>(name);
    if (control == nullptr) {
        qFatal("no control %s", name);
    }
    return control;
}

// Calls act with the first widget of type T that becomes the active modal widget, from inside
// the event loop of whoever opened it.
template <class T>
void WhenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(widget);
        } else if (started->elapsed() > kDeadlineMs) {
            timer->stop();
            timer->deleteLater();
            qWarning("no modal %s appeared", T::staticMetaObject.className());
        }
    });
    timer->start(20);
}

// What a control shows: its text without the marks of its keyboard mnemonic.
QString Shown(const QString& text) {
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// The text of the tooltip a widget shows when the mouse rests on it, as the tooltip shows it
// (markup rendered, as Qt renders what looks like markup); empty when it shows none.
QString ToolTipOf(QWidget* widget) {
    QToolTip::hideText();
    const QPoint centre = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QCoreApplication::sendEvent(widget, &help);
    if (!QToolTip::isVisible()) {
        return QString();
    }
    const QString tip = QToolTip::text();
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument rendered;
    rendered.setHtml(tip);
    return rendered.toPlainText();
}

// What assistive technology has been told, through Qt's one hook for it.
std::vector<std::pair<QObject*, QAccessible::Event>> g_accessibilityEvents;
void RecordAccessibilityEvent(QAccessibleEvent* event) {
    g_accessibilityEvents.emplace_back(event->object(), event->type());
}

// Every file below folder, recursively.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    return files;
}

// Translates every text into itself in brackets, so that a text not marked for translation
// shows up without them.
class CBracketTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        Q_UNUSED(context);
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        return "[" + QString::fromUtf8(source) + "]";
    }
};

// Takes the URLs the desktop is asked to open, instead of the desktop.
class CUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// A pass of changes as the worker hands them over: kind, then the name in /w.
std::vector<CFileDirChange> Changes(int kind, int first, int count) {
    std::vector<CFileDirChange> changes;
    for (int i = first; i < first + count; ++i) {
        changes.push_back({kind, kelvane::test::Record("/w", ("f" + std::to_string(i)).c_str())});
    }
    return changes;
}

}  // namespace

class DirWatchDlgTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CTempDir> m_dir;
    std::string m_previousFolder;

    QString Path(const char* relative = nullptr) const {
        return QString::fromStdString(relative == nullptr ? m_dir->Path() : *m_dir / relative);
    }
    // Types a folder into the edit box, replacing what was there, and presses Start.
    static void StartOn(CDirWatchDlg& dlg, const QString& folder) {
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, folder);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
    }
    static void CheckStarted(CDirWatchDlg& dlg, bool started) {
        QCOMPARE(Control<QPushButton>(dlg, "IDC_START")->isEnabled(), !started);
        QCOMPARE(Control<QPushButton>(dlg, "IDC_STOP")->isEnabled(), started);
        QCOMPARE(Control<QPushButton>(dlg, "IDC_BROWSE")->isEnabled(), !started);
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->isEnabled(), !started);
    }
    static QString Status(CDirWatchDlg& dlg) { return Control<QLabel>(dlg, "IDC_STATUS")->text(); }

private slots:
    void init() {
        m_dir = std::make_unique<CTempDir>();
        char* previous = getcwd(nullptr, 0);
        m_previousFolder = previous;
        free(previous);
        QVERIFY(chdir(m_dir->Path().c_str()) == 0);
    }

    void cleanup() {
        QVERIFY(chdir(m_previousFolder.c_str()) == 0);
        m_dir.reset();
    }

    void startsWithTheCurrentFolder() {
        CDirWatchDlg dlg;
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QString("Kelvane"));
        QVERIFY(!dlg.windowIcon().isNull());
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->text(), Path());
        QCOMPARE(dlg.m_strDirectory, CString(m_dir->Path().c_str()));
        CheckStarted(dlg, false);
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isDefault());
        QCOMPARE(Shown(Control<QLabel>(dlg, "IDC_DIRECTORY_LABEL")->text()), QString("Directory:"));
        QCOMPARE(Shown(Control<QPushButton>(dlg, "IDC_START")->text()), QString("Start"));
        QCOMPARE(Shown(Control<QPushButton>(dlg, "IDC_STOP")->text()), QString("Stop"));
        QCOMPARE(Control<QPushButton>(dlg, "IDC_BROWSE")->text(), QString("..."));
        QCOMPARE(Status(dlg), QString());
        // Tab order: Start, Stop, the edit box, "...".
        QCOMPARE(Control<QPushButton>(dlg, "IDC_START")->nextInFocusChain(),
                 static_cast<QWidget*>(Control<QPushButton>(dlg, "IDC_STOP")));
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->nextInFocusChain(),
                 static_cast<QWidget*>(Control<QPushButton>(dlg, "IDC_BROWSE")));
    }

    // A name that is not UTF-8: the box shows a readable form, the watch gets the very bytes.
    void keepsTheBytesOfAFolderName() {
        const std::string folder = *m_dir / "caf\xe9";
        kelvane::test::MakeDir(folder);
        QVERIFY(chdir(folder.c_str()) == 0);
        CBoxCapture boxes;
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        QCOMPARE(edit->text(), Path() + "/caf" + QChar(0xFFFD));
        QCOMPARE(dlg.m_strDirectory, CString(folder.c_str()));
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
        QCOMPARE(dlg.m_watcher.GetDirectory(), CString(folder.c_str()));
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() >= 1, kDeadlineMs);
        kelvane::test::WriteFile(folder + "/a.txt");
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), "Created " + edit->text() + "/a.txt", kDeadlineMs);
        QCOMPARE(boxes.Count(), std::size_t(0));
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);

        // Once the user edits the text, the text is what counts.
        QTest::keyClicks(edit, "/x");
        QCOMPARE(dlg.m_strDirectory, CString((edit->text()).toUtf8().constData()));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(dlg.m_strDirectory, CString(folder.c_str()));
    }

    // kelvane [--help] [--version] [FOLDER], run as a program without any display.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");  // empty: none at all
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");           // what stdout begins with; empty: nothing
        QTest::addColumn<QStringList>("errWords");  // all in the one line on stderr
        QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "Usage: kelvane [FOLDER]\n"
                              << QStringList();
        QTest::newRow("version") << QStringList{"--version"} << "" << 0
                                 << "kelvane " KELVANE_VERSION "\n"
                                 << QStringList();
        QTest::newRow("no display") << QStringList() << "" << 1 << ""
                                    << QStringList{"DISPLAY", "WAYLAND_DISPLAY", "kelvane-watch"};
        QTest::newRow("unreachable display")
            << QStringList{"/tmp"} << ":kelvane-none" << 1 << ""
            << QStringList{"DISPLAY=:kelvane-none", "kelvane-watch"};
        QTest::newRow("two folders")
            << QStringList{"a", "b"} << "" << 2 << "" << QStringList{"one folder"};
        QTest::newRow("unknown option")
            << QStringList{"--count"} << "" << 2 << "" << QStringList{"--count"};
        QTest::newRow("empty folder") << QStringList{""} << "" << 2 << "" << QStringList{"empty"};
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QStringList, errWords);
        // Through env, so that this process's environment stays as it is; spawned, not forked,
        // as a fork of this many-threaded process is what ThreadSanitizer cannot follow.
        std::vector<std::string> command = {"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                            "-u", "QT_QPA_PLATFORM"};
        if (!display.isEmpty()) {
            command.push_back("DISPLAY=" + display.toStdString());
        }
        command.push_back(KELVANE_PATH);
        for (const QString& argument : arguments) {
            command.push_back(argument.toStdString());
        }
        kelvane::test::CChildProcess program("/usr/bin/env", command);
        QCOMPARE(program.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), exitCode);
        QString printed;
        while (std::optional<std::string> line = program.ReadLine(std::chrono::milliseconds(0))) {
            printed += QString::fromStdString(*line) + "\n";
        }
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        const QStringList errLines =
            QString::fromStdString(program.Stderr()).split('\n', Qt::SkipEmptyParts);
        if (errWords.isEmpty()) {
            QCOMPARE(errLines, QStringList());
            return;
        }
        QCOMPARE(errLines.size(), exitCode == 2 ? 2 : 1);  // a usage error adds where to look
        for (const QString& word : errWords) {
            QVERIFY2(errLines.front().contains(word), qPrintable(errLines.front()));
        }
    }

    // --help and --version that cannot be written (a full disk) fail, with the reason on stderr.
    void helpAndVersionThatCannotBeWrittenFail() {
        if (access("/dev/full", W_OK) != 0) {
            QSKIP("no writable /dev/full on this machine");
        }
        for (const char* option : {"--help", "--version"}) {
            kelvane::test::CChildOptions options;
            options.out = kelvane::test::CChildStdout::File;
            options.stdoutFile = "/dev/full";
            kelvane::test::CChildProcess program(KELVANE_PATH, {option}, options);
            QCOMPARE(program.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 1);
            const QString err = QString::fromStdString(program.Stderr());
            QVERIFY2(err.startsWith("kelvane: cannot write to standard output: ") &&
                         err.count('\n') == 1,
                     qPrintable(err));
        }
    }

    // A folder given on the command line is shown as a full path, without any link resolved.
    void folderArgumentsBecomeFullPaths_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");  // below the current folder
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("relative") << "sub/x"
                                  << "/sub/x";
        QTest::newRow("dot slash") << ".//sub"
                                   << "/sub";
        QTest::newRow("parent kept") << "../up"
                                     << "/../up";
        QTest::newRow("absolute") << "/abs/x"
                                  << "/abs/x";
    }

    void folderArgumentsBecomeFullPaths() {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        const QString expected = given.startsWith('/') ? shown : Path() + shown;
        QCOMPARE(ToQString(MakeAbsoluteFolder(FromQString(given))), expected);
    }

    void startsOnTheFolderGiven() {
        const CString given = (*m_dir / "given\xff").c_str();
        CDirWatchDlg dlg(nullptr, given);
        QCOMPARE(dlg.m_strDirectory, given);
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->text(),
                 Path() + "/given" + QChar(0xFFFD));
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isEnabled());
    }

    // A removed current folder: nothing in the box, nothing to start, and the picker opens on no
    // folder of an earlier run.
    void aRemovedCurrentFolderLeavesNothingToStart() {
        const std::string gone = *m_dir / "gone";
        kelvane::test::MakeDir(gone);
        QVERIFY(chdir(gone.c_str()) == 0);
        QVERIFY(rmdir(gone.c_str()) == 0);
        CDirWatchDlg dlg;
        dlg.show();
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->text(), QString());
        QVERIFY(!Control<QPushButton>(dlg, "IDC_START")->isEnabled());
        bool checked = false;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            // Whatever the tree highlights by itself, the status line names it.
            const QString highlighted = browser->GetFolderPath();
            checked = (highlighted.isEmpty() || highlighted == "/") &&
                      Control<QLabel>(*browser, "BrowseStatus")->text() == highlighted &&
                      browser->findChild<QDialogButtonBox*>("buttonBox")
                              ->button(QDialogButtonBox::Ok)
                              ->isEnabled() == !highlighted.isEmpty();
            browser->reject();
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
        QVERIFY(!Control<QPushButton>(dlg, "IDC_START")->isEnabled());
    }

    // Enter and Space on whatever has the focus, Alt+S and Alt+T: the focus moves to the button
    // that can be pressed next, so the keyboard alone can start and stop again and again.
    void theKeyboardAloneStartsAndStops() {
        CDirWatchDlg dlg;
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* start = Control<QPushButton>(dlg, "IDC_START");
        auto* stop = Control<QPushButton>(dlg, "IDC_STOP");
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));  // first in tab order
        auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        };
        press(Qt::Key_Return);
        CheckStarted(dlg, true);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(stop));
        press(Qt::Key_Return);
        CheckStarted(dlg, false);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));
        press(Qt::Key_Space);
        CheckStarted(dlg, true);
        press(Qt::Key_Space);
        CheckStarted(dlg, false);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));

        Control<QLineEdit>(dlg, "IDC_DIRECTORY")->setFocus();
        press(Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.m_bRunning, kDeadlineMs);
        CheckStarted(dlg, true);
        press(Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.m_watcher.m_bRunning, kDeadlineMs);
        CheckStarted(dlg, false);
        press(Qt::Key_D, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(),
                 static_cast<QWidget*>(Control<QLineEdit>(dlg, "IDC_DIRECTORY")));
    }

    // With a large font the dialog still fits the screen: the edit box gives up width, the
    // buttons and the label keep room for their texts.
    void fitsTheScreenWithALargeFont() {
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        auto* start = Control<QPushButton>(dlg, "IDC_START");
        const int usualEdit = edit->width();
        const int usualStart = start->width();
        QFont large = dlg.font();
        large.setPointSize(20);
        dlg.setFont(large);
        QTRY_VERIFY_WITH_TIMEOUT(edit->width() < usualEdit, kDeadlineMs);
        dlg.layout()->activate();  // the window takes its new size now, not at some later event
        QCoreApplication::processEvents();
        const int room = dlg.screen()->availableGeometry().width();
        QVERIFY2(dlg.frameGeometry().width() <= room,
                 qPrintable(QString("%1 > %2").arg(dlg.frameGeometry().width()).arg(room)));
        QVERIFY(start->width() > usualStart);
        for (const char* name : {"IDC_START", "IDC_STOP"}) {
            auto* button = Control<QPushButton>(dlg, name);
            QVERIFY2(button->width() >= button->minimumSizeHint().width(), name);
        }
        auto* browse = Control<QPushButton>(dlg, "IDC_BROWSE");
        QVERIFY(browse->width() > browse->fontMetrics().horizontalAdvance("..."));
        auto* label = Control<QLabel>(dlg, "IDC_DIRECTORY_LABEL");
        QVERIFY(label->width() >= label->minimumSizeHint().width());

        // Back to the usual font, the usual proportions come back.
        dlg.setFont(QFont());
        QTRY_COMPARE_WITH_TIMEOUT(edit->width(), usualEdit, kDeadlineMs);
    }

    void startFollowsTheFolderText() {
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        auto* start = Control<QPushButton>(dlg, "IDC_START");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QVERIFY(!start->isEnabled());
        QCOMPARE(dlg.m_strDirectory, CString(""));
        QTest::keyClicks(edit, "x");
        QVERIFY(start->isEnabled());
        QCOMPARE(dlg.m_strDirectory, CString("x"));

        // Typing stops at 1,024 characters.
        edit->selectAll();
        QTest::keyClicks(edit, QString(1030, 'a'));
        QCOMPARE(edit->text().size(), 1024);
    }

    void startAndStopStatesAndTexts() {
        CDirWatchDlg dlg;
        dlg.show();
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
        CheckStarted(dlg, true);
        QCOMPARE(Status(dlg), QString("Start dir check..."));
        QVERIFY(dlg.m_watcher.m_bRunning);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);
        CheckStarted(dlg, false);
        QCOMPARE(Status(dlg), QString("Stop dir check..."));
        QVERIFY(!dlg.m_watcher.m_bRunning);
        // Stop returns once the worker reports nothing more; it ends once it has freed its
        // snapshots.
        QTRY_VERIFY(dlg.m_watcher.HasWorkerEnded());
    }

    void showsCreatedAndDeleted() {
        CDirWatchDlg dlg;
        dlg.show();
        const QString folder = Path("watched");
        kelvane::test::MakeDir(folder.toStdString());
        StartOn(dlg, folder);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() >= 1, kDeadlineMs);

        const std::string file = (folder + "/a.txt").toStdString();
        unsigned waits = dlg.m_watcher.GetWaitCount();
        kelvane::test::WriteFile(file);
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), "Created " + folder + "/a.txt", kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() > waits, kDeadlineMs);
        QVERIFY(unlink(file.c_str()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), "Deleted " + folder + "/a.txt", kDeadlineMs);
    }

    // A newline or an escape sequence in a name is written out, on the status line and on the
    // picker's, so each stays one line and nothing forges a report.
    void namesWithControlBytesStayOnOneLine() {
        const QString folder = Path("watched\nDeleted \x1b[31m");
        kelvane::test::MakeDir(folder.toStdString());
        const QString escaped = Path("watched\\nDeleted \\x1b[31m");
        CDirWatchDlg dlg;
        dlg.show();
        Control<QLineEdit>(dlg, "IDC_DIRECTORY")->setText(folder);  // no key types a newline
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() >= 1, kDeadlineMs);
        kelvane::test::WriteFile((folder + "/tab\there").toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), "Created " + escaped + "/tab\\there", kDeadlineMs);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);

        bool checked = false;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            checked = browser->SetSelection(folder) && browser->GetFolderPath() == folder &&
                      Control<QLabel>(*browser, "BrowseStatus")->text() == escaped;
            browser->accept();
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(dlg.m_strDirectory, FromQString(folder));  // the name itself, not its display
    }

    // The notice that the tree is polled goes on the status line, as a change's text would; a
    // folder that cannot be read is no change of the tree and leaves the line alone.
    void showsThatTheTreeIsPolled() {
        CDirWatchDlg dlg;
        dlg.show();
        dlg.SetStatus("Start dir check...");
        CDirNotice unreadable{DIR_NOTICE_UNREADABLE, "/w/sub", 13, "/w/sub: cannot be read"};
        CDirWatchDlg::OnDirNotice(unreadable, &dlg);
        QCoreApplication::processEvents();  // what was queued, if anything, is shown by now
        QCOMPARE(Status(dlg), QString("Start dir check..."));
        CDirNotice polled{DIR_NOTICE_POLLING, "/w", 28, "/w: changes cannot be signalled\n(x)"};
        CDirWatchDlg::OnDirNotice(polled, &dlg);
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), QString("/w: changes cannot be signalled\\n(x)"),
                                  kDeadlineMs);
    }

    // Assistive technology reads the status line's current text, not only its name.
    void theStatusLineIsReadAloud() {
        CDirWatchDlg dlg;
        dlg.show();
        QAccessibleInterface* read =
            QAccessible::queryAccessibleInterface(Control<QLabel>(dlg, "IDC_STATUS"));
        QVERIFY(read != nullptr);
        for (const QString& text : {QString("Start dir check..."), "Created " + Path("a.txt")}) {
            dlg.SetStatus(FromQString(text));
            QCOMPARE(read->text(QAccessible::Name), QString("Status"));
            QCOMPARE(read->text(QAccessible::Description), text);
        }
    }

    // ... and hears of each change. Qt tells assistive technology nothing unless a bridge to it
    // is up: under X11 with the accessibility bus, and a screen reader or
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
    void theStatusLineAnnouncesEachChange() {
        CDirWatchDlg dlg;
        dlg.show();
        // The bridge connects to the accessibility bus in the background; offscreen has none.
        const bool bridged = QAccessible::isActive() ||
                             (QGuiApplication::platformName() != "offscreen" &&
                              QTest::qWaitFor([] { return QAccessible::isActive(); }, 3000));
        if (!bridged) {
            QSKIP("no accessibility bridge is active on this platform");
        }
        g_accessibilityEvents.clear();
        QAccessible::installUpdateHandler(RecordAccessibilityEvent);
        auto restore = qScopeGuard([] { QAccessible::installUpdateHandler(nullptr); });
        auto* status = Control<QLabel>(dlg, "IDC_STATUS");
        for (const QString& text : {QString("Start dir check..."), "Created " + Path("a.txt")}) {
            g_accessibilityEvents.clear();
            dlg.SetStatus(FromQString(text));
            const std::pair<QObject*, QAccessible::Event> told(status,
                                                               QAccessible::DescriptionChanged);
            QVERIFY(std::find(g_accessibilityEvents.begin(), g_accessibilityEvents.end(), told) !=
                    g_accessibilityEvents.end());
        }
    }

    // A name that looks like markup shows as it is in the tooltips of the status line and of
    // the picker's path line; and the status line's whole text can be copied.
    void tooltipsShowNamesAsTheyAre() {
        const QString text = "Created " + Path(std::string(200, 'n').c_str()) +
                             "/<b>bold</b> <i>i</i> " + "<font color=red>red</font> &amp; <br>";
        CDirWatchDlg dlg;
        dlg.show();
        dlg.SetStatus(FromQString(text));
        auto* status = Control<CStatusLabel>(dlg, "IDC_STATUS");
        QCOMPARE(ToolTipOf(status), text);
        QGuiApplication::clipboard()->clear();
        status->CopyText();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        status->setSelection(0, 7);
        QTest::keyClick(status, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("Created"));

        CFolderPicker picker(&dlg);
        picker.show();
        picker.SetStatusText(text);
        QCOMPARE(ToolTipOf(Control<QLabel>(picker, "BrowseStatus")), text);
    }

    // The dialog's texts, the picker's and the change formats go through the translator.
    void textsAreTranslated() {
        CBracketTranslator translator;
        QCoreApplication::installTranslator(&translator);
        auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        CDirWatchDlg dlg;
        dlg.show();
        QCOMPARE(Control<QPushButton>(dlg, "IDC_START")->text(), QString("[&Start]"));
        QCOMPARE(Control<QLabel>(dlg, "IDC_DIRECTORY_LABEL")->text(), QString("[&Directory:]"));
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
        QCOMPARE(Status(dlg), QString("[Start dir check...]"));
        QCOMPARE(CDirWatchDlg::OnDirChange(kelvane::test::Record("/w", "a\nb"), DIR_CHANGE_DELETED,
                                           &dlg),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), QString("[Deleted /w/a\\nb]"), kDeadlineMs);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);
        QCOMPARE(Status(dlg), QString("[Stop dir check...]"));
        CFolderPicker picker(&dlg);
        QCOMPARE(picker.windowTitle(), QString("[ Directory Location...]"));
    }

    // Off, the history leaves the dialog as it was; Alt+H opens it below, and closes it again.
    void historyOpensFromTheKeyboard() {
        CDirWatchDlg dlg;
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* toggle = Control<QToolButton>(dlg, "IDC_HISTORY");
        auto* list = Control<QTreeView>(dlg, "IDC_HISTORY_LIST");
        const QSize closed = dlg.size();
        QVERIFY(!toggle->isChecked());
        QVERIFY(!list->isVisible());
        QCOMPARE(Shown(toggle->text()), QString("History"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(toggle->isChecked(), kDeadlineMs);  // a mnemonic clicks later
        QVERIFY(list->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dlg.height() > closed.height() + list->height() / 2, kDeadlineMs);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QString("Time"));
        // Tab reaches the list; nothing but the list is added to the dialog's order.
        QCOMPARE(toggle->nextInFocusChain(), static_cast<QWidget*>(list));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!list->isVisible(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.size(), closed, kDeadlineMs);
    }

    // Turned on during a watch, the history restarts it in the every-change mode; a burst of
    // 1,000 files is listed whole, in a few updates of the list rather than one per file.
    void historyListsEveryFileOfABurst() {
        const QString folder = Path("watched");
        kelvane::test::MakeDir(folder.toStdString());
        CDirWatchDlg dlg;
        dlg.show();
        StartOn(dlg, folder);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() >= 1, kDeadlineMs);
        QVERIFY(dlg.m_watcher.m_pfnChangesCallback == nullptr);
        Control<QToolButton>(dlg, "IDC_HISTORY")->click();
        QVERIFY(dlg.m_watcher.m_pfnChangesCallback != nullptr);
        QVERIFY(dlg.m_watcher.m_bRunning);
        CheckStarted(dlg, true);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.GetWaitCount() >= 1, kDeadlineMs);

        CChangeHistoryModel* history = dlg.GetHistoryModel();
        QSignalSpy inserted(history, &QAbstractItemModel::rowsInserted);
        constexpr int kFiles = 1000;
        for (int i = 0; i < kFiles; ++i) {
            kelvane::test::WriteFile((folder + QString("/f%1").arg(i)).toStdString());
        }
        auto createdRows = [history] {
            QStringList created;
            for (int row = 0; row < history->rowCount(); ++row) {
                if (history->GetRow(row).nKind == DIR_CHANGE_CREATED) {
                    created << history->GetRow(row).strText;
                }
            }
            return created;
        };
        QTRY_COMPARE_WITH_TIMEOUT(createdRows().size(), kFiles, kDeadlineMs);
        QStringList expected;
        for (int i = 0; i < kFiles; ++i) {
            expected << "Created " + folder + QString("/f%1").arg(i);
        }
        QStringList created = createdRows();
        created.sort();
        expected.sort();
        QCOMPARE(created, expected);
        QVERIFY2(inserted.size() < kFiles / 10, qPrintable(QString::number(inserted.size())));
        QTRY_COMPARE_WITH_TIMEOUT(Status(dlg), history->GetRow(history->rowCount() - 1).strText,
                                  kDeadlineMs);
        QVERIFY(!history->TimeText(0).isEmpty());

        // Off again: the next start is the first-change watch of old.
        Control<QToolButton>(dlg, "IDC_HISTORY")->click();
        QVERIFY(dlg.m_watcher.m_pfnChangesCallback == nullptr);
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);
        QCOMPARE(Status(dlg), QString("Stop dir check..."));
    }

    // The newest 10,000 rows are kept and the rest counted; the menu copies and opens.
    void historyKeepsTheNewestRowsAndCopies() {
        CDirWatchDlg dlg;
        dlg.show();
        Control<QToolButton>(dlg, "IDC_HISTORY")->click();
        auto* list = Control<QTreeView>(dlg, "IDC_HISTORY_LIST");
        auto* dropped = Control<QLabel>(dlg, "IDC_HISTORY_DROPPED");
        CChangeHistoryModel* history = dlg.GetHistoryModel();
        QCOMPARE(CDirWatchDlg::OnDirChanges(Changes(DIR_CHANGE_CREATED, 0, 10500), &dlg), 0);
        QCOMPARE(CDirWatchDlg::OnDirChanges(Changes(DIR_CHANGE_DELETED, 10500, 10), &dlg), 0);
        QTRY_COMPARE_WITH_TIMEOUT(history->rowCount(), 10000, kDeadlineMs);
        QCOMPARE(history->GetDroppedCount(), qint64(510));
        QCOMPARE(history->GetRow(0).strText, QString("Created /w/f510"));
        QCOMPARE(history->GetRow(9999).strText, QString("Deleted /w/f10509"));
        QCOMPARE(Status(dlg), QString("Deleted /w/f10509"));
        QVERIFY(dropped->isVisible());
        QVERIFY2(dropped->text().contains("510"), qPrintable(dropped->text()));
        QCOMPARE(CDirWatchDlg::OnDirChanges(Changes(DIR_CHANGE_CHANGED, 0, 20000), &dlg), 0);
        QTRY_COMPARE_WITH_TIMEOUT(history->GetDroppedCount(), qint64(20510), kDeadlineMs);
        QCOMPARE(history->GetRow(0).strText, QString("Changed /w/f10000"));

        list->setFocus();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QStringList lines =
            QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 10000);
        QCOMPARE(lines.back(), history->TimeText(9999) + "\tChanged /w/f19999");

        // A name with a newline: one line in the list, the name itself when copied.
        QCOMPARE(CDirWatchDlg::OnDirChanges(
                     {{DIR_CHANGE_CREATED, kelvane::test::Record("/w/caf\xe9", "a\nb")}}, &dlg),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(history->GetDroppedCount(), qint64(20511), kDeadlineMs);
        const QModelIndex newest = history->index(9999, CChangeHistoryModel::COLUMN_CHANGE);
        QCOMPARE(newest.data().toString(), "Created /w/caf" + QString(QChar(0xFFFD)) + "/a\\nb");
        list->setCurrentIndex(newest);
        // The keyboard's menu is for the current row: its first item copies that row's path.
        QStringList items;
        QTimer::singleShot(0, [&items] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                items << Shown(action->text()) + (action->isEnabled() ? "" : " (off)");
            }
            menu->actions().front()->trigger();
            menu->close();
        });
        QGuiApplication::clipboard()->clear();
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                  list->mapToGlobal(QPoint(1, 1)));
        QCoreApplication::sendEvent(list, &menuKey);
        QCOMPARE(items,
                 QStringList({"Copy Path", "Copy All Rows", "Open Containing Folder", "Clear"}));
        QCOMPARE(list->currentIndex().row(), 9999);
        QCOMPARE(QGuiApplication::clipboard()->text(), "/w/caf" + QString(QChar(0xFFFD)) + "/a\nb");
        QGuiApplication::clipboard()->clear();
        // Back from the menu, the window active again, as the window manager does.
        QApplication::setActiveWindow(&dlg);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), "/w/caf" + QString(QChar(0xFFFD)) + "/a\nb");
        CUrlCatcher desktop;
        QDesktopServices::setUrlHandler("file", &desktop, "Open");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        dlg.OpenHistoryFolder();
        QCOMPARE(desktop.urls.size(), 1);
        QCOMPARE(desktop.urls[0].toEncoded(), QByteArray("file:///w/caf%E9"));

        dlg.ClearHistory();
        QCOMPARE(history->rowCount(), 0);
        QCOMPARE(history->GetDroppedCount(), qint64(0));
        QVERIFY(!dropped->isVisible());
    }

    void startOnAMissingFolderShowsTheErrorBox() {
        CBoxCapture boxes;
        CDirWatchDlg dlg;
        dlg.show();
        StartOn(dlg, Path("missing"));
        QCOMPARE(Status(dlg), QString("Start dir check..."));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Count(), std::size_t(1), kDeadlineMs);
        QVERIFY(boxes.Boxes()[0].text.rfind("FindFirstChangeNotification Error N2\n", 0) == 0);
        QCOMPARE(boxes.Boxes()[0].type, MB_ICONERROR);
        QTRY_VERIFY_WITH_TIMEOUT(dlg.m_watcher.HasWorkerEnded(), kDeadlineMs);
        CheckStarted(dlg, true);  // until Stop is pressed
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);
        CheckStarted(dlg, false);
    }

    void changeTextsReachTheDialogWithoutWaiting() {
        auto dlg = std::make_unique<CDirWatchDlg>();
        CDirWatchDlg* target = dlg.get();
        // The handler returns at once although this thread is not serving events meanwhile.
        auto call = [target](int kind) {
            return std::async(std::launch::async, [target, kind] {
                return CDirWatchDlg::OnDirChange(kelvane::test::Record("/w", "a.txt"), kind,
                                                 target);
            });
        };
        auto created = call(DIR_CHANGE_CREATED);
        QCOMPARE(created.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QCOMPARE(created.get(), 0);
        auto other = call(7);
        QCOMPARE(other.get(), 1);
        QCOMPARE(Status(*dlg), QString());
        QTRY_COMPARE_WITH_TIMEOUT(Status(*dlg), QString("Created /w/a.txt"), kDeadlineMs);

        // A text that arrives after the dialog is gone is dropped.
        QCOMPARE(call(DIR_CHANGE_DELETED).get(), 0);
        dlg.reset();
        QCoreApplication::processEvents();
    }

    void workerBoxesAreModalOnTheDialogThread() {
        kelvane::ui::InstallMessageBoxPresenter();
        auto shown = std::async(std::launch::async, [] {
            return AfxMessageBox("FindNextChangeNotification Error N2\nNo such file or directory",
                                 MB_ICONERROR);
        });
        bool checked = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            // The worker is still waiting while its box is up.
            checked = box->icon() == QMessageBox::Critical &&
                      box->text().startsWith("FindNextChangeNotification Error N2\n") &&
                      shown.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready, kDeadlineMs);
        QCOMPARE(shown.get(), IDOK);
        QVERIFY(checked);
        kelvane::ui::ShutDownMessageBoxPresenter();
    }

    // Drives the picker through the keyboard and the mouse: after each move the status line
    // names the folder that OK then returns.
    void pickerFollowsEveryMoveAndReturnsTheHighlightedFolder() {
        for (const char* name : {"a", "a/inner", "b", "c"}) {
            kelvane::test::MakeDir(*m_dir / name);
        }
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        edit->clear();
        QVERIFY(!Control<QPushButton>(dlg, "IDC_START")->isEnabled());
        QStringList visited;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            auto closer = qScopeGuard([browser] { browser->reject(); });
            auto* tree = Control<QTreeView>(*browser, "BrowseTree");
            auto* status = Control<QLabel>(*browser, "BrowseStatus");
            auto* ok =
                browser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
            QCOMPARE(browser->windowTitle(), QString(" Directory Location..."));
            QCOMPARE(browser->GetFolderPath(), Path());  // opens on the current folder
            auto check = [&](const QString& expected) {
                visited << browser->GetFolderPath();
                QCOMPARE(browser->GetFolderPath(), expected);
                QCOMPARE(status->text(), expected);
                QVERIFY(ok->isEnabled());
            };
            check(Path());
            QTest::keyClick(tree, Qt::Key_Right);  // opens the folder, its rows come later
            auto childNames = [tree] {
                QStringList names;
                const QModelIndex current = tree->currentIndex();
                for (int row = 0; row < tree->model()->rowCount(current); ++row) {
                    names << tree->model()->index(row, 0, current).data().toString();
                }
                return names;
            };
            QTRY_COMPARE_WITH_TIMEOUT(childNames(), QStringList({"a", "b", "c"}), kDeadlineMs);
            QTest::keyClick(tree, Qt::Key_Right);
            check(Path("a"));
            QTest::keyClick(tree, Qt::Key_Down);
            check(Path("b"));
            QTest::keyClick(tree, Qt::Key_Up);
            check(Path("a"));
            QTest::keyClick(tree, Qt::Key_Left);
            check(Path());
            QTest::keyClick(tree, Qt::Key_Home);
            check("/");
            auto* folders = static_cast<CFolderTreeModel*>(tree->model());
            const QModelIndex c = folders->IndexOf(FromQString(Path("c")));
            tree->scrollTo(c);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(c).center());
            check(Path("c"));
            const QModelIndex a = folders->IndexOf(FromQString(Path("a")));
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(a).center());
            check(Path("a"));
            // A highlighted folder that vanishes takes the highlight with it.
            tree->expand(a);
            QTRY_COMPARE_WITH_TIMEOUT(childNames(), QStringList({"inner"}), kDeadlineMs);
            QTest::keyClick(tree, Qt::Key_Down);
            check(Path("a/inner"));
            QVERIFY(rmdir(Path("a/inner").toLocal8Bit().constData()) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(browser->GetFolderPath() != Path("a/inner"), kDeadlineMs);
            QCOMPARE(status->text(), browser->GetFolderPath());
            QCOMPARE(ok->isEnabled(), !browser->GetFolderPath().isEmpty());
            tree->setCurrentIndex(a);
            check(Path("a"));
            closer.dismiss();
            QTest::keyClick(tree, Qt::Key_Return);  // OK, the default button
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QCOMPARE(visited.size(), 10);
        QCOMPARE(edit->text(), Path("a"));
        QCOMPARE(dlg.m_strDirectory, CString(Path("a").toLocal8Bit().constData()));
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isEnabled());
    }

    // The picker opens on the edit box's folder, or on the current one when the box names no
    // folder, and shows it highlighted: scrolled to, among a hundred and twenty siblings.
    void pickerOpensOnTheEditBoxFolderInView_data() {
        QTest::addColumn<QString>("inBox");    // below the test's folder
        QTest::addColumn<QString>("current");  // the current folder, below the test's folder
        QTest::addColumn<QString>("opened");
        QTest::newRow("the box's folder") << "/s119"
                                          << ""
                                          << "/s119";
        QTest::newRow("no such folder") << "/missing"
                                        << "/s118"
                                        << "/s118";
        QTest::newRow("a file") << "/file"
                                << "/s117"
                                << "/s117";
    }

    void pickerOpensOnTheEditBoxFolderInView() {
        QFETCH(QString, inBox);
        QFETCH(QString, current);
        QFETCH(QString, opened);
        for (int i = 0; i < 120; ++i) {
            kelvane::test::MakeDir(*m_dir / QString("s%1").arg(i, 3, 10, QChar('0')).toStdString());
        }
        kelvane::test::WriteFile(*m_dir / "file");
        QVERIFY(chdir((Path() + current).toLocal8Bit().constData()) == 0);
        CDirWatchDlg dlg;
        dlg.show();
        Control<QLineEdit>(dlg, "IDC_DIRECTORY")->setText(Path() + inBox);
        bool checked = false;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            auto closer = qScopeGuard([browser] { browser->reject(); });
            auto* tree = Control<QTreeView>(*browser, "BrowseTree");
            QTRY_COMPARE_WITH_TIMEOUT(browser->GetFolderPath(), Path() + opened, kDeadlineMs);
            QCOMPARE(Control<QLabel>(*browser, "BrowseStatus")->text(), Path() + opened);
            // The row's name, not the column, which is as wide as the widest name.
            const QRect row = tree->visualRect(tree->currentIndex());
            const QRect shown(row.topLeft(),
                              QSize(tree->fontMetrics().horizontalAdvance("s000"), row.height()));
            QVERIFY2(tree->viewport()->rect().contains(shown),
                     qPrintable(QString("row at %1,%2 in a view of %3x%4")
                                    .arg(shown.x())
                                    .arg(shown.y())
                                    .arg(tree->viewport()->width())
                                    .arg(tree->viewport()->height())));
            checked = true;
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
    }

    // Every folder is listed, whatever its bytes, each on one line as the status line shows it;
    // the one picked is watched by its very bytes.
    void pickerListsFoldersOfAnyName() {
        for (const char* name : {"plain", "caf\xe9", "a\nb", ".hidden", "<b>x"}) {
            kelvane::test::MakeDir(*m_dir / name);
        }
        kelvane::test::WriteFile(*m_dir / "file");
        CDirWatchDlg dlg;
        dlg.show();
        QStringList names;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            auto closer = qScopeGuard([browser] { browser->reject(); });
            auto* tree = Control<QTreeView>(*browser, "BrowseTree");
            QTRY_COMPARE_WITH_TIMEOUT(browser->GetFolderPath(), Path(), kDeadlineMs);
            QTest::keyClick(tree, Qt::Key_Right);
            const QModelIndex here = tree->currentIndex();
            QTRY_VERIFY_WITH_TIMEOUT(tree->model()->rowCount(here) > 0, kDeadlineMs);
            for (int row = 0; row < tree->model()->rowCount(here); ++row) {
                names << tree->model()->index(row, 0, here).data().toString();
            }
            const int cafe = int(names.indexOf("caf" + QString(QChar(0xFFFD))));
            QVERIFY(cafe >= 0);
            tree->setCurrentIndex(tree->model()->index(cafe, 0, here));
            closer.dismiss();
            browser->accept();
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QCOMPARE(names, QStringList({"<b>x", "a\\nb", "caf" + QString(QChar(0xFFFD)), "plain"}));
        QCOMPARE(dlg.m_strDirectory, CString((*m_dir / "caf\xe9").c_str()));
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_START"), Qt::LeftButton);
        QCOMPARE(dlg.m_watcher.GetDirectory(), CString((*m_dir / "caf\xe9").c_str()));
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_STOP"), Qt::LeftButton);
    }

    // Forty levels down, the highlighted folder's row is in view: the tree scrolls sideways
    // instead of shortening every name past the view's edge.
    void pickerScrollsSidewaysToDeepFolders() {
        QString deep = Path();
        for (int level = 0; level < 40; ++level) {
            deep += QString("/level%1").arg(level);
            kelvane::test::MakeDir(deep.toStdString());
        }
        QVERIFY(chdir(deep.toLocal8Bit().constData()) == 0);
        CDirWatchDlg dlg;
        dlg.show();
        bool checked = false;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            auto closer = qScopeGuard([browser] { browser->reject(); });
            auto* tree = Control<QTreeView>(*browser, "BrowseTree");
            QTRY_COMPARE_WITH_TIMEOUT(browser->GetFolderPath(), deep, kDeadlineMs);
            const QModelIndex current = tree->currentIndex();
            const QRect row = tree->visualRect(current);
            const int nameWidth = tree->fontMetrics().horizontalAdvance("level39");
            QVERIFY2(row.left() >= 0 && row.left() + nameWidth <= tree->viewport()->width(),
                     qPrintable(QString("row from %1, view %2 wide")
                                    .arg(row.left())
                                    .arg(tree->viewport()->width())));
            QVERIFY(tree->horizontalScrollBar()->maximum() > 0);
            // Up a level by the keyboard, the parent comes into view too.
            QTest::keyClick(tree, Qt::Key_Left);
            QCOMPARE(browser->GetFolderPath().section('/', -1), QString("level38"));
            QVERIFY(tree->visualRect(tree->currentIndex()).left() >= 0);
            checked = true;
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
    }

    void pickerCancelledChangesNothing() {
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        edit->setText("typed");
        WhenModal<CFolderPicker>([](CFolderPicker* browser) {
            auto* buttons = browser->findChild<QDialogButtonBox*>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QCOMPARE(edit->text(), QString("typed"));
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isEnabled());
    }

    // A 303-character current folder and a sub-folder with a 192-character name: the picker
    // stays on the screen, the status line is shortened in the middle and its tooltip has it all.
    void pickerFitsTheScreenAtAnyPathLength() {
        QString deep = Path();
        while (deep.size() < 303) {
            deep += "/" + QString(std::min<qsizetype>(60, 303 - deep.size() - 1), 'd');
            kelvane::test::MakeDir(deep.toStdString());
        }
        QCOMPARE(deep.size(), 303);
        const QString longName = deep + "/" + QString(192, 'n');
        kelvane::test::MakeDir(longName.toStdString());
        QVERIFY(chdir(deep.toLocal8Bit().constData()) == 0);
        CDirWatchDlg dlg;
        dlg.show();
        const int room = dlg.screen()->availableGeometry().width();
        bool checked = false;
        WhenModal<CFolderPicker>([&](CFolderPicker* browser) {
            auto closer = qScopeGuard([browser] { browser->reject(); });
            auto* tree = Control<QTreeView>(*browser, "BrowseTree");
            auto* status = Control<QLabel>(*browser, "BrowseStatus");
            QCOMPARE(browser->GetFolderPath(), deep);
            QCOMPARE(ToolTipOf(status), deep);
            const int width = browser->frameGeometry().width();
            QVERIFY2(width <= room, qPrintable(QString("%1 > %2").arg(width).arg(room)));
            QTest::keyClick(tree, Qt::Key_Right);
            QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tree->currentIndex()), 1,
                                      kDeadlineMs);
            QTest::keyClick(tree, Qt::Key_Right);
            QCOMPARE(browser->GetFolderPath(), longName);
            QCOMPARE(status->text(), longName);
            QCOMPARE(ToolTipOf(status), longName);
            QCoreApplication::processEvents();
            QCOMPARE(browser->frameGeometry().width(), width);
            QVERIFY(status->width() <= browser->width());
            checked = true;
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
    }

    void pickerStoresNothing() {
        CDirWatchDlg dlg;
        dlg.show();
        for (bool accept : {false, true}) {
            WhenModal<QDialog>([accept](QDialog* browser) {
                if (accept) {
                    browser->accept();
                } else {
                    browser->reject();
                }
            });
            QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        }
        QCOMPARE(FilesUnder(qgetenv("HOME")), QStringList());
    }

    void closingWhileWatchingStopsTheWorkerAndEndsTheProgram() {
        auto* app = qobject_cast<CDirWatchApp*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        bool watched = false;
        CDirWatchDlg* seen = nullptr;
        WhenModal<CDirWatchDlg>([&](CDirWatchDlg* dlg) {
            seen = dlg;
            QTest::mouseClick(Control<QPushButton>(*dlg, "IDC_START"), Qt::LeftButton);
            watched = dlg->m_watcher.m_bRunning && !dlg->m_watcher.HasWorkerEnded();
            QTest::keyClick(dlg, Qt::Key_Escape);  // OnCancel: OnStop in full, then the end
            // Stop returns once the worker reports nothing more; it ends once it has freed
            // what it used.
            watched = watched && !dlg->m_watcher.m_bRunning &&
                      Status(*dlg) == "Stop dir check..." &&
                      QTest::qWaitFor([dlg] { return dlg->m_watcher.HasWorkerEnded() == TRUE; },
                                      kDeadlineMs);
        });
        QCOMPARE(app->InitInstance(), FALSE);  // returns once the dialog has ended
        QVERIFY(seen != nullptr);
        QVERIFY(watched);
        QCOMPARE(app->m_pMainWnd, static_cast<QWidget*>(nullptr));
    }
};

int main(int argc, char** argv) {
    // A home of its own, so that anything the program stores would show up there.
    CTempDir home;
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // Caches (fonts, say) are not settings; they go elsewhere.
    CTempDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    CDirWatchApp app(argc, argv);
    DirWatchDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dir_watch_dlg_test.moc"

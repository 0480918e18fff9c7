// The dialog program driven through its controls, on the offscreen platform.
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "snapshot/file_dir_info_list.h"
#include "tests/support/box_capture.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"
#include "ui/dir_watch_app.h"
#include "ui/dir_watch_dlg.h"
#include "ui/message_box_presenter.h"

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
        QCOMPARE(Control<QLabel>(dlg, "IDC_DIRECTORY_LABEL")->text(), QString("Directory:"));
        QCOMPARE(Control<QPushButton>(dlg, "IDC_BROWSE")->text(), QString("..."));
        QCOMPARE(Status(dlg), QString());
        // Tab order: Start, Stop, the edit box, "...".
        QCOMPARE(Control<QPushButton>(dlg, "IDC_START")->nextInFocusChain(),
                 static_cast<QWidget*>(Control<QPushButton>(dlg, "IDC_STOP")));
        QCOMPARE(Control<QLineEdit>(dlg, "IDC_DIRECTORY")->nextInFocusChain(),
                 static_cast<QWidget*>(Control<QPushButton>(dlg, "IDC_BROWSE")));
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
        QVERIFY(dlg.m_watcher.HasWorkerEnded());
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

    void pickerAccepted() {
        CDirWatchDlg dlg;
        dlg.show();
        const QString chosen = Path("chosen");
        kelvane::test::MakeDir(chosen.toStdString());
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        edit->clear();
        QVERIFY(!Control<QPushButton>(dlg, "IDC_START")->isEnabled());
        bool checked = false;
        WhenModal<QFileDialog>([&](QFileDialog* browser) {
            checked = browser->windowTitle() == " Directory Location..." &&
                      browser->directory().absolutePath() == Path() &&  // the current folder
                      browser->findChild<QLabel*>("BrowseStatus")->text() == Path();
            browser->setDirectory(chosen);
            auto* buttons = browser->findChild<QDialogButtonBox*>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(edit->text(), chosen);
        QCOMPARE(dlg.m_strDirectory, CString(chosen.toLocal8Bit().constData()));
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isEnabled());
    }

    void pickerCancelled() {
        CDirWatchDlg dlg;
        dlg.show();
        auto* edit = Control<QLineEdit>(dlg, "IDC_DIRECTORY");
        edit->setText("typed");
        WhenModal<QFileDialog>([](QFileDialog* browser) {
            auto* buttons = browser->findChild<QDialogButtonBox*>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QTest::mouseClick(Control<QPushButton>(dlg, "IDC_BROWSE"), Qt::LeftButton);
        QCOMPARE(edit->text(), QString("typed"));
        QVERIFY(Control<QPushButton>(dlg, "IDC_START")->isEnabled());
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
            watched = watched && dlg->m_watcher.HasWorkerEnded() && !dlg->m_watcher.m_bRunning &&
                      Status(*dlg) == "Stop dir check...";
        });
        QCOMPARE(app->InitInstance(), FALSE);  // returns once the dialog has ended
        QVERIFY(seen != nullptr);
        QVERIFY(watched);
        QCOMPARE(app->m_pMainWnd, static_cast<QWidget*>(nullptr));
    }
};

int main(int argc, char** argv) {
    CDirWatchApp app(argc, argv);
    DirWatchDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dir_watch_dlg_test.moc"

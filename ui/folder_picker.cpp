// The "..." button: a folder chooser that opens on the process's current folder and shows the
// path of the highlighted folder as it changes. A chosen folder replaces the edit box's text.
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "platform/current_directory.h"
#include "ui/dir_watch_dlg.h"
#include "ui/qt_text.h"

int BrowseCallbackProc(QFileDialog* browser, UINT message, const QString& path, QLabel* status) {
    switch (message) {
        case BFFM_INITIALIZED: {
            CString folder;
            if (GetCurrentDirectory(&folder)) {
                const QString current = ToQString(folder);
                browser->setDirectory(current);
                // Selecting it counts as a change of the highlighted folder.
                BrowseCallbackProc(browser, BFFM_SELCHANGED, current, status);
            }
            break;
        }
        case BFFM_SELCHANGED:
            if (!path.isEmpty()) {
                status->setText(path);
            }
            break;
        default:
            break;
    }
    return 0;
}

void CDirWatchDlg::OnBrowse() {
    UpdateData(TRUE);

    // Qt's own chooser rather than the desktop's, so that it behaves the same everywhere.
    QFileDialog browser(this, " Directory Location...");
    browser.setObjectName("IDD_BROWSE");
    browser.setOption(QFileDialog::DontUseNativeDialog);
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    browser.setAcceptMode(QFileDialog::AcceptOpen);

    auto* status = new QLabel(&browser);
    status->setObjectName("BrowseStatus");
    status->setTextFormat(Qt::PlainText);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (auto* grid = qobject_cast<QGridLayout*>(browser.layout())) {
        grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    }
    connect(&browser, &QFileDialog::currentChanged, status,
            [&browser, status](const QString& path) {
                BrowseCallbackProc(&browser, BFFM_SELCHANGED, path, status);
            });
    BrowseCallbackProc(&browser, BFFM_INITIALIZED, QString(), status);

    if (browser.exec() != QDialog::Accepted) {
        return;
    }
    const QStringList chosen = browser.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) {
        return;  // nothing with a path in the file system
    }
    m_strDirectory = FromQString(chosen.first());
    UpdateData(FALSE);
}

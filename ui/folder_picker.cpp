// The "..." button. A folder chooser of our own rather than Qt's file dialog, which records the
// folders it visited in a settings file each time it closes; this program stores nothing.
#include "ui/folder_picker.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/current_directory.h"
#include "ui/dir_watch_dlg.h"
#include "ui/qt_text.h"
#include "ui/status_label.h"
#include "watcher/change_text.h"

CFolderPicker::CFolderPicker(QWidget* parent)
    : QDialog(parent),
      m_pModel(new QFileSystemModel(this)),
      m_pTree(new QTreeView(this)),
      m_pStatus(new CStatusLabel(this)),
      m_pButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setObjectName("IDD_BROWSE");
    setWindowTitle(tr(" Directory Location..."));
    setSizeGripEnabled(true);

    // Folders only. Hidden ones stay out of the way, but the folders on the way to the one that
    // is opened are shown even when hidden.
    m_pModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_pModel->setRootPath("/");
    m_pTree->setObjectName("BrowseTree");
    m_pTree->setAccessibleName(tr("Folders"));
    m_pTree->setModel(m_pModel);
    for (int column = 1; column < m_pModel->columnCount(); ++column) {
        m_pTree->hideColumn(column);
    }
    m_pTree->setHeaderHidden(true);
    m_pTree->setSortingEnabled(true);
    m_pTree->sortByColumn(0, Qt::AscendingOrder);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The names fit the tree's width, a long one shortened in the middle (the status line has
    // it whole), so the tree never scrolls sideways away from the folders above.
    m_pTree->setTextElideMode(Qt::ElideMiddle);
    m_pTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_pStatus->setObjectName("BrowseStatus");
    m_pStatus->setFrameShape(QFrame::Panel);
    m_pStatus->setFrameShadow(QFrame::Sunken);
    m_pStatus->setMargin(2);
    m_pStatus->setAccessibleName(tr("Highlighted folder"));
    m_pButtons->setObjectName("buttonBox");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTree, 1);
    layout->addWidget(m_pStatus);
    layout->addWidget(m_pButtons);

    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every way of moving through the tree (keys, clicks, a folder that vanishes) moves the
    // current index, so the status line always names what OK would return.
    connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnSelChanged(current); });
    connect(m_pModel, &QFileSystemModel::directoryLoaded, this,
            [this](const QString& folder) { OnDirectoryLoaded(folder); });
    OnSelChanged(QModelIndex());

    const QFontMetrics metrics = fontMetrics();
    resize(metrics.averageCharWidth() * 64, metrics.height() * 26);
    m_pTree->setFocus();
}

CFolderPicker::~CFolderPicker() = default;

BOOL CFolderPicker::SetSelection(const QString& folder) {
    const QModelIndex index = m_pModel->index(folder);
    if (!index.isValid()) {
        return FALSE;
    }
    m_pTree->setCurrentIndex(index);
    m_pTree->scrollTo(index, QAbstractItemView::PositionAtCenter);  // opens the folders above
    return TRUE;
}

QString CFolderPicker::GetFolderPath() const {
    const QModelIndex current = m_pTree->currentIndex();
    return current.isValid() ? m_pModel->filePath(current) : QString();
}

void CFolderPicker::SetStatusText(const QString& text) {
    m_pStatus->SetText(text);
}

void CFolderPicker::OnSelChanged(const QModelIndex& current) {
    const QString path = current.isValid() ? m_pModel->filePath(current) : QString();
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(!path.isEmpty());
    if (path.isEmpty()) {
        SetStatusText(QString());  // nothing highlighted: nothing that OK could return
    }
    BrowseCallbackProc(this, BFFM_SELCHANGED, path);
}

void CFolderPicker::OnDirectoryLoaded(const QString& folder) {
    // Folders are listed in the background; once the rows around the highlighted folder are in,
    // bring it back into view.
    const QModelIndex current = m_pTree->currentIndex();
    if (current.isValid() && m_pModel->filePath(current.parent()) == folder) {
        m_pTree->scrollTo(current, QAbstractItemView::PositionAtCenter);
    }
}

void CFolderPicker::showEvent(QShowEvent* event) {
    FitToScreen();
    QDialog::showEvent(event);
}

void CFolderPicker::FitToScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    // Room for the frame the window manager adds around the window.
    const QRect room = screen->availableGeometry().adjusted(0, 0, -16, -48);
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
}

int BrowseCallbackProc(CFolderPicker* browser, UINT message, const QString& path) {
    switch (message) {
        case BFFM_INITIALIZED: {
            CString folder;
            if (GetCurrentDirectory(&folder)) {
                browser->SetSelection(ToQString(folder));  // a change of the highlighted folder
            }
            break;
        }
        case BFFM_SELCHANGED:
            if (!path.isEmpty()) {
                browser->SetStatusText(ToQString(EscapeControlText(FromQString(path).View())));
            }
            break;
        default:
            break;
    }
    return 0;
}

void CDirWatchDlg::OnBrowse() {
    UpdateData(TRUE);
    CFolderPicker browser(this);
    BrowseCallbackProc(&browser, BFFM_INITIALIZED, QString());
    if (browser.exec() != QDialog::Accepted) {
        return;
    }
    const QString chosen = browser.GetFolderPath();
    if (chosen.isEmpty()) {
        return;  // nothing with a path in the file system
    }
    m_strDirectory = FromQString(chosen);
    UpdateData(FALSE);
}

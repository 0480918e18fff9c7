// The "..." button. A folder chooser of our own rather than Qt's file dialog, which records the
// folders it visited in a settings file each time it closes; this program stores nothing.
#include "ui/folder_picker.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/dir_watch_dlg.h"
#include "ui/folder_tree_model.h"
#include "ui/qt_text.h"
#include "ui/status_label.h"
#include "ui/watch_dialog_logic.h"

namespace {

// How often the folders on show are listed again, so that one made or removed meanwhile comes
// and goes.
constexpr int kRefreshMs = 1000;

// A tree that scrolls sideways to the folder it brings into view: Qt's own scrolling goes by
// whole columns, and the one column of a deep tree is wider than the view, so it would always
// show the column's start, far to the left of a deep folder.
class CFolderTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;

    void scrollTo(const QModelIndex& index, ScrollHint hint) override {
        QTreeView::scrollTo(index, hint);
        if (!index.isValid()) {
            return;
        }
        const QRect item = visualRect(index);
        const int nameWidth = sizeHintForIndex(index).width();
        if (item.left() < 0 || item.left() + nameWidth > viewport()->width()) {
            // The folder's own row from its start, with a step of the way to it.
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + item.left() -
                                            indentation());
        }
    }
};

}  // namespace

CFolderPicker::CFolderPicker(QWidget* parent, CString strInitialFolder)
    : QDialog(parent),
      m_strInitialFolder(std::move(strInitialFolder)),
      m_pModel(new CFolderTreeModel(this)),
      m_pTree(new CFolderTreeView(this)),
      m_pStatus(new CStatusLabel(this)),
      m_pButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      m_pRefresh(new QTimer(this)) {
    setObjectName("IDD_BROWSE");
    setWindowTitle(tr(" Directory Location..."));
    setSizeGripEnabled(true);

    m_pTree->setObjectName("BrowseTree");
    m_pTree->setAccessibleName(tr("Folders"));
    m_pTree->setModel(m_pModel);
    m_pTree->setHeaderHidden(true);
    m_pTree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Names whole, however deep: the tree scrolls sideways instead of shortening them.
    m_pTree->setTextElideMode(Qt::ElideNone);
    m_pTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_pTree->header()->setStretchLastSection(false);
    m_pTree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_pTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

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
    connect(m_pRefresh, &QTimer::timeout, m_pModel, &CFolderTreeModel::Refresh);
    m_pRefresh->setInterval(kRefreshMs);
    OnSelChanged(QModelIndex());

    const QFontMetrics metrics = fontMetrics();
    resize(metrics.averageCharWidth() * 64, metrics.height() * 26);
    m_pTree->setFocus();
}

CFolderPicker::~CFolderPicker() = default;

BOOL CFolderPicker::SetSelection(const CString& folder) {
    const QModelIndex index = m_pModel->IndexOf(folder);
    if (!index.isValid()) {
        return FALSE;
    }
    m_pTree->setCurrentIndex(index);
    m_pTree->scrollTo(index, QAbstractItemView::PositionAtCenter);  // opens the folders above
    return TRUE;
}

BOOL CFolderPicker::SetSelection(const QString& folder) {
    return SetSelection(FromQString(folder));
}

CString CFolderPicker::GetFolderBytes() const {
    return m_pModel->GetPath(m_pTree->currentIndex());
}

QString CFolderPicker::GetFolderPath() const {
    return ToQString(GetFolderBytes());
}

void CFolderPicker::SetStatusText(const QString& text) {
    m_pStatus->SetText(text);
}

void CFolderPicker::OnSelChanged(const QModelIndex& current) {
    const CString path = m_pModel->GetPath(current);
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(!path.IsEmpty());
    if (path.IsEmpty()) {
        SetStatusText(QString());  // nothing highlighted: nothing that OK could return
    }
    BrowseCallbackProc(this, BFFM_SELCHANGED, path);
}

void CFolderPicker::showEvent(QShowEvent* event) {
    FitToScreen();
    QDialog::showEvent(event);
    m_pRefresh->start();
    if (!m_bInitialized) {
        // Now that the tree has its size: a folder brought into view before would be out of it.
        m_bInitialized = true;
        BrowseCallbackProc(this, BFFM_INITIALIZED, CString());
    }
}

void CFolderPicker::hideEvent(QHideEvent* event) {
    m_pRefresh->stop();
    QDialog::hideEvent(event);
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

int BrowseCallbackProc(CFolderPicker* browser, UINT message, const CString& path) {
    switch (message) {
        case BFFM_INITIALIZED: {
            const CString folder = GetBrowserStartFolder(browser->GetInitialFolder());
            if (!folder.IsEmpty()) {
                browser->SetSelection(folder);  // a change of the highlighted folder
            }
            break;
        }
        case BFFM_SELCHANGED:
            if (!path.IsEmpty()) {
                browser->SetStatusText(ToQString(GetBrowserStatusText(path)));
            }
            break;
        default:
            break;
    }
    return 0;
}

void CDirWatchDlg::OnBrowse() {
    UpdateData(TRUE);
    // Opens on the folder in the edit box, the very bytes it stands for.
    CFolderPicker browser(this, m_strDirectory);
    if (browser.exec() != QDialog::Accepted) {
        return;
    }
    if (TakeBrowserChoice(browser.GetFolderBytes(), &m_strDirectory)) {
        UpdateData(FALSE);
    }
}

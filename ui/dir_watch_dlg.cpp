#include "ui/dir_watch_dlg.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/current_directory.h"
#include "platform/path.h"
#include "ui/change_history_model.h"
#include "ui/qt_text.h"
#include "ui/resources.h"
#include "ui/shown_change_text.h"
#include "ui/status_label.h"
#include "ui/watch_dialog_logic.h"
#include "ui_main_dialog.h"
#include "watcher/change_text.h"

namespace {

// The edit box takes at most this many characters from the user.
constexpr int kMaxDirectoryChars = 1024;

// Sizes of the dialog's layout in dialog units: a quarter of the font's average character width
// across, an eighth of its height down, so the dialog keeps its proportions at any font size.
struct CDialogUnits {
    explicit CDialogUnits(const QFontMetrics& metrics)
        : x(metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
            52.0 / 4.0),
          y(metrics.height() / 8.0) {}
    int Across(int units) const { return int(units * x + 0.5); }
    int Down(int units) const { return int(units * y + 0.5); }
    double x;
    double y;
};

// The template's controls, as the dialog's logic drives them.
class CQtDialogView final : public CWatchDialogView {
public:
    CQtDialogView(Ui::MainDialog& ui, CDirWatchDlg& dialog) : m_ui(ui), m_dialog(dialog) {}
    void EnableControl(CDialogControl control, bool enable) override {
        Widget(control)->setEnabled(enable);
    }
    void FocusControl(CDialogControl control) override { Widget(control)->setFocus(); }
    void ShowStatusMessage(const char* message) override {
        m_dialog.SetStatusText(QCoreApplication::translate("CDirWatchDlg", message));
    }

private:
    QWidget* Widget(CDialogControl control) const {
        switch (control) {
            case CDialogControl::kDirectory:
                return m_ui.IDC_DIRECTORY;
            case CDialogControl::kBrowse:
                return m_ui.IDC_BROWSE;
            case CDialogControl::kStart:
                return m_ui.IDC_START;
            case CDialogControl::kStop:
                break;
        }
        return m_ui.IDC_STOP;
    }

    Ui::MainDialog& m_ui;
    CDirWatchDlg& m_dialog;
};

}  // namespace

CDirWatchDlg::CDirWatchDlg(QWidget* pParent, CString strStartFolder)
    : QDialog(pParent),
      m_ui(std::make_unique<Ui::MainDialog>()),
      m_strStartFolder(std::move(strStartFolder)),
      m_pHistoryModel(new CChangeHistoryModel(this)) {
    m_ui->setupUi(this);
    // An application window of fixed size: a caption, the system menu, minimise and close.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_hIcon = kelvane::ui::ApplicationIcon();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    SetUpHistory();
    FitLayout();

    // The message map, in its order.
    connect(m_ui->IDC_DIRECTORY, &QLineEdit::textChanged, this, &CDirWatchDlg::OnChangeDirectory);
    connect(m_ui->IDC_BROWSE, &QPushButton::clicked, this, &CDirWatchDlg::OnBrowse);
    connect(m_ui->IDC_START, &QPushButton::clicked, this, &CDirWatchDlg::OnStart);
    connect(m_ui->IDC_STOP, &QPushButton::clicked, this, &CDirWatchDlg::OnStop);
    connect(m_ui->IDC_HISTORY, &QToolButton::toggled, this, &CDirWatchDlg::OnHistoryToggled);
    // The mouse's menu reaches the list's viewport, the keyboard's the list itself.
    m_ui->IDC_HISTORY_LIST->installEventFilter(this);
    m_ui->IDC_HISTORY_LIST->viewport()->installEventFilter(this);

    OnInitDialog();
}

void CDirWatchDlg::SetUpHistory() {
    QTreeView* list = m_ui->IDC_HISTORY_LIST;
    list->setModel(m_pHistoryModel);
    // The time as wide as it needs, the change in the rest, a long path shortened in the middle
    // as on the status line (its tooltip and the copies have it whole).
    list->setTextElideMode(Qt::ElideMiddle);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionResizeMode(CChangeHistoryModel::COLUMN_TIME,
                                         QHeaderView::ResizeToContents);
    // The menu's actions, also as keys while the list has the focus. Those marked act on the
    // current row.
    auto addAction = [list, this](const QString& text, const QKeySequence& keys, bool bForRow,
                                  void (CDirWatchDlg::*act)()) {
        auto* action = new QAction(text, list);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setData(bForRow);
        connect(action, &QAction::triggered, this, act);
        list->addAction(action);
    };
    addAction(tr("Copy &Path"), QKeySequence::Copy, true, &CDirWatchDlg::CopyHistoryPath);
    addAction(tr("Copy &All Rows"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), false,
              &CDirWatchDlg::CopyHistoryRows);
    addAction(tr("&Open Containing Folder"), QKeySequence(Qt::CTRL | Qt::Key_Return), true,
              &CDirWatchDlg::OpenHistoryFolder);
    addAction(tr("C&lear"), QKeySequence(), false, &CDirWatchDlg::ClearHistory);
}

void CDirWatchDlg::FitLayout() {
    // The template's proportions: 352 x 45 units, the controls on one row, the status line below.
    const CDialogUnits units(fontMetrics());
    auto fixWidth = [](QWidget* widget, int width) {
        widget->setFixedWidth(std::max(width, widget->minimumSizeHint().width()));
    };
    m_ui->IDC_DIRECTORY_LABEL->setMinimumWidth(units.Across(39));
    m_ui->IDC_BROWSE->setFixedWidth(
        std::max(units.Across(17), fontMetrics().horizontalAdvance("...") + units.Across(8)));
    fixWidth(m_ui->IDC_START, units.Across(33));
    fixWidth(m_ui->IDC_STOP, units.Across(33));
    const int margin = units.Across(7);
    layout()->setContentsMargins(margin, units.Down(6), margin, units.Down(6));

    // No wider than the screen, frame included: with a large font, the edit box gives up its
    // width first, as far as its own minimum. Until the window is shown, the frame is guessed.
    QLineEdit* edit = m_ui->IDC_DIRECTORY;
    int editWidth = units.Across(209);
    if (const QScreen* shownOn = screen()) {
        const int frame = isVisible() ? frameGeometry().width() - width() : 16;
        QLabel* label = m_ui->IDC_DIRECTORY_LABEL;
        const int others = std::max(label->minimumWidth(), label->sizeHint().width()) +
                           m_ui->IDC_BROWSE->width() + m_ui->IDC_START->width() +
                           m_ui->IDC_STOP->width() + 4 * m_ui->controlRow->spacing() + 2 * margin;
        const int room = shownOn->availableGeometry().width() - std::max(frame, 0) - others;
        editWidth = std::max(edit->minimumSizeHint().width(), std::min(editWidth, room));
    }
    edit->setFixedWidth(editWidth);
    // A dozen rows of history, whatever the font.
    m_ui->IDC_HISTORY_LIST->setFixedHeight(units.Down(8 * 13) +
                                           m_ui->IDC_HISTORY_LIST->header()->sizeHint().height());
}

void CDirWatchDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Once the controls have taken the new font too.
        QMetaObject::invokeMethod(this, &CDirWatchDlg::FitLayout, Qt::QueuedConnection);
    }
}

void CDirWatchDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWindow* window = windowHandle()) {
        connect(window, &QWindow::screenChanged, this, &CDirWatchDlg::FitLayout,
                Qt::UniqueConnection);
    }
    FitLayout();
}

CDirWatchDlg::~CDirWatchDlg() = default;

int CDirWatchDlg::DoModal() {
    return exec();
}

BOOL CDirWatchDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    CString folder = m_strStartFolder;
    if (!folder.IsEmpty() || GetCurrentDirectory(&folder)) {
        m_strDirectory = folder;
        UpdateData(FALSE);
    }
    CQtDialogView view(*m_ui, *this);
    ShowOpened(view, !m_strDirectory.IsEmpty());
    return TRUE;
}

BOOL CDirWatchDlg::UpdateData(BOOL bSaveAndValidate) {
    DoDataExchange(bSaveAndValidate);
    return TRUE;
}

void CDirWatchDlg::DoDataExchange(BOOL bSaveAndValidate) {
    QLineEdit* edit = m_ui->IDC_DIRECTORY;
    if (bSaveAndValidate) {
        const QString text = edit->text();
        m_strDirectory = text == m_strShownText ? m_strShownBytes : FromQString(text);
        return;
    }
    // Like the system's edit box, the limit holds for typing, not for text the program puts there:
    // a current or chosen folder longer than the limit is shown and used whole.
    const QString text = ToQString(m_strDirectory);
    edit->setMaxLength(std::max(kMaxDirectoryChars, int(text.size())));
    m_strShownText = text;
    m_strShownBytes = m_strDirectory;
    edit->setText(text);
}

void CDirWatchDlg::SetStatus(CString text) {
    SetStatusText(ToQString(text));
}

void CDirWatchDlg::SetStatusText(const QString& text) {
    m_ui->IDC_STATUS->SetText(text);
}

void CDirWatchDlg::OnChangeDirectory() {
    UpdateData(TRUE);
    QLineEdit* edit = m_ui->IDC_DIRECTORY;
    if (edit->maxLength() > kMaxDirectoryChars) {
        edit->setMaxLength(std::max(kMaxDirectoryChars, int(edit->text().size())));
    }
    CQtDialogView view(*m_ui, *this);
    ShowFolderEdited(view, !m_strDirectory.IsEmpty());
}

void CDirWatchDlg::OnStart() {
    UpdateData(TRUE);
    CQtDialogView view(*m_ui, *this);
    ShowStarted(view);
    m_watcher.SetDirectory(m_strDirectory);
    StartWatcher();  // a refusal still leaves the started state showing
}

void CDirWatchDlg::StartWatcher() {
    m_watcher.m_pUserData = this;
    m_watcher.m_pfnCallback = OnDirChange;
    m_watcher.m_pfnNoticeCallback = OnDirNotice;
    // With the history on, every change of a pass is reported, not only the first one.
    m_watcher.m_pfnChangesCallback = m_ui->IDC_HISTORY->isChecked() ? OnDirChanges : nullptr;
    m_watcher.Start();
}

void CDirWatchDlg::OnStop() {
    m_watcher.Stop();
    FlushHistory();  // what the worker reported before it ended, before the text of the stop
    CQtDialogView view(*m_ui, *this);
    ShowStopped(view);
}

void CDirWatchDlg::OnCancel() {
    OnStop();
    QDialog::reject();
}

void CDirWatchDlg::reject() {
    OnCancel();
}

void CDirWatchDlg::OnHistoryToggled(bool bOn) {
    m_ui->IDC_HISTORY->setArrowType(bOn ? Qt::DownArrow : Qt::RightArrow);
    m_ui->IDC_HISTORY_LIST->setVisible(bOn);
    m_ui->IDC_HISTORY_DROPPED->setVisible(bOn && m_pHistoryModel->GetDroppedCount() > 0);
    // A watch under way changes mode at once: it is started again, with a fresh first look.
    // One that ended on an error stays as it is until Stop.
    if (m_watcher.m_bRunning && !m_watcher.HasWorkerEnded()) {
        m_watcher.Stop();
        FlushHistory();
        StartWatcher();
        SetStatusText(QCoreApplication::translate("CDirWatchDlg", kStartedMessage));
    }
}

void CDirWatchDlg::FlushHistory() {
    std::vector<CHistoryRow> rows;
    qint64 dropped = 0;
    m_historyQueue.Take(&rows, &dropped);
    if (rows.empty() && dropped == 0) {
        return;
    }
    QTreeView* list = m_ui->IDC_HISTORY_LIST;
    const QScrollBar* down = list->verticalScrollBar();
    const bool followNewest = down->value() == down->maximum();
    if (!rows.empty()) {
        SetStatusText(rows.back().strText);
    }
    m_pHistoryModel->Append(std::move(rows), dropped);
    const qint64 gone = m_pHistoryModel->GetDroppedCount();
    QLabel* note = m_ui->IDC_HISTORY_DROPPED;
    note->setText(gone == 1
                      ? tr("1 older change is no longer listed")
                      : tr("%1 older changes are no longer listed").arg(QLocale().toString(gone)));
    note->setVisible(gone > 0 && m_ui->IDC_HISTORY->isChecked());
    if (followNewest) {
        list->scrollToBottom();
    }
}

bool CDirWatchDlg::eventFilter(QObject* watched, QEvent* event) {
    QTreeView* list = m_ui->IDC_HISTORY_LIST;
    if (event->type() == QEvent::ContextMenu && (watched == list || watched == list->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (menuEvent->reason() == QContextMenuEvent::Mouse) {
            // A right click picks the row it is on; the keyboard's menu is for the current one.
            const QModelIndex at =
                list->indexAt(list->viewport()->mapFromGlobal(menuEvent->globalPos()));
            if (at.isValid()) {
                list->setCurrentIndex(at);
            }
            OnHistoryMenu(menuEvent->globalPos());
        } else {
            const QRect row = list->visualRect(list->currentIndex());
            OnHistoryMenu(list->viewport()->mapToGlobal(
                row.isValid() ? row.center() : list->viewport()->rect().center()));
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CDirWatchDlg::OnHistoryMenu(const QPoint& globalWhere) {
    QTreeView* list = m_ui->IDC_HISTORY_LIST;
    const bool onRow = list->currentIndex().isValid();
    QMenu menu(this);
    for (QAction* action : list->actions()) {
        action->setEnabled(m_pHistoryModel->rowCount() > 0 && (onRow || !action->data().toBool()));
        menu.addAction(action);
    }
    menu.exec(globalWhere);
    for (QAction* action : list->actions()) {
        action->setEnabled(true);  // as keys they check for themselves
    }
}

void CDirWatchDlg::CopyHistoryPath() {
    const QModelIndex current = m_ui->IDC_HISTORY_LIST->currentIndex();
    if (current.isValid()) {
        // The path itself, not its one-line display.
        QGuiApplication::clipboard()->setText(
            ToQString(m_pHistoryModel->GetRow(current.row()).strPath));
    }
}

void CDirWatchDlg::CopyHistoryRows() {
    if (m_pHistoryModel->rowCount() > 0) {
        QGuiApplication::clipboard()->setText(m_pHistoryModel->AllRowsText());
    }
}

void CDirWatchDlg::OpenHistoryFolder() {
    const QModelIndex current = m_ui->IDC_HISTORY_LIST->currentIndex();
    if (!current.isValid()) {
        return;
    }
    const std::string_view path = m_pHistoryModel->GetRow(current.row()).strPath.View();
    const std::size_t slash = path.find_last_of(kPathSeparator);
    if (slash == std::string_view::npos) {
        return;
    }
    const std::string_view folder = path.substr(0, slash == 0 ? 1 : slash);
    // Percent-encoded from the bytes, so a name that is not UTF-8 still names its own folder.
    const QByteArray encoded = QByteArray(folder.data(), qsizetype(folder.size()))
                                   .toPercentEncoding(QByteArray(1, kPathSeparator));
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + encoded, QUrl::StrictMode));
}

void CDirWatchDlg::ClearHistory() {
    std::vector<CHistoryRow> pending;
    qint64 dropped = 0;
    m_historyQueue.Take(&pending, &dropped);
    m_pHistoryModel->Clear();
    m_ui->IDC_HISTORY_DROPPED->setVisible(false);
}

int CDirWatchDlg::OnDirChanges(const std::vector<CFileDirChange>& changes, void* user) {
    auto* dialog = static_cast<CDirWatchDlg*>(user);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only the newest rows the history can keep are made at all: a tree of a million entries
    // removed at once costs no more than ten thousand rows.
    const std::size_t keep = std::min(changes.size(), CChangeHistoryModel::kMaxRows);
    std::vector<CHistoryRow> rows;
    rows.reserve(keep);
    for (std::size_t i = changes.size() - keep; i < changes.size(); ++i) {
        CHistoryRow row{now, changes[i].kind, changes[i].info.GetFilePath(), QString()};
        if (FormatShownChangeText(changes[i].info, changes[i].kind, &row.strText)) {
            rows.push_back(std::move(row));
        }
    }
    if (dialog->m_historyQueue.Push(std::move(rows), qint64(changes.size() - keep))) {
        // One call for whatever comes until the dialog's thread takes it: a burst is one
        // update of the list, not one per change.
        QMetaObject::invokeMethod(dialog, &CDirWatchDlg::FlushHistory, Qt::QueuedConnection);
    }
    return 0;
}

int CDirWatchDlg::OnDirChange(CFileDirInfo info, int kind, void* user) {
    auto* dialog = static_cast<CDirWatchDlg*>(user);
    // A name may hold a newline or an escape sequence; the status line is one line, always.
    QString text;
    if (!FormatShownChangeText(info, kind, &text)) {
        return 1;
    }
    // Queued: the worker goes on at once. The watcher is destroyed before the dialog's QObject
    // part, and a destroyed object's queued calls are dropped, so a late text is never shown.
    QMetaObject::invokeMethod(
        dialog, [dialog, text] { dialog->SetStatusText(text); }, Qt::QueuedConnection);
    return 0;
}

void CDirWatchDlg::OnDirNotice(const CDirNotice& notice, void* user) {
    CString text;
    if (!GetNoticeStatusText(notice, &text)) {
        return;
    }
    auto* dialog = static_cast<CDirWatchDlg*>(user);
    QMetaObject::invokeMethod(
        dialog, [dialog, text] { dialog->SetStatus(text); }, Qt::QueuedConnection);
}

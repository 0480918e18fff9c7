#include "ui/dir_watch_dlg.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "platform/current_directory.h"
#include "ui/qt_text.h"
#include "ui/resources.h"
#include "ui/status_label.h"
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

}  // namespace

CDirWatchDlg::CDirWatchDlg(QWidget* pParent, CString strStartFolder)
    : QDialog(pParent),
      m_ui(std::make_unique<Ui::MainDialog>()),
      m_strStartFolder(std::move(strStartFolder)) {
    m_ui->setupUi(this);
    // An application window of fixed size: a caption, the system menu, minimise and close.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_hIcon = kelvane::ui::ApplicationIcon();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    FitLayout();

    // The message map, in its order.
    connect(m_ui->IDC_DIRECTORY, &QLineEdit::textChanged, this, &CDirWatchDlg::OnChangeDirectory);
    connect(m_ui->IDC_BROWSE, &QPushButton::clicked, this, &CDirWatchDlg::OnBrowse);
    connect(m_ui->IDC_START, &QPushButton::clicked, this, &CDirWatchDlg::OnStart);
    connect(m_ui->IDC_STOP, &QPushButton::clicked, this, &CDirWatchDlg::OnStop);

    OnInitDialog();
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
    m_ui->IDC_STOP->setEnabled(false);
    // Without a folder (the current one was deleted, say) there is nothing to start on.
    m_ui->IDC_START->setEnabled(!m_strDirectory.IsEmpty());
    m_ui->IDC_BROWSE->setEnabled(true);
    m_ui->IDC_DIRECTORY->setEnabled(true);
    // TRUE: the focus goes to the first control in tab order that can take it, Start.
    (m_ui->IDC_START->isEnabled() ? static_cast<QWidget*>(m_ui->IDC_START) : m_ui->IDC_DIRECTORY)
        ->setFocus();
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
    m_ui->IDC_STATUS->setText(ToQString(text));
}

void CDirWatchDlg::OnChangeDirectory() {
    UpdateData(TRUE);
    QLineEdit* edit = m_ui->IDC_DIRECTORY;
    if (edit->maxLength() > kMaxDirectoryChars) {
        edit->setMaxLength(std::max(kMaxDirectoryChars, int(edit->text().size())));
    }
    m_ui->IDC_START->setEnabled(!m_strDirectory.IsEmpty());
}

void CDirWatchDlg::OnStart() {
    UpdateData(TRUE);
    m_ui->IDC_STOP->setEnabled(true);
    m_ui->IDC_START->setEnabled(false);
    m_ui->IDC_BROWSE->setEnabled(false);
    m_ui->IDC_DIRECTORY->setEnabled(false);
    SetStatus("Start dir check...");
    m_watcher.SetDirectory(m_strDirectory);
    m_watcher.m_pUserData = this;
    m_watcher.m_pfnCallback = OnDirChange;
    m_watcher.m_pfnNoticeCallback = OnDirNotice;
    m_watcher.Start();  // a refusal still leaves the started state showing
    // Start is now disabled; without this the focus would be nowhere and Enter would do nothing.
    m_ui->IDC_STOP->setFocus();
}

void CDirWatchDlg::OnStop() {
    m_watcher.Stop();
    m_ui->IDC_STOP->setEnabled(false);
    m_ui->IDC_START->setEnabled(true);
    m_ui->IDC_BROWSE->setEnabled(true);
    m_ui->IDC_DIRECTORY->setEnabled(true);
    SetStatus("Stop dir check...");
    m_ui->IDC_START->setFocus();
}

void CDirWatchDlg::OnCancel() {
    OnStop();
    QDialog::reject();
}

void CDirWatchDlg::reject() {
    OnCancel();
}

int CDirWatchDlg::OnDirChange(CFileDirInfo info, int kind, void* user) {
    auto* dialog = static_cast<CDirWatchDlg*>(user);
    CString text;
    if (!FormatChangeText(info, kind, &text)) {
        return 1;
    }
    // A name may hold a newline or an escape sequence; the status line is one line, always.
    text = EscapeControlText(text.View());
    // Queued: the worker goes on at once. The watcher is destroyed before the dialog's QObject
    // part, and a destroyed object's queued calls are dropped, so a late text is never shown.
    QMetaObject::invokeMethod(
        dialog, [dialog, text] { dialog->SetStatus(text); }, Qt::QueuedConnection);
    return 0;
}

void CDirWatchDlg::OnDirNotice(const CDirNotice& notice, void* user) {
    // Only that the tree is polled is worth the status line (the worker says it once); the
    // line is otherwise the changes' own.
    if (notice.kind != DIR_NOTICE_POLLING) {
        return;
    }
    auto* dialog = static_cast<CDirWatchDlg*>(user);
    const CString text = EscapeControlText(notice.text.View());
    QMetaObject::invokeMethod(
        dialog, [dialog, text] { dialog->SetStatus(text); }, Qt::QueuedConnection);
}

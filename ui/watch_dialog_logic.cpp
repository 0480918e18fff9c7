/*
 * Turns each dialog state into a row of enable flags, a focus target and an optional message,
 * which Show carries out on the view it is given. The other functions work out a text or a folder
 * from their arguments, and those that return BOOL leave the output alone when they return FALSE.
 * Nothing is kept between calls, so the caller decides which state comes next and holds the
 * folder's text.
 */
#include "ui/watch_dialog_logic.h"

#include "platform/current_directory.h"
#include "platform/dir_enumerator.h"

namespace {

// One state of the controls: which can be used, and which takes the focus.
struct CControlStates {
    bool directory;
    bool browse;
    bool start;
    bool stop;
    CDialogControl focus;
    const char* message;  // for the status line; null to leave it
};

bool IsEnabledIn(const CControlStates& states, CDialogControl control) {
    switch (control) {
        case CDialogControl::kDirectory:
            return states.directory;
        case CDialogControl::kBrowse:
            return states.browse;
        case CDialogControl::kStart:
            return states.start;
        case CDialogControl::kStop:
            return states.stop;
    }
    // Reached only by a value outside the enumeration, which then counts as disabled.
    return false;
}

// Enables first, moves the focus, disables last: the focus never rests on a disabled control.
void Show(CWatchDialogView& view, const CControlStates& states) {
    static constexpr CDialogControl kAll[] = {CDialogControl::kStop, CDialogControl::kStart,
                                              CDialogControl::kBrowse, CDialogControl::kDirectory};
    for (const CDialogControl control : kAll) {
        if (IsEnabledIn(states, control)) {
            view.EnableControl(control, true);
        }
    }
    // The target must be enabled in the same row, or the focus would land on a control that the
    // next loop disables. In ShowStarted, Stop is enabled while Start still is, the focus goes to
    // Stop, and only then are Start, Browse and the folder box disabled.
    view.FocusControl(states.focus);
    for (const CDialogControl control : kAll) {
        if (!IsEnabledIn(states, control)) {
            view.EnableControl(control, false);
        }
    }
    if (states.message != nullptr) {
        view.ShowStatusMessage(states.message);
    }
}

}  // namespace

void ShowOpened(CWatchDialogView& view, bool hasFolder) {
    // The flags stand in the order folder box, Browse, Start, Stop. Without a folder Start is off,
    // so it cannot be the focus target and the folder box is. The null message keeps whatever the
    // status line holds.
    Show(view, {true, true, hasFolder, false,
                hasFolder ? CDialogControl::kStart : CDialogControl::kDirectory, nullptr});
}

void ShowFolderEdited(CWatchDialogView& view, bool hasFolder) {
    // Only Start follows the text; the focus is where the typing is.
    view.EnableControl(CDialogControl::kStart, hasFolder);
}

void ShowStarted(CWatchDialogView& view) {
    Show(view, {false, false, false, true, CDialogControl::kStop, kStartedMessage});
}

void ShowStopped(CWatchDialogView& view) {
    Show(view, {true, true, true, false, CDialogControl::kStart, kStoppedMessage});
}

CString GetShownPath(const CFileDirInfo& info) {
    return EscapeControlText(info.GetFilePath().View());
}

BOOL FormatStatusChangeText(const CFileDirInfo& info, int kind, CString* text) {
    // The format is looked up before *text is touched, so an unknown kind leaves the caller's text
    // as it was.
    const char* format = GetChangeFormat(kind);
    if (format == nullptr) {
        return FALSE;
    }
    text->Format(format, GetShownPath(info).GetString());
    return TRUE;
}

BOOL GetNoticeStatusText(const CDirNotice& notice, CString* text) {
    if (notice.kind != DIR_NOTICE_POLLING) {
        return FALSE;
    }
    *text = EscapeControlText(notice.text.View());
    return TRUE;
}

CString GetBrowserStartFolder(const CString& boxFolder) {
    // The enumerator is a temporary that only tests whether the folder opens; it is destroyed
    // before the function returns, so no handle stays open while the browser runs.
    if (!boxFolder.IsEmpty() && CDirEnumerator(boxFolder).IsOpen()) {
        return boxFolder;
    }
    CString current;
    if (!GetCurrentDirectory(&current)) {
        return CString();
    }
    return current;
}

CString GetBrowserStatusText(const CString& path) {
    return EscapeControlText(path.View());
}

BOOL TakeBrowserChoice(const CString& chosen, CString* boxFolder) {
    if (chosen.IsEmpty()) {
        return FALSE;
    }
    *boxFolder = chosen;
    return TRUE;
}

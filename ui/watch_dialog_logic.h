// What the dialog decides, on every system: which of its controls can be used in each state and
// where the keyboard focus goes, the texts of its status line (a change, the notice that the
// tree is polled, the start and the stop), and where the folder browser opens and what its own
// status line shows. The Qt dialog (ui/dir_watch_dlg.cpp) and the Win32 one
// (ui/win32/dir_watch_dlg.cpp) are views that carry it out with their own controls; nothing here
// knows either toolkit.
#pragma once

#include "platform/cstring.h"
#include "platform/win_types.h"
#include "snapshot/file_dir_info.h"
#include "watcher/change_text.h"
#include "watcher/dir_watcher.h"

enum class CDialogControl { kDirectory, kBrowse, kStart, kStop };

// What the logic asks of a dialog's controls.
class CWatchDialogView {
public:
    virtual void EnableControl(CDialogControl control, bool enable) = 0;
    // Moves the keyboard focus to control, as the keyboard would (the default button with it).
    virtual void FocusControl(CDialogControl control) = 0;
    // Puts one of the dialog's own messages on the status line. It is the untranslated text,
    // marked for translation in the context "CDirWatchDlg".
    virtual void ShowStatusMessage(const char* message) = 0;

protected:
    ~CWatchDialogView() = default;
};

// The dialog's own messages on the status line, untranslated, in the context "CDirWatchDlg".
inline constexpr const char* kStartedMessage =
    KELVANE_TRANSLATE_NOOP("CDirWatchDlg", "Start dir check...");
inline constexpr const char* kStoppedMessage =
    KELVANE_TRANSLATE_NOOP("CDirWatchDlg", "Stop dir check...");

// The four states the dialog shows. Wherever the focus moves, it moves before the control that
// had it is disabled: a disabled control keeps the focus, and then no key does anything.
//
// As it opens: Start can be pressed when there is a folder, and has the focus; without one (the
// current folder was deleted, say) the folder box has it.
void ShowOpened(CWatchDialogView& view, bool hasFolder);
// The folder's text was edited: Start can be pressed while there is one. The focus stays.
void ShowFolderEdited(CWatchDialogView& view, bool hasFolder);
// Started: only Stop can be pressed, and has the focus; "Start dir check...".
void ShowStarted(CWatchDialogView& view);
// Stopped: everything but Stop, the focus on Start; "Stop dir check...".
void ShowStopped(CWatchDialogView& view);

// The path of a reported entry as a status line shows it: whole, and on one line whatever its
// bytes (watcher/change_text.h).
CString GetShownPath(const CFileDirInfo& info);
// The status line's text for a change, untranslated: "Created " and the shown path, say. FALSE,
// leaving *text alone, for a kind that is none of the three.
BOOL FormatStatusChangeText(const CFileDirInfo& info, int kind, CString* text);
// The status line's text for a notice of the worker. Only that the tree is polled is shown (the
// worker says it once); a folder that cannot be read is no change of the tree and leaves the
// line alone: FALSE.
BOOL GetNoticeStatusText(const CDirNotice& notice, CString* text);

// The folder the browser opens on: the folder box's when it is a folder that can be opened, the
// current folder otherwise; empty when there is neither.
CString GetBrowserStartFolder(const CString& boxFolder);
// The browser's status text for the highlighted folder's path, on one line.
CString GetBrowserStatusText(const CString& path);
// What a pick in the browser does to the folder box: chosen goes there, unless it is empty (the
// browser had nothing with a path in the file system), which leaves the box alone. Whether the
// box changed.
BOOL TakeBrowserChoice(const CString& chosen, CString* boxFolder);

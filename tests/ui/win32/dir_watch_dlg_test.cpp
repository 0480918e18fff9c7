// The Windows dialog in this process: the test's main thread runs it modally, as the program does,
// and a driver thread works its controls through messages, as a user's clicks would arrive.
#include "ui/win32/dir_watch_dlg.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/current_directory.h"
#include "platform/win32/system_calls.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "ui/win32/resource.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;
using std::chrono::milliseconds;

std::string TextOf(HWND dialog, int id) {
    char text[2048] = "";
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

bool IsEnabled(HWND dialog, int id) {
    return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE;
}

void Click(HWND dialog, int id) {
    ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void Type(HWND dialog, const std::string& text) {
    // WM_SETTEXT on an edit box sends EN_CHANGE, as typing does.
    ::SendMessageA(::GetDlgItem(dialog, IDC_DIRECTORY), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(text.c_str()));
}

// Runs the dialog on this thread and drive(dialog) on another; the driver ends by closing it.
// Returns DoModal's result (-1 when the dialog could not be made).
INT_PTR RunDialog(CDirWatchDlg& dialog, const std::function<void(HWND)>& drive) {
    std::thread driver([&] {
        if (!WaitUntil([&] { return dialog.GetSafeHwnd() != nullptr; })) {
            return;  // never opened: DoModal has failed
        }
        const HWND window = dialog.GetSafeHwnd();
        drive(window);
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    });
    const INT_PTR result = dialog.DoModal();
    driver.join();
    return result;
}

TEST(DirWatchDlgTest, OpensStartsShowsAChangeAndStops) {
    CTempDir dir;
    CString current;
    ASSERT_TRUE(GetCurrentDirectory(&current));
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        char caption[64] = "";
        ::GetWindowTextA(window, caption, sizeof caption);
        EXPECT_STREQ(caption, "Kelvane");
        // Opened on the current folder, ready to start.
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY), current.GetString());
        EXPECT_TRUE(IsEnabled(window, IDC_START));
        EXPECT_FALSE(IsEnabled(window, IDC_STOP));
        EXPECT_TRUE(IsEnabled(window, IDC_BROWSE));
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY_LABEL), "&Directory:");
        // The template's styles, as the controls have them (less the state the dialog sets).
        struct Style {
            int id;
            LONG style;
            LONG extended;
        };
        for (const Style& c :
             {Style{IDC_START, 0x50010001, 0}, Style{IDC_STOP, 0x50010000, 0},
              Style{IDC_DIRECTORY_LABEL, 0x50020200, 0x200},
              Style{IDC_DIRECTORY, 0x50810080, 0x200}, Style{IDC_BROWSE, 0x50010000, 0},
              // Shown as they are, a long path shortened before its last part; SS_NOTIFY for the
              // tooltip.
              Style{IDC_STATUS, 0x50020200 | SS_NOPREFIX | SS_PATHELLIPSIS | SS_NOTIFY, 0x200}}) {
            const HWND control = ::GetDlgItem(window, c.id);
            // The dialog manager draws an edit box's border as a sunken edge (WS_EX_CLIENTEDGE).
            const LONG mask = ~LONG(WS_DISABLED | WS_BORDER);
            EXPECT_EQ(::GetWindowLongA(control, GWL_STYLE) & mask, c.style & mask) << c.id;
            EXPECT_EQ(::GetWindowLongA(control, GWL_EXSTYLE) & 0x200, c.extended) << c.id;
        }

        // Start is enabled only while there is a folder to watch.
        Type(window, "");
        EXPECT_FALSE(IsEnabled(window, IDC_START));
        Type(window, dir.Path());
        EXPECT_TRUE(IsEnabled(window, IDC_START));

        Click(window, IDC_START);
        EXPECT_EQ(TextOf(window, IDC_STATUS), "Start dir check...");
        EXPECT_FALSE(IsEnabled(window, IDC_START));
        EXPECT_TRUE(IsEnabled(window, IDC_STOP));
        EXPECT_FALSE(IsEnabled(window, IDC_BROWSE));
        EXPECT_FALSE(IsEnabled(window, IDC_DIRECTORY));
        ASSERT_TRUE(WaitUntil([&] { return dialog.GetWatcher().GetWaitCount() > 0; }));

        const std::string created = "Created " + dir / "a.txt";
        kelvane::test::WriteFile(dir / "a.txt");
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == created; }))
            << TextOf(window, IDC_STATUS);

        Click(window, IDC_STOP);
        EXPECT_EQ(TextOf(window, IDC_STATUS), "Stop dir check...");
        EXPECT_TRUE(IsEnabled(window, IDC_START));
        EXPECT_FALSE(IsEnabled(window, IDC_STOP));
        EXPECT_TRUE(IsEnabled(window, IDC_DIRECTORY));
        // Stop returns once the worker reports nothing more; it ends once it has freed its state.
        EXPECT_TRUE(WaitUntil([&] { return dialog.GetWatcher().HasWorkerEnded() == TRUE; }));
    });
    EXPECT_NE(result, -1) << "the dialog could not be made (error " << GetLastError() << ")";
}

TEST(DirWatchDlgTest, ClosingWhileWatchingStopsTheWatcher) {
    CTempDir dir;
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Type(window, dir.Path());
        Click(window, IDC_START);
        ASSERT_TRUE(WaitUntil([&] { return dialog.GetWatcher().GetWaitCount() > 0; }));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(WaitUntil([&] { return dialog.GetWatcher().HasWorkerEnded() == TRUE; }));
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

HANDLE CannotNotify(const wchar_t*, BOOL, DWORD) {
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_HANDLE_VALUE;
}

// On a drive that cannot notify, the status line says that the tree is polled, and then shows
// the changes the looks find.
TEST(DirWatchDlgTest, StatusLineSaysWhenTheTreeIsPolled) {
    CTempDir dir;
    kelvane::win32::SystemCalls().findFirstChangeNotification = CannotNotify;
    struct CRestore {
        ~CRestore() { kelvane::win32::RestoreSystemCalls(); }
    } restore;
    CDirWatchDlg dialog(nullptr, dir.Path().c_str());
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Click(window, IDC_START);
        const std::string polled = dir.Path() +
                                   ": changes cannot be signalled (the drive does "
                                   "not report changes: ";
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS).rfind(polled, 0) == 0; }))
            << TextOf(window, IDC_STATUS);
        kelvane::test::WriteFile(dir / "a.txt");
        EXPECT_TRUE(WaitUntil([&] {
            return TextOf(window, IDC_STATUS) == "Created " + dir / "a.txt";
        })) << TextOf(window, IDC_STATUS);
        Click(window, IDC_STOP);
    });
    EXPECT_NE(result, -1);
}

// The control that has the keyboard focus in the dialog's thread.
HWND FocusOf(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
    return info.hwndFocus;
}

// A key as the keyboard sends it: to the focused control, through the dialog's message loop.
void PressKey(HWND dialog, UINT message, WPARAM key) {
    ::PostMessageA(FocusOf(dialog), message, key, 0);
}

// After Start and after Stop the keyboard can go on: the focus is on the button that can be
// pressed next, which Enter presses; each button and the label have a letter of their own.
TEST(DirWatchDlgTest, KeyboardFollowsStartAndStop) {
    CTempDir dir;
    CDirWatchDlg dialog(nullptr, dir.Path().c_str());
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        const HWND start = ::GetDlgItem(window, IDC_START);
        const HWND stop = ::GetDlgItem(window, IDC_STOP);
        ASSERT_TRUE(WaitUntil([&] { return FocusOf(window) == start; }))
            << "the dialog opens with the focus on Start";

        PressKey(window, WM_KEYDOWN, VK_RETURN);
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == "Start dir check..."; }));
        EXPECT_EQ(FocusOf(window), stop);
        PressKey(window, WM_KEYDOWN, VK_RETURN);
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == "Stop dir check..."; }));
        EXPECT_EQ(FocusOf(window), start);
        EXPECT_TRUE(WaitUntil([&] { return dialog.GetWatcher().HasWorkerEnded() == TRUE; }));

        // Alt+S, Alt+T, Alt+D.
        PressKey(window, WM_SYSCHAR, 's');
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == "Start dir check..."; }));
        EXPECT_EQ(FocusOf(window), stop);
        PressKey(window, WM_SYSCHAR, 't');
        EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == "Stop dir check..."; }));
        EXPECT_EQ(FocusOf(window), start);
        PressKey(window, WM_SYSCHAR, 'd');
        EXPECT_TRUE(
            WaitUntil([&] { return FocusOf(window) == ::GetDlgItem(window, IDC_DIRECTORY); }));

        // No two controls answer to one letter.
        std::set<char> letters;
        for (HWND control = ::GetWindow(window, GW_CHILD); control != nullptr;
             control = ::GetWindow(control, GW_HWNDNEXT)) {
            const int id = ::GetDlgCtrlID(control);
            if (id == IDC_DIRECTORY || id == IDC_STATUS) {
                continue;  // they show paths, whose '&' is no letter
            }
            char text[256] = "";
            ::GetWindowTextA(control, text, sizeof text);
            const char* amp = std::strchr(text, '&');
            if (amp != nullptr && amp[1] != '\0' && amp[1] != '&') {
                EXPECT_TRUE(letters.insert(char(std::tolower(amp[1]))).second) << text;
            }
        }
        EXPECT_EQ(letters, (std::set<char>{'d', 's', 't'}));
    });
    EXPECT_NE(result, -1);
}

BOOL CALLBACK FindTooltipWindow(HWND window, LPARAM out) {
    char name[64] = "";
    ::GetClassNameA(window, name, sizeof name);
    if (_stricmp(name, TOOLTIPS_CLASSA) != 0) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
}

// A status text too long for the line: the line shows part, the tooltip has all of it; a short one
// needs no tooltip.
TEST(DirWatchDlgTest, TooltipHoldsALongStatusWhole) {
    CTempDir dir;
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        HWND tip = nullptr;
        WaitUntil([&] {
            ::EnumThreadWindows(::GetWindowThreadProcessId(window, nullptr), FindTooltipWindow,
                                reinterpret_cast<LPARAM>(&tip));
            return tip != nullptr;
        });
        ASSERT_NE(tip, nullptr) << "the status line has no tooltip";
        // The UTF-16 call: the 8-bit one gives at most 80 bytes of a tip.
        auto tipText = [&] {
            wchar_t text[1024] = L"";
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = window;
            tool.uId = reinterpret_cast<UINT_PTR>(::GetDlgItem(window, IDC_STATUS));
            tool.lpszText = text;
            ::SendMessageW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
            return std::string(text, text + wcslen(text));  // the texts here are ASCII
        };
        auto report = [&](const std::string& name) {
            WIN32_FIND_DATAA found{};
            found.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
            std::strncpy(found.cFileName, name.c_str(), sizeof found.cFileName - 1);
            CDirWatchDlg::OnDirChange(CFileDirInfo(found, dir.Path().c_str()), 2, &dialog);
            const std::string shown = "Created " + dir / name;
            EXPECT_TRUE(WaitUntil([&] { return TextOf(window, IDC_STATUS) == shown; }))
                << TextOf(window, IDC_STATUS);
            return shown;
        };
        const std::string longText = report(std::string(200, 'n') + " & more.txt");
        EXPECT_EQ(tipText(), longText);
        report("Tom & Jerry.txt");
        EXPECT_EQ(tipText(), "");
    });
    EXPECT_NE(result, -1);
}

BOOL CALLBACK FindBrowserWindow(HWND window, LPARAM out) {
    if (::GetWindow(window, GW_OWNER) != nullptr &&
        ::FindWindowExA(window, nullptr, nullptr, " Directory Location...") != nullptr) {
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
    }
    return TRUE;
}

// Finds the folder browser that the dialog's thread opened: the window that shows its title.
HWND FindBrowser(HWND dialog) {
    HWND found = nullptr;
    WaitUntil([&] {
        ::EnumThreadWindows(::GetWindowThreadProcessId(dialog, nullptr), FindBrowserWindow,
                            reinterpret_cast<LPARAM>(&found));
        return found != nullptr;
    });
    return found;
}

TEST(DirWatchDlgTest, CancellingTheBrowserChangesNothing) {
    CTempDir dir;
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Type(window, dir.Path());
        // The browser runs modally on the dialog's thread; post, so that this thread stays free.
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_BROWSE)));
        const HWND browser = FindBrowser(window);
        ASSERT_NE(browser, nullptr) << "no folder browser opened";
        ::PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        EXPECT_TRUE(WaitUntil([&] { return ::IsWindow(browser) == FALSE; }));
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY), dir.Path());
        EXPECT_TRUE(IsEnabled(window, IDC_START));
    });
    EXPECT_NE(result, -1);
}

// Picking a folder in the browser puts it in the dialog's edit box, which enables Start again.
TEST(DirWatchDlgTest, PickingAFolderPutsItInTheEditBox) {
    CTempDir dir;
    kelvane::test::MakeDir(dir / "picked");
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Type(window, "");
        ASSERT_FALSE(IsEnabled(window, IDC_START));
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_BROWSE)));
        const HWND browser = FindBrowser(window);
        ASSERT_NE(browser, nullptr) << "no folder browser opened";
        const std::string picked = dir / "picked";
        ::SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(picked.c_str()));
        ::PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(browser, IDOK)));
        EXPECT_TRUE(WaitUntil([&] { return ::IsWindow(browser) == FALSE; }));
        const bool took = WaitUntil([&] { return TextOf(window, IDC_DIRECTORY) == picked; });
        if (!took && kelvane::test::IsWine() && !TextOf(window, IDC_DIRECTORY).empty()) {
            GTEST_SKIP() << "Wine's browser did not take the selection (BFFM_SETSELECTION "
                            "sometimes does nothing there); it returned "
                         << TextOf(window, IDC_DIRECTORY);
        }
        EXPECT_TRUE(took) << TextOf(window, IDC_DIRECTORY);
        EXPECT_TRUE(IsEnabled(window, IDC_START));
    });
    EXPECT_NE(result, -1);
}

BOOL CALLBACK FindTextInWindow(HWND window, LPARAM wanted) {
    auto* text = reinterpret_cast<std::pair<std::wstring, bool>*>(wanted);
    wchar_t shown[1024] = L"";
    ::GetWindowTextW(window, shown, 1024);
    if (text->first == shown) {
        text->second = true;
        return FALSE;
    }
    return TRUE;
}

// Whether some control of the browser shows text (its status line, the highlighted path).
bool BrowserShows(HWND browser, const std::wstring& text) {
    std::pair<std::wstring, bool> wanted{text, false};
    ::EnumChildWindows(browser, FindTextInWindow, reinterpret_cast<LPARAM>(&wanted));
    return wanted.second;
}

// The browser opens on the edit box's folder, not the process's, and names the highlighted
// folder's path on its status line.
TEST(DirWatchDlgTest, BrowserOpensOnTheEditBoxsFolderAndShowsItsPath) {
    CTempDir dir;
    kelvane::test::MakeDir(dir / "there");
    const std::string there = dir / "there";
    CDirWatchDlg dialog;
    bool selectionRefused = false;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Type(window, there);
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_BROWSE)));
        const HWND browser = FindBrowser(window);
        ASSERT_NE(browser, nullptr) << "no folder browser opened";
        std::wstring wide(there.begin(), there.end());  // the temporary folder's path is ASCII
        const bool shown = WaitUntil([&] { return BrowserShows(browser, wide); });
        if (!shown && kelvane::test::IsWine()) {
            // Now and then Wine's browser stays on the desktop: its shell namespace fails to read
            // a drive ("Read access denied for device") and drops the selection it was given.
            selectionRefused = true;
            ::PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(browser, IDCANCEL)));
            WaitUntil([&] { return ::IsWindow(browser) == FALSE; });
            return;
        }
        EXPECT_TRUE(shown) << "the browser's status line does not name " << there;
        ::PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(browser, IDOK)));
        EXPECT_TRUE(WaitUntil([&] { return ::IsWindow(browser) == FALSE; }));
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY), there);
    });
    EXPECT_NE(result, -1);
    if (selectionRefused) {
        GTEST_SKIP() << "Wine's folder browser dropped the folder it was to open on (its shell "
                        "namespace could not read a drive)";
    }
}

// A folder whose path is longer than the old 260-character limit is opened on and picked whole.
TEST(DirWatchDlgTest, BrowserTakesAFolderBeyond260Characters) {
    CTempDir dir;
    std::wstring deep = L"\\\\?\\" + std::wstring(dir.Path().begin(), dir.Path().end());
    std::string expected = dir.Path();
    while (expected.size() <= 300) {
        const std::string level = "\\" + std::string(40, 'd');
        deep += std::wstring(level.begin(), level.end());
        expected += level;
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << ::GetLastError();
    }
    CDirWatchDlg dialog;
    const INT_PTR result = RunDialog(dialog, [&](HWND window) {
        Type(window, expected);
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, IDC_BROWSE)));
        const HWND browser = FindBrowser(window);
        ASSERT_NE(browser, nullptr) << "no folder browser opened";
        const bool opened = WaitUntil(
            [&] { return BrowserShows(browser, std::wstring(expected.begin(), expected.end())); },
            milliseconds(3000));
        ::PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(browser, IDOK)));
        EXPECT_TRUE(WaitUntil([&] { return ::IsWindow(browser) == FALSE; }));
        if (!opened && kelvane::test::IsWine()) {
            GTEST_SKIP() << "Wine's folder browser does not open on a path of " << expected.size()
                         << " characters";
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY), expected);
    });
    EXPECT_NE(result, -1);
}

}  // namespace

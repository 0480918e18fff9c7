// The Windows dialog in this process: the test's main thread runs it modally, as the program does,
// and a driver thread works its controls through messages, as a user's clicks would arrive.
#include "ui/win32/dir_watch_dlg.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/current_directory.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "ui/win32/resource.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;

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
        EXPECT_EQ(TextOf(window, IDC_DIRECTORY_LABEL), "Directory:");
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
              Style{IDC_STATUS, 0x50020200, 0x200}}) {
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
        EXPECT_TRUE(dialog.GetWatcher().HasWorkerEnded());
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
    EXPECT_TRUE(dialog.GetWatcher().HasWorkerEnded());
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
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

}  // namespace

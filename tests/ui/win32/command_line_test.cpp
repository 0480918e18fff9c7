// kelvane.exe's command line: the words it takes, the folder made absolute by text, and the
// program itself opened on a folder.
#include "ui/win32/command_line.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/current_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "ui/win32/resource.h"

namespace {

using kelvane::test::CChildOptions;
using kelvane::test::CChildProcess;
using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;
using std::chrono::milliseconds;

TEST(CommandLineTest, Words) {
    struct Case {
        std::vector<CString> arguments;
        bool ok;
        const char* folder;  // or the start of the reason
        bool help;
    };
    const Case cases[] = {
        {{}, true, "", false},
        {{"C:\\w"}, true, "C:\\w", false},
        {{"--", "--help"}, true, "--help", false},
        {{"-"}, true, "-", false},  // a folder named "-"
        {{"/?"}, true, "", true},
        {{"--help", "C:\\w"}, true, "C:\\w", true},
        {{"--bogus"}, false, "kelvane: unknown option '--bogus'", false},
        {{""}, false, "kelvane: the folder is an empty text", false},
        {{"a", "b"}, false, "kelvane: only one folder can be given ('b')", false},
    };
    for (const Case& c : cases) {
        CCommandLine line;
        CString why;
        const std::string first = c.arguments.empty() ? "" : c.arguments[0].GetString();
        EXPECT_EQ(ParseCommandLine(c.arguments, &line, &why), c.ok) << first;
        EXPECT_STREQ(c.ok ? line.strFolder.GetString() : why.GetString(), c.folder) << first;
        EXPECT_EQ(line.bHelp, c.help) << first;
    }
}

TEST(CommandLineTest, FolderMadeAbsoluteByText) {
    CString current;
    ASSERT_TRUE(GetCurrentDirectory(&current));
    const std::string here = current.GetString();
    const std::string joined = here.back() == '\\' ? here : here + "\\";
    const std::string drive = here.substr(0, 2);  // "C:"
    struct Case {
        std::string given;
        std::string made;
    };
    const Case cases[] = {
        {"C:\\w", "C:\\w"},
        {"\\\\server\\share\\w", "\\\\server\\share\\w"},
        {"\\\\?\\C:\\w", "\\\\?\\C:\\w"},
        {"sub", joined + "sub"},
        {".", here},
        {".\\sub", joined + "sub"},
        {"./.\\sub", joined + "sub"},
        // Nothing is looked up or rewritten: ".." stays, and so do names Win32 would change.
        {"..\\x", joined + "..\\x"},
        {"trail.", joined + "trail."},
        {"nul", joined + "nul"},
        {"\\w", drive + "\\w"},
        {drive + "w", joined + "w"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeAbsoluteFolder(c.given.c_str()).GetString(), c.made) << c.given;
    }
}

// kelvane.exe beside this program, as the build lays them out.
std::string ProgramPath() {
    char self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, length);
    folder.erase(folder.rfind('\\'));
    return folder + "\\..\\ui\\win32\\kelvane.exe";
}

struct CFound {
    DWORD process;
    HWND window;
};

BOOL CALLBACK FindProcessWindow(HWND window, LPARAM raw) {
    auto* found = reinterpret_cast<CFound*>(raw);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    char caption[32] = "";
    ::GetWindowTextA(window, caption, sizeof caption);
    if (owner == found->process && std::string(caption) == "Kelvane") {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// The top-level window with the caption "Kelvane" of a process, once it is up.
HWND FindKelvaneWindow(DWORD process) {
    CFound found{process, nullptr};
    WaitUntil([&] {
        ::EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&found));
        return found.window != nullptr;
    });
    return found.window;
}

// The program opens on the folder of its command line, a relative one made absolute against its
// current folder; a usage error is a box and exit status 2.
TEST(CommandLineTest, KelvaneOpensOnTheFolderGiven) {
    CTempDir dir;
    kelvane::test::MakeDir(dir / "sub");
    struct Case {
        std::string argument;
        std::string shown;
    };
    for (const Case& c : {Case{dir / "sub", dir / "sub"}, Case{"sub", dir / "sub"}}) {
        CChildOptions options;
        options.cwd = dir.Path();
        CChildProcess program(ProgramPath(), {c.argument}, options);
        const HWND window = FindKelvaneWindow(program.ProcessId());
        ASSERT_NE(window, nullptr) << "kelvane.exe showed no dialog: " << program.Stderr();
        // The caption comes with the window, the folder once the dialog is set up.
        std::string shown;
        WaitUntil([&] {
            char text[1024] = "";
            ::GetDlgItemTextA(window, IDC_DIRECTORY, text, sizeof text);
            shown = text;
            return !shown.empty();
        });
        EXPECT_EQ(shown, c.shown) << c.argument;
        EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(window, IDC_START)));
        ::PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        EXPECT_EQ(program.WaitForExit(milliseconds(10000)), kExitClosed);
    }

    CChildProcess program(ProgramPath(), {"--bogus"});
    const HWND box = FindKelvaneWindow(program.ProcessId());
    ASSERT_NE(box, nullptr) << "no box for a usage error";
    EXPECT_EQ(::GetDlgItem(box, IDC_DIRECTORY), nullptr) << "the dialog opened on a usage error";
    ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    EXPECT_EQ(program.WaitForExit(milliseconds(10000)), kExitUsage);
}

}  // namespace

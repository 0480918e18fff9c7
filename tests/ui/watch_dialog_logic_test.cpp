// What both dialogs decide, without either of them: the states of the controls and the focus,
// the status line's texts, and the folder browser's choices.
#include "ui/watch_dialog_logic.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/current_directory.h"
#include "tests/support/records.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::NativePath;
using kelvane::test::Record;

// Controls as a dialog has them: one focus, which a control keeps when it is disabled (as a
// real one does), and a note of every moment the focus rested on a disabled control.
class CControls final : public CWatchDialogView {
public:
    void EnableControl(CDialogControl control, bool enable) override {
        m_enabled[Index(control)] = enable;
        Check("disabled " + Name(control));
    }
    void FocusControl(CDialogControl control) override {
        m_focus = control;
        Check("focused " + Name(control));
    }
    void ShowStatusMessage(const char* message) override { m_status = message; }

    bool IsEnabled(CDialogControl control) const { return m_enabled[Index(control)]; }
    CDialogControl Focus() const { return m_focus; }
    const std::string& Status() const { return m_status; }
    const std::vector<std::string>& Stranded() const { return m_stranded; }

    static std::string Name(CDialogControl control) {
        static const char* const kNames[] = {"directory", "browse", "start", "stop"};
        return kNames[Index(control)];
    }

private:
    static int Index(CDialogControl control) { return int(control); }
    void Check(const std::string& step) {
        if (!m_enabled[Index(m_focus)]) {
            m_stranded.push_back(step + " left the focus on disabled " + Name(m_focus));
        }
    }

    std::array<bool, 4> m_enabled{true, true, true, true};  // a template's controls start so
    CDialogControl m_focus = CDialogControl::kStart;
    std::string m_status;
    std::vector<std::string> m_stranded;
};

// Every state from every other, in the order a user reaches them: which controls can be used,
// which has the focus, what the status line says, and never a moment with the focus on a
// disabled control (the keyboard would be dead).
TEST(WatchDialogLogicTest, StatesAndTheFocus) {
    using C = CDialogControl;
    struct Step {
        const char* what;
        std::function<void(CWatchDialogView&)> act;
        std::array<bool, 4> enabled;  // directory, browse, start, stop
        C focus;
        const char* status;
    };
    const Step steps[] = {
        {"opened without a folder",
         [](auto& v) { ShowOpened(v, false); },
         {true, true, false, false},
         C::kDirectory,
         ""},
        {"a folder typed",
         [](auto& v) { ShowFolderEdited(v, true); },
         {true, true, true, false},
         C::kDirectory,
         ""},
        {"started",
         [](auto& v) { ShowStarted(v); },
         {false, false, false, true},
         C::kStop,
         "Start dir check..."},
        {"stopped",
         [](auto& v) { ShowStopped(v); },
         {true, true, true, false},
         C::kStart,
         "Stop dir check..."},
        {"started again",
         [](auto& v) { ShowStarted(v); },
         {false, false, false, true},
         C::kStop,
         "Start dir check..."},
        {"stopped again",
         [](auto& v) { ShowStopped(v); },
         {true, true, true, false},
         C::kStart,
         "Stop dir check..."},
        {"the folder box clicked",
         [](auto& v) { v.FocusControl(C::kDirectory); },
         {true, true, true, false},
         C::kDirectory,
         "Stop dir check..."},
        {"the folder erased",
         [](auto& v) { ShowFolderEdited(v, false); },
         {true, true, false, false},
         C::kDirectory,
         "Stop dir check..."},
    };
    CControls controls;
    controls.FocusControl(C::kStart);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(controls);
        for (const C control : {C::kDirectory, C::kBrowse, C::kStart, C::kStop}) {
            EXPECT_EQ(controls.IsEnabled(control), step.enabled[int(control)])
                << CControls::Name(control);
        }
        EXPECT_EQ(CControls::Name(controls.Focus()), CControls::Name(step.focus));
        EXPECT_EQ(controls.Status(), step.status);
    }
    EXPECT_EQ(controls.Stranded(), std::vector<std::string>{});

    CControls opened;
    ShowOpened(opened, true);
    EXPECT_EQ(CControls::Name(opened.Focus()), "start");
    EXPECT_TRUE(opened.IsEnabled(C::kStart));
    EXPECT_FALSE(opened.IsEnabled(C::kStop));
    EXPECT_TRUE(opened.Stranded().empty());
}

// A change's text names the entry by its whole path, written on one line; a notice reaches the
// status line only when it says the tree is polled.
TEST(WatchDialogLogicTest, StatusTexts) {
    const CFileDirInfo file = Record("/w/sub", "a.txt");
    const std::string path = NativePath("/w/sub/a.txt");
    struct Case {
        int kind;
        std::string text;
    };
    for (const Case& c :
         {Case{DIR_CHANGE_CREATED, "Created " + path}, Case{DIR_CHANGE_DELETED, "Deleted " + path},
          Case{DIR_CHANGE_CHANGED, "Changed " + path}}) {
        CString text;
        ASSERT_TRUE(FormatStatusChangeText(file, c.kind, &text));
        EXPECT_EQ(std::string(text.View()), c.text);
    }
    CString untouched("before");
    EXPECT_FALSE(FormatStatusChangeText(file, 4, &untouched));
    EXPECT_EQ(std::string(untouched.View()), "before");

    // A control character cannot break the line, nor pass for another report.
    CString forged;
    ASSERT_TRUE(
        FormatStatusChangeText(Record("/w", "a\nDeleted b\x1b"), DIR_CHANGE_CREATED, &forged));
    EXPECT_EQ(std::string(forged.View()), "Created " + NativePath("/w/a") + "\\nDeleted b\\x1b");

    CString notice;
    EXPECT_FALSE(GetNoticeStatusText(
        CDirNotice{DIR_NOTICE_UNREADABLE, "/w/sub", 13, "/w/sub: cannot be read"}, &notice));
    EXPECT_FALSE(GetNoticeStatusText(CDirNotice{DIR_NOTICE_READABLE, "/w/sub", 0, "x"}, &notice));
    EXPECT_TRUE(notice.IsEmpty());
    ASSERT_TRUE(GetNoticeStatusText(
        CDirNotice{DIR_NOTICE_POLLING, "/w", 28, "/w: changes cannot be signalled\n(x)"}, &notice));
    EXPECT_EQ(std::string(notice.View()), "/w: changes cannot be signalled\\n(x)");
}

// The browser opens on the folder box's folder when there is one to open, on the current folder
// otherwise; a pick without a path leaves the box alone.
TEST(WatchDialogLogicTest, BrowserChoices) {
    CTempDir dir;
    kelvane::test::MakeDir(dir / "sub");
    kelvane::test::WriteFile(dir / "file.txt");
    CString current;
    ASSERT_TRUE(GetCurrentDirectory(&current));
    struct Case {
        std::string box;
        std::string opensOn;
    };
    for (const Case& c :
         {Case{dir / "sub", dir / "sub"}, Case{dir / "missing", std::string(current.View())},
          Case{dir / "file.txt", std::string(current.View())},
          Case{"", std::string(current.View())}}) {
        EXPECT_EQ(std::string(GetBrowserStartFolder(c.box.c_str()).View()), c.opensOn) << c.box;
    }

    EXPECT_EQ(std::string(GetBrowserStatusText(NativePath("/w/a\tb").c_str()).View()),
              NativePath("/w/a") + "\\tb");

    CString box("before");
    EXPECT_FALSE(TakeBrowserChoice(CString(), &box));
    EXPECT_EQ(std::string(box.View()), "before");
    EXPECT_TRUE(TakeBrowserChoice((dir / "sub").c_str(), &box));
    EXPECT_EQ(std::string(box.View()), dir / "sub");
}

}  // namespace

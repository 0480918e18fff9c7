// kelvane-watch end to end, as a child process on real folders.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using kelvane::test::CChildOptions;
using kelvane::test::CChildProcess;
using kelvane::test::CChildStdout;
using kelvane::test::CTempDir;
using kelvane::test::WriteFile;
using std::chrono::milliseconds;

const std::string kProgram = KELVANE_WATCH_PATH;

CChildOptions InFolder(const std::string& cwd) {
    CChildOptions options;
    options.cwd = cwd;
    return options;
}

CChildOptions Stdout(CChildStdout out, const std::string& file = "") {
    CChildOptions options;
    options.out = out;
    options.stdoutFile = file;
    return options;
}

// Does act(i) for i = 0, 1, ... until the program prints a line that matches(line, i), and
// returns that line (empty if none came). The program cannot say when it is ready, and a change
// made while it is between two snapshots is never reported, so each try uses a fresh name.
// Reports end in terminator.
std::string Provoke(CChildProcess& watch, const std::function<void(int)>& act,
                    const std::function<bool(const std::string&, int)>& matches,
                    char terminator = '\n') {
    for (int i = 0; i < 30; ++i) {
        act(i);
        const auto until = std::chrono::steady_clock::now() + milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            const auto line = watch.ReadRecord(terminator, milliseconds(100));
            if (line && matches(*line, i)) {
                return *line;
            }
        }
    }
    return "";
}

std::string ProvokeCreate(CChildProcess& watch, const CTempDir& dir, const std::string& stem) {
    return Provoke(
        watch, [&](int i) { WriteFile(dir / (stem + std::to_string(i))); },
        [&](const std::string& line, int i) {
            return line == "Created " + dir / (stem + std::to_string(i));
        });
}

// Makes a fresh change until the program exits by itself (when the output it cannot see fails),
// and returns its exit status (-1 when it does not exit).
int ProvokeUntilExit(CChildProcess& watch, const CTempDir& dir) {
    for (int i = 0; i < 30 && !watch.HasExited(); ++i) {
        WriteFile(dir / ("probe" + std::to_string(i)));
        kelvane::test::WaitUntil([&] { return watch.HasExited(); }, milliseconds(1500));
    }
    return watch.WaitForExit(milliseconds(5000));
}

TEST(KelvaneWatchTest, Arguments) {
    CTempDir dir;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;  // expected at the start of stdout
        std::string err;  // expected somewhere in stderr
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: kelvane-watch [OPTION]... [FOLDER]", ""},
        {{"--version"}, 0, "kelvane-watch " KELVANE_VERSION, ""},
        {{"--bogus"}, 2, "", "unknown option '--bogus'"},
        {{dir.Path(), dir.Path()}, 2, "", "only one folder"},
        {{""}, 2, "", "the folder name is empty"},
        {{"--count", "1", "--", ""}, 2, "", "the folder name is empty"},
        {{"--count"}, 2, "", "--count needs a value"},
        {{"-x", dir.Path()}, 2, "", "unknown option '-x'"},
        {{"--count", "0", dir.Path()}, 2, "", "positive whole number"},
        {{"--count=x", dir.Path()}, 2, "", "positive whole number"},
        {{dir / "missing"},
         1,
         "",
         "FindFirstChangeNotification Error N2\nNo such file or directory"},
    };
    for (const Case& c : cases) {
        CChildProcess watch(kProgram, c.arguments);
        EXPECT_EQ(watch.WaitForExit(milliseconds(10000)), c.status) << c.arguments.back();
        std::string out;
        while (auto line = watch.ReadLine(milliseconds(0))) {
            out += *line + "\n";
        }
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.arguments[0];
        EXPECT_NE(watch.Stderr().find(c.err), std::string::npos) << watch.Stderr();
    }
}

TEST(KelvaneWatchTest, PrintsChangesAndStopsOnSignals) {
    for (int signal : {SIGINT, SIGTERM}) {
        CTempDir dir;
        CChildProcess watch(kProgram, {dir.Path()});
        EXPECT_NE(ProvokeCreate(watch, dir, "probe"), "") << watch.Stderr();
        // Each change is a line of its own, in the order they happen.
        const std::string changed = Provoke(
            watch, [&](int i) { WriteFile(dir / "probe0", std::string(std::size_t(i) + 1, 'x')); },
            [&](const std::string& line, int) { return line.rfind("Changed ", 0) == 0; });
        EXPECT_EQ(changed, "Changed " + dir / "probe0");
        watch.Signal(signal);
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0) << "signal " << signal;
        EXPECT_EQ(watch.Stderr(), "");
    }
}

TEST(KelvaneWatchTest, FailedOutputEndsTheWatchWithStatus1) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // the watched folder follows
        CChildOptions options;
        std::string err;
    };
    const Case cases[] = {
        {"full device, --count 1",
         {"--count", "1"},
         Stdout(CChildStdout::File, "/dev/full"),
         "cannot write to standard output: No space left on device"},
        {"full device", {}, Stdout(CChildStdout::File, "/dev/full"), "No space left"},
        {"closed stdout", {}, Stdout(CChildStdout::Closed), "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(dir.Path());
        CChildProcess watch(kProgram, arguments, c.options);
        EXPECT_EQ(ProvokeUntilExit(watch, dir), 1) << c.what;
        EXPECT_NE(watch.Stderr().find(c.err), std::string::npos)
            << c.what << ": " << watch.Stderr();
    }
    // Help and version go through buffered output, which fails only when flushed.
    for (const char* option : {"--help", "--version"}) {
        CChildProcess watch(kProgram, {option}, Stdout(CChildStdout::File, "/dev/full"));
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 1) << option;
        EXPECT_NE(watch.Stderr().find("No space left"), std::string::npos) << watch.Stderr();
    }
}

TEST(KelvaneWatchTest, BrokenPipeEndsTheWatchBySigpipe) {
    CTempDir dir;
    CChildProcess watch(kProgram, {dir.Path()});
    ASSERT_NE(ProvokeCreate(watch, dir, "a"), "");
    watch.CloseStdout();
    EXPECT_EQ(ProvokeUntilExit(watch, dir), -1);
    EXPECT_EQ(watch.TermSignal(), SIGPIPE);
}

// Whether a thread of process pid is inside write(2) on fd 1 (x86-64 and arm64 numbers), or
// nullopt when the system does not show what its threads are doing.
std::optional<bool> IsBlockedWritingStdout(pid_t pid) {
#if defined(__x86_64__)
    const std::string writeCall = "1 0x1 ";
#elif defined(__aarch64__)
    const std::string writeCall = "64 0x1 ";
#else
    return std::nullopt;
#endif
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return std::nullopt;
    }
    std::optional<bool> blocked;
    while (const dirent* entry = readdir(folder)) {
        std::ifstream syscall(tasks + "/" + entry->d_name + "/syscall");
        std::string line;
        if (entry->d_name[0] != '.' && std::getline(syscall, line)) {
            blocked = blocked.value_or(false) || line.rfind(writeCall, 0) == 0;
        }
    }
    closedir(folder);
    return blocked;
}

// A reader that takes nothing leaves the worker blocked in its write; a stop signal must still
// end the watch promptly and cleanly.
TEST(KelvaneWatchTest, StopsOnSignalsWhileStdoutIsBlocked) {
    for (int signal : {SIGTERM, SIGINT}) {
        CTempDir dir;
        std::string deep = dir.Path();
        for (int level = 0; level < 12; ++level) {  // reports of about 3,000 bytes
            deep += "/" + std::string(250, char('a' + level));
            kelvane::test::MakeDir(deep);
        }
        CChildProcess watch(kProgram, {dir.Path()}, Stdout(CChildStdout::Unread));
        std::optional<bool> blocked = false;
        for (int i = 0; i < 40 && blocked == false; ++i) {
            WriteFile(deep + "/" + std::to_string(i));
            kelvane::test::WaitUntil(
                [&] {
                    blocked = IsBlockedWritingStdout(watch.Pid());
                    return blocked != false;
                },
                milliseconds(1000));
        }
        if (!blocked.has_value()) {
            GTEST_SKIP() << "/proc/PID/task/TID/syscall cannot be read here";
        }
        ASSERT_TRUE(*blocked) << "the reports never filled the pipe: " << watch.Stderr();
        watch.Signal(signal);
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0) << "signal " << signal;
        EXPECT_EQ(watch.Stderr(), "");
    }
}

TEST(KelvaneWatchTest, CountEndsTheWatch) {
    CTempDir dir;
    CChildProcess watch(kProgram, {"--count", "2", dir.Path()});
    EXPECT_NE(ProvokeCreate(watch, dir, "a"), "");
    EXPECT_NE(ProvokeCreate(watch, dir, "b"), "");
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
    EXPECT_EQ(watch.ReadLine(milliseconds(0)), std::nullopt);  // nothing after the second
}

TEST(KelvaneWatchTest, CurrentFolderAndRawNames) {
    CTempDir dir;
    CChildProcess watch(kProgram, {}, InFolder(dir.Path()));
    const std::string raw = "caf\xe9\xff-";  // not UTF-8: printed as the bytes it is
    const std::string line = ProvokeCreate(watch, dir, raw);
    EXPECT_EQ(line.rfind("Created " + dir.Path() + "/" + raw, 0), 0u) << line;
}

// A name with a newline in it must not forge a report of its own, nor a control character reach
// the terminal; with -0 the reader gets the bytes as they are.
TEST(KelvaneWatchTest, ForgedNamesStayInTheirReport) {
    const std::string forged = "a\nDeleted /etc";  // the folder "etc" in "a\nDeleted "
    const std::string nasty = "\x1b[2J\r\\\xc2\x9b";
    struct Case {
        std::vector<std::string> options;
        char terminator;
        std::string shown;  // forged + "/" + nasty as printed
    };
    const Case cases[] = {
        {{}, '\n', "a\\nDeleted /etc/\\x1b[2J\\r\\\\\\xc2\\x9b"},
        {{"-0"}, '\0', forged + "/" + nasty},
        {{"--null"}, '\0', forged + "/" + nasty},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        kelvane::test::MakeDir(dir / "a\nDeleted ");
        kelvane::test::MakeDir(dir / forged);
        std::vector<std::string> arguments = c.options;
        arguments.push_back(dir.Path());
        CChildProcess watch(kProgram, arguments);
        const std::string report = Provoke(
            watch, [&](int i) { WriteFile(dir / (forged + "/" + nasty + std::to_string(i))); },
            [&](const std::string& line, int i) {
                return line == "Created " + dir.Path() + "/" + c.shown + std::to_string(i);
            },
            c.terminator);
        EXPECT_NE(report, "") << watch.Stderr();
        watch.Signal(SIGTERM);
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
        // Nothing else came, least of all a line of its own for the forged part.
        while (auto other = watch.ReadRecord(c.terminator, milliseconds(0))) {
            EXPECT_EQ(other->rfind("Deleted /etc", 0), std::string::npos) << *other;
        }
    }
}

TEST(KelvaneWatchTest, JsonReports) {
    for (const char terminator : {'\n', '\0'}) {
        CTempDir dir;
        kelvane::test::MakeDir(dir / "sub");
        std::vector<std::string> arguments = {"--json", dir.Path()};
        if (terminator == '\0') {
            arguments.insert(arguments.begin(), "-0");
        }
        CChildProcess watch(kProgram, arguments);
        nlohmann::json report;
        const std::string line = Provoke(
            watch, [&](int i) { WriteFile(dir / ("sub/f\xe9" + std::to_string(i)), "12345"); },
            [&](const std::string& text, int i) {
                report = nlohmann::json::parse(text);
                // the name is not UTF-8: its bytes travel as the characters of the same numbers
                return report.at("path") == dir / ("sub/f\u00e9" + std::to_string(i));
            },
            terminator);
        ASSERT_NE(line, "") << watch.Stderr();
        EXPECT_EQ(report.at("kind"), "created");
        EXPECT_EQ(report.at("type"), "file");
        EXPECT_EQ(report.at("size"), 5);
        EXPECT_EQ(report.at("path_bytes_escaped"), true);
        EXPECT_TRUE(report.at("mtime").get<std::string>().ends_with("Z")) << line;
    }
}

TEST(KelvaneWatchTest, WatchedFolderRemovedIsAnError) {
    CTempDir dir;
    const std::string root = dir / "root";
    kelvane::test::MakeDir(root);
    CChildProcess watch(kProgram, {root});
    // Wait until it watches, then take the folder away.
    EXPECT_NE(Provoke(
                  watch, [&](int i) { WriteFile(root + "/p" + std::to_string(i)); },
                  [](const std::string& line, int) { return line.rfind("Created ", 0) == 0; }),
              "");
    kelvane::test::RemoveTree(root);
    EXPECT_EQ(watch.WaitForExit(milliseconds(10000)), 1);
    EXPECT_NE(watch.Stderr().find("FindNextChangeNotification Error N2\n"), std::string::npos)
        << watch.Stderr();
}

}  // namespace

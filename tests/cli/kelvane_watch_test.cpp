// kelvane-watch end to end, as a child process on real folders.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/version.h"
#include "tests/support/child_process.h"
#include "tests/support/system_facts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "watcher/change_text.h"

namespace {

using kelvane::test::CChildOptions;
using kelvane::test::CChildProcess;
using kelvane::test::CChildStdout;
using kelvane::test::CTempDir;
using kelvane::test::WriteFile;
using std::chrono::milliseconds;

#ifdef _WIN32
// The program beside this one's folder, as the build lays them out, by this system's own path.
std::string ProgramPath() {
    char self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    std::string folder(self, length);
    folder.erase(folder.rfind('\\'));
    return folder + "\\..\\cli\\kelvane-watch.exe";
}
const std::string kProgram = ProgramPath();
#else
const std::string kProgram = KELVANE_WATCH_PATH;
#endif

// A path as a report shows it: the console escapes the backslash only where it is no separator.
std::string Shown(const std::string& path) {
    std::string shown;
    for (char c : path) {
        shown += c == '\\' && kEscapeBackslash ? std::string("\\\\") : std::string(1, c);
    }
    return shown;
}

[[maybe_unused]] CChildOptions InFolder(const std::string& cwd) {
    CChildOptions options;
    options.cwd = cwd;
    return options;
}

[[maybe_unused]] CChildOptions Stdout(CChildStdout out, const std::string& file = "") {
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
            return line == "Created " + Shown(dir / (stem + std::to_string(i)));
        });
}

// Makes a fresh change until the program exits by itself (when the output it cannot see fails),
// and returns its exit status (-1 when it does not exit).
[[maybe_unused]] int ProvokeUntilExit(CChildProcess& watch, const CTempDir& dir) {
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
        {{"--poll", "0", dir.Path()},
         2,
         "",
         "--poll needs a number of seconds from 0.001 to 86400, with at most 3 decimals, not '0'"},
        {{"--poll", "2s", dir.Path()}, 2, "", "not '2s'"},
        {{"--poll", "1e-12", dir.Path()}, 2, "", "not '1e-12'"},
        {{"--poll", "0x10", dir.Path()}, 2, "", "not '0x10'"},
        {{"--count", " 3", dir.Path()}, 2, "", "positive whole number, not ' 3'"},
        {{"--poll"}, 2, "", "--poll needs a value"},
        {{"--count", "0", dir.Path()}, 2, "", "positive whole number"},
        {{"--count=x", dir.Path()}, 2, "", "positive whole number"},
        // The dialog's error box, after the program and the folder.
        {{dir / "missing"},
         1,
         "",
         "kelvane-watch: " + Shown(dir / "missing") + ": FindFirstChangeNotification Error N2\n" +
             std::string(kelvane::test::kSystem.missingFolderText)},
        {{"kelvane-missing"}, 1, "", "kelvane-watch: kelvane-missing: FindFirstChangeNotification"},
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

// Sets an environment variable for the children started while it lives.
class CScopedSetting {
public:
    CScopedSetting(const char* name, const char* value) : m_name(name) {
        if (const char* previous = std::getenv(name)) {
            m_previous = previous;
        }
        Set(value);
    }
    ~CScopedSetting() { Set(m_previous ? m_previous->c_str() : nullptr); }
    CScopedSetting(const CScopedSetting&) = delete;
    CScopedSetting& operator=(const CScopedSetting&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        ::SetEnvironmentVariableA(m_name.c_str(), value);
#else
        if (value != nullptr) {
            setenv(m_name.c_str(), value, 1);
        } else {
            unsetenv(m_name.c_str());
        }
#endif
    }
    std::string m_name;
    std::optional<std::string> m_previous;
};

// A scan thread count that cannot be used is a usage error of both programs, said on stderr,
// rather than quietly replaced by another.
TEST(KelvaneWatchTest, AnUnusableScanThreadCountIsAUsageError) {
    CTempDir dir;
    struct Program {
        std::string name;
        std::string path;
    };
    std::vector<Program> programs = {{"kelvane-watch", kProgram}};
#ifdef KELVANE_PATH
    programs.push_back({"kelvane", KELVANE_PATH});
#endif
    for (const char* value : {"abc", "0", "-1", "257", " 4", "0x4"}) {
        const CScopedSetting setting("KELVANE_SCAN_THREADS", value);
        for (const Program& program : programs) {
            CChildProcess run(program.path, {dir.Path()});
            EXPECT_EQ(run.WaitForExit(milliseconds(10000)), 2) << program.name << " " << value;
            EXPECT_NE(run.Stderr().find(program.name +
                                        ": KELVANE_SCAN_THREADS must be a whole number of threads "
                                        "from 1 to 256, not '" +
                                        value + "'\n"),
                      std::string::npos)
                << run.Stderr();
        }
    }
    // A usable one is taken.
    const CScopedSetting setting("KELVANE_SCAN_THREADS", "2");
    CChildProcess watch(kProgram, {"--count", "1", dir.Path()});
    EXPECT_NE(ProvokeCreate(watch, dir, "a"), "") << watch.Stderr();
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
}

// Signals, POSIX devices and pipes that nobody reads.
#ifndef _WIN32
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
        // Only the ready line (its count is tested below).
        const std::string err = watch.Stderr();
        EXPECT_EQ(err.rfind("Watching " + dir.Path() + " (", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// A shell starts a background job with SIGINT ignored: the job must not die of a SIGINT then,
// while SIGTERM still stops it.
TEST(KelvaneWatchTest, AnIgnoredSigintStaysIgnored) {
    CTempDir dir;
    CChildProcess watch("/bin/sh",
                        {"-c", "trap '' INT; exec \"$0\" \"$@\"", kProgram, "--quiet", dir.Path()});
    ASSERT_NE(ProvokeCreate(watch, dir, "a"), "") << watch.Stderr();
    watch.Signal(SIGINT);
    EXPECT_NE(ProvokeCreate(watch, dir, "b"), "") << "ended by SIGINT: " << watch.Stderr();
    watch.Signal(SIGTERM);
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
    EXPECT_EQ(watch.Stderr(), "");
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
        CChildProcess watch(kProgram, {"--quiet", dir.Path()}, Stdout(CChildStdout::Unread));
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

#endif  // _WIN32

TEST(KelvaneWatchTest, CountEndsTheWatch) {
    CTempDir dir;
    CChildProcess watch(kProgram, {"--count", "2", dir.Path()});
    EXPECT_NE(ProvokeCreate(watch, dir, "a"), "");
    EXPECT_NE(ProvokeCreate(watch, dir, "b"), "");
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
    EXPECT_EQ(watch.ReadLine(milliseconds(0)), std::nullopt);  // nothing after the second
}

#ifdef _WIN32
TEST(KelvaneWatchTest, StopsOnCtrlBreak) {
    CTempDir dir;
    // Console events travel through a console: the child shares this process's, made if need be.
    ::AllocConsole();
    CChildProcess watch(kProgram, {"--quiet", dir.Path()});
    ASSERT_NE(ProvokeCreate(watch, dir, "probe"), "") << watch.Stderr();
    // The child has a process group of its own: the event reaches it alone.
    if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, watch.ProcessId())) {
        GTEST_SKIP() << "the Ctrl+Break cannot be sent here (GenerateConsoleCtrlEvent error "
                     << ::GetLastError() << "; Wine refuses it for a child's process group)";
    }
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
    EXPECT_EQ(watch.Stderr(), "");
}

// A reader that goes away ends the program without a word, as SIGPIPE does on Linux.
TEST(KelvaneWatchTest, ReaderGoneEndsTheWatchQuietly) {
    // One report at a time, and a pass's reports together.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--quiet"}, {"--quiet", "--every"}}) {
        CTempDir dir;
        std::vector<std::string> arguments = options;
        arguments.push_back(dir.Path());
        CChildOptions unread;
        unread.out = CChildStdout::Unread;
        CChildProcess watch(kProgram, arguments, unread);
        watch.CloseStdout();
        EXPECT_EQ(ProvokeUntilExit(watch, dir), int(kExitBrokenPipe)) << options.size();
        EXPECT_EQ(watch.Stderr(), "") << options.size();
    }
}

// The console the program runs in gets its output code page back when the program ends, by
// itself or because its reader went away.
TEST(KelvaneWatchTest, ConsoleCodePageIsGivenBack) {
    ::AllocConsole();  // shared with the children
    constexpr UINT kOld = 850;
    if (!::SetConsoleOutputCP(kOld) || ::GetConsoleOutputCP() != kOld) {
        GTEST_SKIP() << "this console's code page cannot be set (error " << ::GetLastError() << ")";
    }
    {
        CTempDir dir;
        CChildProcess watch(kProgram, {"--count", "1", dir.Path()});
        EXPECT_TRUE(kelvane::test::WaitUntil([] { return ::GetConsoleOutputCP() == CP_UTF8; }))
            << "the program does not write UTF-8 to the console";
        EXPECT_NE(ProvokeCreate(watch, dir, "a"), "") << watch.Stderr();
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
        EXPECT_EQ(::GetConsoleOutputCP(), kOld);
    }
    {
        CTempDir dir;
        CChildOptions options;
        options.out = CChildStdout::Unread;
        CChildProcess watch(kProgram, {dir.Path()}, options);
        watch.CloseStdout();
        EXPECT_EQ(ProvokeUntilExit(watch, dir), int(kExitBrokenPipe));
        EXPECT_EQ(::GetConsoleOutputCP(), kOld);
    }
}
#endif

TEST(KelvaneWatchTest, ReportsAFileTwoLevelsDown) {
    CTempDir dir;
    CChildProcess watch(kProgram, {dir.Path()});
    // First the two folders, reported by the upper one; then a file in the lower one.
    std::string folder;
    ASSERT_NE(Provoke(
                  watch,
                  [&](int i) {
                      kelvane::test::MakeDir(dir / ("a" + std::to_string(i)));
                      kelvane::test::MakeDir(dir / ("a" + std::to_string(i) + "/b"));
                  },
                  [&](const std::string& line, int i) {
                      folder = "a" + std::to_string(i) + "/b";
                      return line == "Created " + Shown(dir / ("a" + std::to_string(i)));
                  }),
              "")
        << watch.Stderr();
    EXPECT_NE(ProvokeCreate(watch, dir, folder + "/f"), "") << watch.Stderr();
}

#ifndef _WIN32
// With --every the count is of lines, and it may end the watch in the middle of a pass.
TEST(KelvaneWatchTest, CountEndsAnEveryPassPartWay) {
    CTempDir dir;
    const std::string root = dir / "w";
    kelvane::test::MakeDir(root);
    kelvane::test::MakeDir(dir / "tree");
    for (const char* name : {"a", "b", "c", "d"}) {
        WriteFile(dir / "tree/" + name);
    }
    CChildProcess watch(kProgram, {"--every", "--count", "2", root});
    // The tree moves in and out whole until a pass sees it: five changes at once.
    const std::string first = Provoke(
        watch,
        [&](int i) {
            const bool in = i % 2 == 0;
            std::rename((in ? dir / "tree" : root + "/tree").c_str(),
                        (in ? root + "/tree" : dir / "tree").c_str());
        },
        [](const std::string&, int) { return true; });
    ASSERT_NE(first, "") << watch.Stderr();
    EXPECT_NE(watch.ReadLine(milliseconds(5000)), std::nullopt);
    EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
    EXPECT_EQ(watch.ReadLine(milliseconds(0)), std::nullopt);  // two lines of the five, no more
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
        CTempDir outside;
        kelvane::test::MakeDir(dir / "sub");
        std::vector<std::string> arguments = {"--json", dir.Path()};
        if (terminator == '\0') {
            arguments.insert(arguments.begin(), "-0");
        }
        CChildProcess watch(kProgram, arguments);
        nlohmann::json report;
        const std::string line = Provoke(
            watch,
            [&](int i) {
                // Written beside the tree and moved in whole, so no look sees it empty.
                const std::string name = "f\xe9" + std::to_string(i);
                WriteFile(outside / name, "12345");
                std::rename((outside / name).c_str(), (dir / ("sub/" + name)).c_str());
            },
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

        // A link is an entry of its own type, whatever it points at.
        const std::string link = Provoke(
            watch,
            [&](int i) { ASSERT_EQ(symlink("sub", (dir / ("l" + std::to_string(i))).c_str()), 0); },
            [&](const std::string& text, int i) {
                report = nlohmann::json::parse(text);
                return report.at("path") == dir / ("l" + std::to_string(i));
            },
            terminator);
        ASSERT_NE(link, "") << watch.Stderr();
        EXPECT_EQ(report.at("kind"), "created");
        EXPECT_EQ(report.at("type"), "link") << link;
    }
}

// A tree moved out of the watched folder and back in (each at once, so one pass sees it whole):
// --every reports the folder and everything in it, --fold the folder alone with a count.
TEST(KelvaneWatchTest, EveryAndFoldReportTreesMovedAtOnce) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> deleted;  // after the watched folder's path, in any order
        std::vector<std::string> created;
    };
    const Case cases[] = {
        {{"--every"},
         {"Deleted @/repo", "Deleted @/repo/a.txt", "Deleted @/repo/ui", "Deleted @/repo/ui/b.cpp"},
         {"Created @/repo", "Created @/repo/a.txt", "Created @/repo/ui",
          "Created @/repo/ui/b.cpp"}},
        {{"--fold"}, {"Deleted @/repo (3 entries)"}, {"Created @/repo (3 entries)"}},
        {{"--fold", "--json"},
         {R"({"kind":"deleted","path":"@/repo","type":"folder","entries":3})"},
         {R"({"kind":"created","path":"@/repo","type":"folder","entries":3})"}},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        const std::string root = dir / "w";
        kelvane::test::MakeDir(root);
        kelvane::test::MakeDir(root + "/repo");
        kelvane::test::MakeDir(root + "/repo/ui");
        WriteFile(root + "/repo/a.txt", "a");
        WriteFile(root + "/repo/ui/b.cpp", "b");
        std::vector<std::string> arguments = c.options;
        arguments.push_back(root);
        CChildProcess watch(kProgram, arguments);
        const bool json = c.options.back() == "--json";
        // The JSON objects are compared on the fields the case names.
        const auto shown = [&](std::string line) {
            if (json) {
                nlohmann::json report = nlohmann::json::parse(line);
                line = nlohmann::json{{"kind", report.at("kind")},
                                      {"path", report.at("path")},
                                      {"type", report.at("type")},
                                      {"entries", report.value("entries", -1)}}
                           .dump();
            }
            const std::size_t at = line.find(root);
            return at == std::string::npos ? line : line.replace(at, root.size(), "@");
        };
        ASSERT_NE(Provoke(
                      watch, [&](int i) { WriteFile(root + "/probe" + std::to_string(i)); },
                      [&](const std::string& line, int) {
                          return shown(line).find("@/probe") != std::string::npos;
                      }),
                  "")
            << watch.Stderr();
        for (const bool out : {true, false}) {
            const std::vector<std::string>& expected = out ? c.deleted : c.created;
            if (out) {
                ASSERT_EQ(std::rename((root + "/repo").c_str(), (dir / "repo").c_str()), 0);
            } else {
                ASSERT_EQ(std::rename((dir / "repo").c_str(), (root + "/repo").c_str()), 0);
            }
            std::vector<std::string> got;
            while (got.size() < expected.size()) {
                const auto line = watch.ReadLine(milliseconds(10000));
                if (!line) {
                    break;
                }
                if (shown(*line).find("@/probe") == std::string::npos) {
                    got.push_back(shown(*line));
                }
            }
            // The folder comes first, its contents after it.
            ASSERT_FALSE(got.empty()) << watch.Stderr();
            std::vector<std::string> sorted;
            for (const std::string& line : expected) {
                sorted.push_back(json ? nlohmann::json::parse(line).dump() : line);
            }
            EXPECT_EQ(got.front(), sorted.front());
            std::sort(got.begin(), got.end());
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(got, sorted);
        }
        watch.Signal(SIGTERM);
        EXPECT_EQ(watch.WaitForExit(milliseconds(5000)), 0);
        while (auto line = watch.ReadLine(milliseconds(0))) {  // nothing reported twice
            EXPECT_NE(shown(*line).find("@/probe"), std::string::npos) << *line;
        }
    }
}

// A write through a shared mapping changes a file's time but signals nothing: only --poll sees it.
TEST(KelvaneWatchTest, PollSeesWhatTheSystemDoesNotSignal) {
    for (const bool poll : {true, false}) {
        CTempDir dir;
        const std::string file = dir / "mapped";
        WriteFile(file, std::string(4096, '-'));
        std::vector<std::string> arguments = {dir.Path()};
        if (poll) {
            arguments.insert(arguments.begin(), {"--poll", "0.3"});
        }
        CChildProcess watch(kProgram, arguments);
        ASSERT_NE(ProvokeCreate(watch, dir, "probe"), "") << watch.Stderr();
        while (watch.ReadLine(milliseconds(600))) {
            // late reports of earlier probes
        }
        const int fd = open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat before {};
        fstat(fd, &before);
        void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        kelvane::test::WaitUntil([&] {  // a time the snapshot can tell from the one before
            static_cast<char*>(mapped)[0] = char('a' + std::rand() % 26);
            msync(mapped, 4096, MS_SYNC);
            struct stat after {};
            fstat(fd, &after);
            return after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                   after.st_mtim.tv_sec != before.st_mtim.tv_sec;
        });
        struct stat after {};
        fstat(fd, &after);
        // Closed only once the answer is in: closing a file opened for writing signals.
        const auto line = after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                                  after.st_mtim.tv_sec == before.st_mtim.tv_sec
                              ? std::nullopt
                              : watch.ReadLine(milliseconds(poll ? 10000 : 2000));
        munmap(mapped, 4096);
        close(fd);
        if (after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
            after.st_mtim.tv_sec == before.st_mtim.tv_sec) {
            GTEST_SKIP() << "this file system does not update the time of a mapped file";
        }
        if (poll) {
            EXPECT_EQ(line, "Changed " + file) << watch.Stderr();
        } else {
            EXPECT_EQ(line, std::nullopt) << "the system signalled a write through a mapping";
        }
    }
}

// The ready line says what the first look found, and comes once the watch is armed: a single
// change made right after it, never repeated, is reported. On stdout (--ready-fd 1) it is seen
// to come before any report even while files keep coming from the start.
TEST(KelvaneWatchTest, TheReadyLineComesOnceArmedAndBeforeAnyReport) {
    for (const bool every : {false, true}) {
        CTempDir dir;
        WriteFile(dir / "a.txt");
        kelvane::test::MakeDir(dir / "sub");
        WriteFile(dir / "sub/b.txt");
        WriteFile(dir / ".hidden");  // not an entry of the snapshot
        std::vector<std::string> arguments = {dir.Path()};
        if (every) {
            arguments.insert(arguments.begin(), "--every");
        }
        CChildProcess watch(kProgram, arguments);
        const std::string ready = "Watching " + dir.Path() + " (3 entries)\n";
        ASSERT_TRUE(kelvane::test::WaitUntil([&] { return watch.Stderr() == ready; }))
            << watch.Stderr();
        WriteFile(dir / "sub/once.txt");
        std::optional<std::string> line;
        kelvane::test::WaitUntil([&] {
            line = watch.ReadLine(milliseconds(100));
            return line.has_value();
        });
        EXPECT_EQ(line.value_or("nothing"), "Created " + dir / "sub/once.txt");
        EXPECT_EQ(watch.Stderr(), ready);  // once
    }

    CTempDir dir;
    CChildProcess watch(kProgram, {"--every", "--ready-fd", "1", dir.Path()});
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < 3; ++i) {
        WriteFile(dir / ("f" + std::to_string(i)));
        while (auto line = watch.ReadLine(milliseconds(10))) {
            lines.push_back(*line);
        }
    }
    ASSERT_GE(lines.size(), 2u) << watch.Stderr();
    // (the files made before the first look are its entries)
    EXPECT_EQ(lines[0].rfind("Watching " + dir.Path() + " (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Created " + dir / "f", 0), 0u) << lines[1];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Watching"); }),
              1);
    EXPECT_EQ(watch.Stderr(), "");
}

// A supervisor's descriptor gets the line and is closed; --quiet keeps stderr free of it.
TEST(KelvaneWatchTest, ReadyFdAndQuiet) {
    CTempDir dir;
    CTempDir elsewhere;
    const std::string readyFile = elsewhere / "ready";
    CChildProcess watch("/bin/sh", {"-c", "exec \"$0\" --ready-fd 3 \"$1\" 3>\"$2\"", kProgram,
                                    dir.Path(), readyFile});
    EXPECT_TRUE(kelvane::test::WaitUntil([&] {
        std::ifstream file(readyFile);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return text == "Watching " + dir.Path() + " (0 entries)\n";
    }));
    EXPECT_NE(ProvokeCreate(watch, dir, "a"), "");
    // The descriptor was closed after the line: the program holds it no more. The number itself
    // may be taken again meanwhile, by a folder a look has open.
    std::error_code unopened;
    const auto held =
        std::filesystem::read_symlink("/proc/" + std::to_string(watch.Pid()) + "/fd/3", unopened);
    EXPECT_TRUE(unopened || held != std::filesystem::path(readyFile)) << held;
    EXPECT_EQ(watch.Stderr(), "");

    CChildProcess quiet(kProgram, {"--quiet", dir.Path()});
    EXPECT_NE(ProvokeCreate(quiet, dir, "b"), "");
    EXPECT_EQ(quiet.Stderr(), "");
}

// What --kinds, --format, --exclude, --include and --all let through, end to end: each try makes
// what must be reported and what must not, at once.
TEST(KelvaneWatchTest, KindsFormatsAndFilters) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> made;   // below the folder; "-NAME" removes NAME, which exists
        std::string expected;            // the report looked for, with the folder's path for %p
        std::vector<std::string> never;  // what no report may hold
    };
    const Case cases[] = {
        {{"--every", "--kinds", "deleted", "--format", "%K %t %p"},
         {"new%", "-old%"},
         "deleted file /old%",
         {"created"}},
        {{"--every", "--exclude", "skip", "--exclude", "*.o"},
         {"skip/a%", "sub/b%.o", "sub/c%"},
         "Created /sub/c%",
         {"skip", ".o"}},
        {{"--every", "--exclude", "*.log", "--include", "keep*.log"},
         {"drop%.log", "keep%.log"},
         "Created /keep%.log",
         {"drop"}},
        {{"--every", "--include", "*.c"}, {"sub/d%.h", "sub/e%.c"}, "Created /sub/e%.c", {".h"}},
        {{"--every", "--all"}, {".hidden%"}, "Created /.hidden%", {}},
        {{"--json", "--every"}, {"j%"}, "\"path\":\"/j%\"", {}},
    };
    for (const Case& c : cases) {
        CTempDir dir;
        kelvane::test::MakeDir(dir / "skip");
        kelvane::test::MakeDir(dir / "sub");
        for (int i = 0; i < 30; ++i) {
            WriteFile(dir / ("old" + std::to_string(i)));
        }
        std::vector<std::string> arguments = c.options;
        arguments.push_back(dir.Path());
        CChildProcess watch(kProgram, arguments);
        auto expand = [](std::string text, int i) {
            const std::size_t at = text.find('%');
            return at == std::string::npos ? text : text.replace(at, 1, std::to_string(i));
        };
        std::string forbidden;
        const std::string line = Provoke(
            watch,
            [&](int i) {
                for (const std::string& made : c.made) {
                    if (made[0] == '-') {
                        kelvane::test::RemoveFile(dir / expand(made.substr(1), i));
                    } else {
                        WriteFile(dir / expand(made, i));
                    }
                }
            },
            [&](const std::string& report, int i) {
                for (const std::string& never : c.never) {
                    if (report.find(never) != std::string::npos) {
                        forbidden += report + "\n";
                    }
                }
                std::string expected = expand(c.expected, i);
                const std::size_t slash = expected.find('/');
                expected.insert(slash, dir.Path());
                return report.find(expected) != std::string::npos;
            });
        EXPECT_NE(line, "") << c.options[1] << ": " << watch.Stderr();
        // Whatever else the last try brought is in by now.
        while (auto more = watch.ReadLine(milliseconds(600))) {
            for (const std::string& never : c.never) {
                if (more->find(never) != std::string::npos) {
                    forbidden += *more + "\n";
                }
            }
        }
        EXPECT_EQ(forbidden, "") << c.options[1];
    }
}

TEST(KelvaneWatchTest, WatchedFolderRemovedIsAnError) {
    CTempDir dir;
    const std::string root = dir / "root";
    kelvane::test::MakeDir(root);
    CChildProcess watch(kProgram, {"--quiet", root});
    // Wait until it watches, then take the folder away.
    EXPECT_NE(Provoke(
                  watch, [&](int i) { WriteFile(root + "/p" + std::to_string(i)); },
                  [](const std::string& line, int) { return line.rfind("Created ", 0) == 0; }),
              "");
    kelvane::test::RemoveTree(root);
    EXPECT_EQ(watch.WaitForExit(milliseconds(10000)), 1);
    EXPECT_EQ(watch.Stderr().rfind(
                  "kelvane-watch: " + root + ": FindNextChangeNotification Error N2\n", 0),
              0u)
        << watch.Stderr();
}

#endif  // _WIN32

}  // namespace

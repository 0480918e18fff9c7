// The --exec runner on its own, with the real shell: reports handed over during a run are
// gathered into one next run, never two runs at once, and a shell that cannot be started is said
// without ending anything.
#include "cli/command_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::WaitUntil;

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What a runner says, kept for the test.
struct CSaid {
    std::mutex lock;
    std::vector<std::string> lines;

    std::function<void(const std::string&)> Hook() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> hold(lock);
            lines.push_back(text);
        };
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return lines.size();
    }
};

// The first run holds on until the test lets it go; what is handed over meanwhile comes to the
// second run, all of it and in order. A run that finds another one going says so.
TEST(CommandRunnerTest, GathersWhatComesDuringARunIntoOneNextRun) {
    CTempDir dir;
    const std::string out = dir / "out";
    const std::string release = dir / "release";
    CCommandSpec spec;
    spec.command = "mkdir '" + (dir / "running") + "' || printf 'two at once ' >> '" + out +
                   "'; cat >> '" + out + "'; printf '|' >> '" + out + "'; while [ ! -e '" +
                   release + "' ]; do sleep 0.01; done; rmdir '" + (dir / "running") + "'";
    CSaid said;
    spec.say = said.Hook();
    CString why;
    auto runner = StartCommandRunner(spec, &why);
    ASSERT_TRUE(runner) << why.GetString();
    runner->Submit("a");
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(out) == "a|"; })) << ReadAll(out);
    runner->Submit("b");
    runner->Submit("c");
    kelvane::test::WriteFile(release);
    bool finished = false;
    std::mutex lock;
    runner->FinishThen([&] {
        std::lock_guard<std::mutex> hold(lock);
        finished = true;
    });
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return finished;
    }));
    EXPECT_EQ(ReadAll(out), "a|bc|");
    runner->Stop();
    EXPECT_EQ(said.Count(), 0u);
}

// A shell that cannot be started, and a command the shell cannot find: each said, each time,
// and the runner goes on.
TEST(CommandRunnerTest, ACommandThatCannotRunIsSaidAndTheRunnerGoesOn) {
    struct Case {
        std::string shell;
        std::string command;
        std::string said;
    };
    const Case cases[] = {
        {"/nonexistent/sh", "true",
         "cannot run the command (/nonexistent/sh: No such file or directory); the watch goes "
         "on, without the reports it was to get"},
        {"/bin/sh", "kelvane-no-such-command 2>/dev/null",
         "the command could not be run (/bin/sh ended with status 127); the watch goes on"},
    };
    for (const Case& c : cases) {
        CCommandSpec spec;
        spec.shell = c.shell;
        spec.command = c.command;
        CSaid said;
        spec.say = said.Hook();
        CString why;
        auto runner = StartCommandRunner(spec, &why);
        ASSERT_TRUE(runner) << why.GetString();
        runner->Submit("one\n");
        ASSERT_TRUE(WaitUntil([&] { return said.Count() == 1; })) << c.shell;
        runner->Submit("two\n");
        EXPECT_TRUE(WaitUntil([&] { return said.Count() == 2; })) << c.shell;
        runner->Stop();
        std::lock_guard<std::mutex> hold(said.lock);
        for (const std::string& line : said.lines) {
            EXPECT_EQ(line, c.said);
        }
    }
}

}  // namespace

// --gitignore: git's ignore rules through libgit2, checked against git itself
// (`git check-ignore --no-index`) on a work tree with nested ignore files, negations,
// info/exclude and a core.excludesFile; include and exclude patterns above them; and what a scan
// with the rule lists.
#include "cli/git_ignore_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/path_filter.h"
#include "snapshot/snapshot.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvane::test::CTempDir;
using kelvane::test::MakeDir;
using kelvane::test::WriteFile;

// A work tree made with git itself, its user settings in a home of its own so that the machine's
// do not count: a core.excludesFile there ignores *.swp.
class GitIgnoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(m_home / ".gitconfig", "[core]\n\texcludesFile = " + (m_home / "ignore") + "\n");
        WriteFile(m_home / "ignore", "*.swp\n");
        Set("HOME", m_home.Path());
        Set("XDG_CONFIG_HOME", m_home / "config");
        if (!Git("init -q")) {
            GTEST_SKIP() << "git cannot make a repository here";
        }
        WriteFile(m_tree / ".gitignore",
                  "*.log\n!keep.log\n/build/\ndoc/*.html\n**/generated\ntmp*/\n\\!bang\n");
        std::filesystem::create_directories(m_tree / ".git/info");
        WriteFile(m_tree / ".git/info/exclude", "secret.txt\n");
        for (const char* folder : {"build", "src", "src/sub", "src/local", "doc", "doc/sub", "x",
                                   "x/generated", "generated", "tmp1", "nested"}) {
            MakeDir(m_tree / folder);
        }
        WriteFile(m_tree / "src/.gitignore", "*.o\n!main.o\nlocal/\n");
        WriteFile(m_tree / "src/sub/.gitignore", "!*.log\n/only-here\n");
        for (const char* file : {"a.log",
                                 "keep.log",
                                 "a.txt",
                                 "a.swp",
                                 "a.o",
                                 "secret.txt",
                                 "!bang",
                                 "bang",
                                 "tmp2",
                                 "only-here",
                                 "build/keep.log",
                                 "src/x.log",
                                 "src/a.o",
                                 "src/main.o",
                                 "src/secret.txt",
                                 "src/only-here",
                                 "src/sub/y.log",
                                 "src/sub/only-here",
                                 "doc/a.html",
                                 "doc/sub/a.html",
                                 "x/generated/g.c",
                                 "nested/.git"}) {
            WriteFile(m_tree / file, "x");
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }

    void Set(const std::string& name, const std::string& value) {
        const char* previous = std::getenv(name.c_str());
        m_saved.emplace_back(name, previous != nullptr ? previous : "");
        setenv(name.c_str(), value.c_str(), 1);
    }

    bool Git(const std::string& arguments) const {
        return std::system(
                   ("git -C '" + m_tree.Path() + "' " + arguments + " >/dev/null 2>&1").c_str()) ==
               0;
    }

    // What git says it ignores of paths (below the top of the work tree).
    std::set<std::string> GitIgnores(const std::vector<std::string>& paths) const {
        std::ofstream(m_home / "asked") << [&] {
            std::string list;
            for (const std::string& path : paths) {
                list += path + '\n';
            }
            return list;
        }();
        std::system(("git -C '" + m_tree.Path() + "' check-ignore --no-index --stdin < '" +
                     (m_home / "asked") + "' > '" + (m_home / "ignored") + "'")
                        .c_str());
        std::ifstream answer(m_home / "ignored");
        std::set<std::string> ignored;
        for (std::string line; std::getline(answer, line);) {
            ignored.insert(line);
        }
        return ignored;
    }

    CTempDir m_home;
    CTempDir m_tree;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// The rules as git reads them: each case as expected and as git check-ignore answers, from
// several threads at once (each borrows a repository of its own).
TEST_F(GitIgnoreTest, AnswersAsGitDoes) {
    struct Case {
        const char* path;
        bool isFolder;
        bool ignored;
    };
    const Case cases[] = {
        {"a.log", false, true},
        {"keep.log", false, false},  // negated
        {"a.txt", false, false},
        {"a.swp", false, true},       // core.excludesFile
        {"secret.txt", false, true},  // info/exclude
        {"src/secret.txt", false, true},
        {"!bang", false, true},  // an escaped '!' is a name, not a negation
        {"bang", false, false},
        {"build", true, true},
        {"tmp1", true, true},  // "tmp*/" takes folders only
        {"tmp2", false, false},
        {"src/x.log", false, true},  // the top's rules apply at every depth
        {"src/a.o", false, true},    // a nested file's rules below it...
        {"a.o", false, false},       // ...and not above it
        {"src/main.o", false, false},
        {"src/local", true, true},
        {"src/sub/y.log", false, false},  // a deeper negation wins
        {"src/sub/only-here", false, true},
        {"src/only-here", false, false},  // anchored to its own file's folder
        {"only-here", false, false},
        {"doc/a.html", false, true},
        {"doc/sub/a.html", false, false},  // a '/' in the pattern: one level, no more
        {"generated", true, true},         // "**/" at the top too
        {"x/generated", true, true},
        {"x/generated/g.c", false, true},
    };
    CString why;
    const CIgnoreRule rule = OpenGitIgnoreRule(m_tree.Path().c_str(), &why);
    ASSERT_TRUE(rule) << why.GetString();
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        paths.emplace_back(c.path);
    }
    const std::set<std::string> git = GitIgnores(paths);
    std::vector<std::thread> threads;
    std::vector<std::vector<bool>> answers(8);
    for (auto& answer : answers) {
        threads.emplace_back([&] {
            for (const Case& c : cases) {
                answer.push_back(rule(m_tree / c.path, c.isFolder));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(git.count(c.path) != 0, c.ignored) << c.path << ": git says otherwise";
        for (const auto& answer : answers) {
            ASSERT_EQ(answer[i], c.ignored) << c.path;
        }
    }
    // .git, folder or file, at any depth, which check-ignore does not answer for: to git it is
    // no part of the work tree.
    EXPECT_TRUE(rule(m_tree / ".git", true));
    EXPECT_TRUE(rule(m_tree / "nested/.git", false));
}

// A watched folder below the top takes the rules of the whole work tree.
TEST_F(GitIgnoreTest, AFolderBelowTheTop) {
    CString why;
    const CIgnoreRule rule = OpenGitIgnoreRule((m_tree / "src").c_str(), &why);
    ASSERT_TRUE(rule) << why.GetString();
    EXPECT_TRUE(rule(m_tree / "src/a.o", false));
    EXPECT_TRUE(rule(m_tree / "src/x.log", false));
    EXPECT_FALSE(rule(m_tree / "src/sub/y.log", false));
    EXPECT_FALSE(rule(m_tree / "src/main.o", false));
}

// Folders that --gitignore cannot serve, each said in words.
TEST_F(GitIgnoreTest, FoldersItCannotServe) {
    CTempDir plain;
    CTempDir bare;
    ASSERT_EQ(std::system(("git init -q --bare '" + bare.Path() + "'").c_str()), 0);
    struct Case {
        std::string folder;
        std::string why;
    };
    const Case cases[] = {
        {plain.Path(), plain.Path() + " is not in a git work tree"},
        {bare.Path(), bare.Path() + " is in a bare git repository, which has no work tree"},
        {m_tree / "build", m_tree / "build" + " is itself ignored by git"},
        {m_tree / ".git/info", m_tree / ".git/info" + " is itself ignored by git (or inside .git)"},
        {m_tree / "missing", m_tree / "missing" + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        CString why;
        EXPECT_FALSE(OpenGitIgnoreRule(c.folder.c_str(), &why)) << c.folder;
        EXPECT_EQ(std::string(why.View()).substr(0, c.why.size()), c.why);
    }
}

// --include and --exclude win over git's rules; of the rest, what git ignores is left out.
TEST_F(GitIgnoreTest, PatternsWinOverTheRules) {
    struct Case {
        std::vector<std::string> excludes;
        std::vector<std::string> includes;
        const char* path;
        bool isFolder;
        bool kept;
    };
    const Case cases[] = {
        {{}, {}, "a.txt", false, true},                // neither: git keeps it
        {{}, {}, "a.log", false, false},               // neither: git ignores it
        {{}, {"a.log"}, "a.log", false, true},         // an include takes it back
        {{}, {"build"}, "build", true, true},          // a folder too
        {{"keep.log"}, {}, "keep.log", false, false},  // an exclude leaves out what git keeps
        {{"*.log"}, {"a.log"}, "a.log", false, true},  // include beats exclude, as ever
        {{}, {"*.c"}, "a.txt", false, false},          // includes select files...
        {{}, {"*.c"}, "src", true, true},              // ...and keep folders git keeps
        {{}, {"*.c"}, "x/generated", true, false},     // but not those it ignores
    };
    CString why;
    const CIgnoreRule rule = OpenGitIgnoreRule(m_tree.Path().c_str(), &why);
    ASSERT_TRUE(rule) << why.GetString();
    for (const Case& c : cases) {
        const CPathFilter filter(m_tree.Path().c_str(), c.excludes, c.includes, rule);
        EXPECT_EQ(filter.Keeps(m_tree / c.path, c.isFolder), c.kept) << c.path;
    }
}

// An ignored folder is neither listed nor entered: the scan's folders are those git keeps. So
// build/keep.log stays out, as git has it (nothing below an ignored folder is taken back), though
// libgit2, asked of that file alone, lets its "!keep.log" win: the scan never asks it.
TEST_F(GitIgnoreTest, AScanNeitherListsNorEntersIgnoredFolders) {
    CString why;
    const CIgnoreRule rule = OpenGitIgnoreRule(m_tree.Path().c_str(), &why);
    ASSERT_TRUE(rule) << why.GetString();
    const auto filter = std::make_shared<const CPathFilter>(
        m_tree.Path().c_str(), std::vector<std::string>{}, std::vector<std::string>{}, rule);
    CScanOptions options;
    CListedFolders folders;
    options.folders = &folders;
    options.filter = [filter](const CFileDirInfo& info, const CString& path) {
        return filter->Keeps(path.View(), info.IsDirectory() != FALSE);
    };
    kelvane::test::CSnapshot snap;
    ASSERT_NE(ScanDirectoryEx(m_tree.Path().c_str(), &snap.list, options), 0);
    std::set<std::string> listed;
    for (const CListedFolder& folder : folders) {
        listed.emplace(folder.path.Get().View());
    }
    const std::set<std::string> expected = {m_tree.Path(),     m_tree / "doc", m_tree / "doc/sub",
                                            m_tree / "nested", m_tree / "src", m_tree / "src/sub",
                                            m_tree / "x"};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(folders.size(), expected.size());
    std::vector<std::string> files = snap.Paths();
    std::sort(files.begin(), files.end());
    for (const char* kept : {"a.txt", "keep.log", "src/main.o", "src/sub/y.log"}) {
        EXPECT_TRUE(std::binary_search(files.begin(), files.end(), m_tree / kept)) << kept;
    }
    for (const char* left : {"a.log", "src/a.o", "build", "build/keep.log", "tmp1"}) {
        EXPECT_FALSE(std::binary_search(files.begin(), files.end(), m_tree / left)) << left;
    }
}

}  // namespace

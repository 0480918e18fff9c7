// kelvane-watch's command line: one table of options gives both the parser and the help.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct CConsoleOptions {
    long count = 0;            // 0: no limit
    bool null = false;         // raw reports ended by NUL instead of escaped lines
    bool json = false;         // one JSON object per report
    bool every = false;        // every change of a pass, not the first
    bool fold = false;         // with every: a folder created or deleted with its contents, once
    unsigned long pollMs = 0;  // 0: poll only where the system cannot signal (every 2 s)
    // How it looks: re-listing what the system names, with a full look every verifyMs (0:
    // never), or with full a full look on every wake-up; settleMs of quiet before each look.
    unsigned long settleMs = 258;
    unsigned long verifyMs = 1200000;
    bool full = false;
    std::string format;        // --format; empty: the usual lines
    unsigned kinds = 0;        // bits 1 << DIR_CHANGE_*: the kinds reported; 0: all
    bool quiet = false;        // no ready line on stderr
    int readyFd = -1;          // where the ready line goes instead of stderr; -1: stderr
    std::vector<std::string> excludes;  // --exclude and the lines of --exclude-from
    std::vector<std::string> includes;
    bool all = false;    // no built-in filter of temporary, hidden and system files
    std::string folder;  // empty: the current folder
    bool help = false;
    bool version = false;

    bool gitignore = false;  // leave out what the git work tree's ignore files do
    std::string exec;        // --exec: a command run with each look's reports; empty: none
    bool restart = false;    // with exec: a run still going is ended and started anew
    bool tee = false;        // with exec: the reports go to stdout as well
};

// FALSE, after saying why on stderr, for a usage error; a KELVANE_SCAN_THREADS that cannot be
// used is one too, unless only the help or the version is asked for.
bool ParseConsoleOptions(int argc, char** argv, CConsoleOptions* options);

void PrintConsoleUsage(std::FILE* out);

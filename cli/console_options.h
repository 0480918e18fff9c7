// kelvane-watch's command line: one table of options gives both the parser and the help.
#pragma once

#include <cstdio>
#include <string>

struct CConsoleOptions {
    long count = 0;            // 0: no limit
    bool null = false;         // raw reports ended by NUL instead of escaped lines
    bool json = false;         // one JSON object per report
    bool every = false;        // every change of a pass, not the first
    bool fold = false;         // with every: a folder created or deleted with its contents, once
    unsigned long pollMs = 0;  // 0: poll only where the system cannot signal (every 2 s)
    std::string folder;        // empty: the current folder
    bool help = false;
    bool version = false;
};

// FALSE, after saying why on stderr, for a usage error; a KELVANE_SCAN_THREADS that cannot be
// used is one too, unless only the help or the version is asked for.
bool ParseConsoleOptions(int argc, char** argv, CConsoleOptions* options);

void PrintConsoleUsage(std::FILE* out);

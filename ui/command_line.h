// The dialog program's command line: kelvane [--help] [--version] [FOLDER]. Read before anything
// of Qt is set up, so that --help, --version and usage errors need no display.
#pragma once

#include <cstdio>

#include "platform/cstring.h"

inline constexpr int kExitClosed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct CCommandLine {
    bool bHelp = false;
    bool bVersion = false;
    CString strFolder;  // as given, bytes untouched; empty when none was given
};

// FALSE, after saying why on err, for a usage error.
bool ParseCommandLine(int argc, char** argv, CCommandLine* line, std::FILE* err);
void PrintUsage(std::FILE* out);

// folder made absolute against the current folder, by text alone: no link is followed and ".."
// is kept, so what is shown is what was meant. Unchanged when the current folder is unknown.
CString MakeAbsoluteFolder(const CString& folder);

// FALSE, with the line to print in *why, when the environment names no display at all for the
// window system Qt would pick (an explicitly chosen Qt platform is trusted).
bool HasDisplay(CString* why);

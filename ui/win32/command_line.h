// kelvane.exe's command line: kelvane [--help] [--version] [FOLDER], read as the Linux dialog
// reads its own. A program of the window subsystem has no console, so what the Linux program
// prints is shown in a message box instead.
#pragma once

#include <vector>

#include "platform/cstring.h"

inline constexpr int kExitClosed = 0;
inline constexpr int kExitUsage = 2;

struct CCommandLine {
    bool bHelp = false;
    bool bVersion = false;
    CString strFolder;  // as given; empty when none was given
};

// The process's arguments after the program's own name, in UTF-8 whatever the code page.
std::vector<CString> GetCommandLineArguments();

// FALSE, with the reason in *why, for a usage error.
bool ParseCommandLine(const std::vector<CString>& arguments, CCommandLine* line, CString* why);

// What --help shows.
const char* GetUsageText();

// folder made absolute by text alone, against the current folder (or the current drive's root for
// "\x", or that drive's own current folder for "D:x"): nothing is looked up, and ".." and names
// that the system would rewrite ("trail.", "nul") are kept. Unchanged when the current folder is
// unknown.
CString MakeAbsoluteFolder(const CString& folder);

/*
 * Reads the process's arguments as UTF-8, sorts them into options and at most one folder, and
 * makes a folder absolute. The list from GetCommandLineArguments is what ParseCommandLine takes,
 * and the folder it stores as given can then go to MakeAbsoluteFolder. A system call that fails
 * yields an empty list or an unchanged folder rather than an error; only wrong usage is reported,
 * through *why.
 */
#include "ui/win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <string_view>

#include "platform/current_directory.h"
#include "ui/win32/wide_text.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What the system makes of a short, fixed text ("\", "D:"): the current drive's root, or a
// drive's current folder.
CString FullPathOf(const wchar_t* text) {
    // With no buffer the call returns the size needed, terminator included; the second call
    // returns the length without it. For "C:\" that is 4, then 3. A second result of 4 or more
    // means the path grew in between, because the current folder changed, and the buffer does not
    // hold it.
    const DWORD needed = ::GetFullPathNameW(text, 0, nullptr, nullptr);
    if (needed == 0) {
        return CString();
    }
    std::wstring buffer(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(text, needed, buffer.data(), nullptr);
    return got == 0 || got >= needed ? CString()
                                     : NarrowText(std::wstring_view(buffer.data(), got));
}

// Puts exactly one separator between the parts: "C:\" and "x" give "C:\x", "C:\a" and "x" give
// "C:\a\x". An empty rest adds nothing, so no trailing separator appears. rest must not begin with
// a separator itself, since that one would be kept too.
CString Join(const CString& folder, std::string_view rest) {
    if (rest.empty()) {
        return folder;
    }
    const bool hasSeparator = !folder.IsEmpty() && IsSeparator(folder.View().back());
    return CString::Concat(folder.View(), hasSeparator ? "" : "\\", rest);
}

}  // namespace

std::vector<CString> GetCommandLineArguments() {
    std::vector<CString> arguments;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    // Word 0 is the program's own name. The words share one block with the array, so they are
    // converted before the single LocalFree.
    for (int i = 1; i < count; ++i) {
        arguments.push_back(NarrowText(words[i]));
    }
    ::LocalFree(words);
    return arguments;
}

// Options may stand before or after the folder, and parsing goes on after --help, so "--help
// --bad" is still a usage error. On FALSE, *line may already hold what was read before the faulty
// word.
bool ParseCommandLine(const std::vector<CString>& arguments, CCommandLine* line, CString* why) {
    bool haveFolder = false;
    bool optionsEnded = false;
    for (const CString& word : arguments) {
        const std::string_view argument = word.View();
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded &&
                   (argument == "--help" || argument == "-h" || argument == "/?")) {
            line->bHelp = true;
        } else if (!optionsEnded && (argument == "--version" || argument == "-V")) {
            // A lone "-" is too short for an option and is taken as a folder. After "--" every
            // word is, so "-- -x" names the folder "-x".
            line->bVersion = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            why->Format("kelvane: unknown option '%s'", word.GetString());
            return false;
        } else if (argument.empty()) {
            *why = "kelvane: the folder is an empty text";
            return false;
        } else if (haveFolder) {
            why->Format("kelvane: only one folder can be given ('%s')", word.GetString());
            return false;
        } else {
            line->strFolder = word;
            haveFolder = true;
        }
    }
    return true;
}

const char* GetUsageText() {
    return "Usage: kelvane [FOLDER]\n"
           "Open the Kelvane dialog on FOLDER (default: the current folder). Start watches the "
           "folder tree; the status line names each entry created, deleted or changed in it.\n"
           "\n"
           "  --help       show this help\n"
           "  --version    show the version\n"
           "\n"
           "kelvane-watch.exe watches a folder from a console.\n"
           "Exit status: 0 when the dialog is closed, 2 on a usage error.";
}

CString MakeAbsoluteFolder(const CString& folder) {
    std::string_view rest = folder.View();
    if (rest.empty()) {
        return folder;
    }
    // "\\server\share", "\\?\C:\x" and "C:\x" are absolute already.
    if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        return folder;
    }
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == ':') {
        if (rest.size() >= 3 && IsSeparator(rest[2])) {
            return folder;
        }
        // Given "D:x" while drive D's current folder is "D:\work", FullPathOf("D:") yields
        // "D:\work" and the result is "D:\work\x"; "D:" alone yields "D:\work".
        const wchar_t drive[] = {wchar_t(rest[0]), L':', L'\0'};
        const CString current = FullPathOf(drive);
        return current.IsEmpty() ? folder : Join(current, rest.substr(2));
    }
    if (IsSeparator(rest[0])) {
        CString root = FullPathOf(L"\\");
        if (root.IsEmpty()) {
            return folder;
        }
        // rest brings its own leading separator, so the root's trailing one is taken off first:
        // "C:\" becomes "C:", and with "\x" gives "C:\x".
        while (!root.IsEmpty() && IsSeparator(root.View().back())) {
            root = CString(root.View().substr(0, root.View().size() - 1));
        }
        return CString::Concat(root.View(), rest, "");
    }
    CString current;
    if (!GetCurrentDirectory(&current)) {
        return folder;
    }
    // Drops leading "." parts together with any run of separators after them, so that Join gets no
    // leading separator: ".\.\x" becomes "x", and "." becomes empty, which gives the current
    // folder itself. "..\x" does not match, as its second character is no separator.
    while (rest == "." || (rest.size() >= 2 && rest[0] == '.' && IsSeparator(rest[1]))) {
        rest.remove_prefix(rest.size() == 1 ? 1 : 2);
        while (!rest.empty() && IsSeparator(rest.front())) {
            rest.remove_prefix(1);
        }
    }
    return Join(current, rest);
}

/*
 * Reads the program's arguments in one pass from left to right, then offers text-only helpers for
 * the folder and the environment. The functions share no state: results go out through pointers,
 * and a false return comes with a message, either already printed to err or left in *why for the
 * caller to print.
 */
#include "ui/command_line.h"

#include <cstdlib>
#include <string_view>

#include "platform/current_directory.h"
#include "platform/thread_pool.h"

// *line is filled as the scan goes, so after a false return it may hold part of the input. --help
// does not end the scan: "--help --bogus" is still a usage error.
bool ParseCommandLine(int argc, char** argv, CCommandLine* line, std::FILE* err) {
    bool haveFolder = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            line->bHelp = true;
        } else if (!optionsEnded && (argument == "--version" || argument == "-V")) {
            // A lone "-" is too short to be an option and is taken as a folder, as is "-x" after
            // "--".
            line->bVersion = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            std::fprintf(err, "kelvane: unknown option '%s'\n", argv[i]);
            // Refused because an empty strFolder already means that no folder was given.
            return false;
        } else if (argument.empty()) {
            std::fputs("kelvane: the folder is an empty text\n", err);
            return false;
        } else if (haveFolder) {
            std::fprintf(err, "kelvane: only one folder can be given ('%s')\n", argv[i]);
            return false;
        } else {
            line->strFolder = CString(argument);
            haveFolder = true;
        }
    }
    // Skipped for help and version, so a bad thread setting cannot keep them from being shown.
    CString why;
    if (!line->bHelp && !line->bVersion && !CheckScanThreadSetting(&why)) {
        std::fprintf(err, "kelvane: %s\n", why.GetString());
        return false;
    }
    return true;
}

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: kelvane [FOLDER]\n"
        "Open the Kelvane dialog on FOLDER (default: the current folder). Start watches the\n"
        "folder tree; the status line names each entry created, deleted or changed in it.\n"
        "\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "The dialog needs a display; kelvane-watch watches a folder from a terminal without one.\n"
        "Exit status: 0 when the dialog is closed, 1 when it cannot be shown, 2 on a usage "
        "error.\n",
        out);
}

CString MakeAbsoluteFolder(const CString& folder) {
    std::string_view rest = folder.View();
    if (rest.empty() || rest.front() == '/') {
        return folder;
    }
    CString current;
    if (!GetCurrentDirectory(&current)) {
        return folder;
    }
    // "././/src" becomes ".//src", then "src"; "../src" and ".hidden" don't match and stay whole.
    // A bare "." loses one character, as removing two would run past its end.
    while (rest == "." || rest.substr(0, 2) == "./") {
        rest.remove_prefix(rest.size() == 1 ? 1 : 2);
        while (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
        }
    }
    if (rest.empty()) {
        return current;
    }
    // In "/", "src" gives "/src", not "//src".
    const bool atRoot = current.View() == "/";
    return CString::Concat(current.View(), atRoot ? "" : "/", rest);
}

bool HasDisplay(CString* why) {
    // A variable set to an empty text counts as unset.
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return true;
    }
    *why =
        "kelvane: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
        "kelvane-watch FOLDER watches without one";
    return false;
}

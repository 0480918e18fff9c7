#include "cli/console_options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Long-only options take codes above any character.
enum : int {
    OPT_COUNT = 256,
    OPT_JSON,
    OPT_EVERY,
    OPT_FOLD,
    OPT_POLL,
    OPT_HELP,
    OPT_VERSION,
};

struct COptionEntry {
    option getopt;
    const char* spelling;  // as the help shows it
    const char* help;      // lines after the first are indented by the help
};

constexpr COptionEntry kOptions[] = {
    {{"count", required_argument, nullptr, OPT_COUNT},
     "--count N",
     "exit after N reported changes"},
    {{"every", no_argument, nullptr, OPT_EVERY},
     "--every",
     "report every change since the last look, not only the first:\n"
     "deleted, then created, then changed entries, in tree order"},
    {{"fold", no_argument, nullptr, OPT_FOLD},
     "--fold",
     "as --every, but a folder created or deleted with its contents\n"
     "is reported once, with the number of entries in it"},
    {{"poll", required_argument, nullptr, OPT_POLL},
     "--poll SECONDS",
     "look at the tree every SECONDS (0.5, 2, ...) as well, on any\n"
     "file system; without it only network and FUSE folders are\n"
     "polled, every 2 seconds"},
    {{"null", no_argument, nullptr, '0'},
     "-0, --null",
     "print each report as its raw bytes ended by a NUL instead of\n"
     "an escaped line (for xargs -0 and the like)"},
    {{"json", no_argument, nullptr, OPT_JSON},
     "--json",
     "print each report as a JSON object on a line of its own:\n"
     "kind, path, type (file, folder, link), size, mtime"},
    {{"help", no_argument, nullptr, OPT_HELP}, "--help", "show this help and exit"},
    {{"version", no_argument, nullptr, OPT_VERSION}, "--version", "show the version and exit"},
};

const char* NameOf(int code) {
    for (const COptionEntry& option : kOptions) {
        if (option.getopt.val == code) {
            return option.getopt.name;
        }
    }
    return "?";
}

// Seconds as a decimal number, to the millisecond; more than 0 and within what a DWORD of
// milliseconds holds (about 49 days).
bool ParsePollSeconds(const char* text, unsigned long* milliseconds) {
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(seconds > 0) || seconds > 4294967.0 ||
        text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    *milliseconds = std::max(1UL, static_cast<unsigned long>(std::llround(seconds * 1000)));
    return true;
}

bool ParseCount(const char* text, long* count) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || text[0] == '+') {
        return false;
    }
    *count = value;
    return true;
}

}  // namespace

bool ParseConsoleOptions(int argc, char** argv, CConsoleOptions* options) {
    option table[std::size(kOptions) + 1] = {};
    std::string shortOptions = ":";  // ':' first: a missing argument is told apart
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        table[i] = kOptions[i].getopt;
        if (table[i].val < 256) {
            shortOptions += char(table[i].val);
            shortOptions += table[i].has_arg == required_argument ? ":" : "";
        }
    }
    opterr = 0;
    optind = 1;
    for (;;) {
        const int code = getopt_long(argc, argv, shortOptions.c_str(), table, nullptr);
        if (code == -1) {
            break;
        }
        switch (code) {
            case OPT_COUNT:
                if (!ParseCount(optarg, &options->count)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --count needs a positive whole number, not '%s'\n",
                                 optarg);
                    return false;
                }
                break;
            case '0':
                options->null = true;
                break;
            case OPT_JSON:
                options->json = true;
                break;
            case OPT_EVERY:
                options->every = true;
                break;
            case OPT_FOLD:
                options->every = true;
                options->fold = true;
                break;
            case OPT_POLL:
                if (!ParsePollSeconds(optarg, &options->pollMs)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --poll needs a number of seconds above 0, not "
                                 "'%s'\n",
                                 optarg);
                    return false;
                }
                break;
            case OPT_HELP:
                options->help = true;
                break;
            case OPT_VERSION:
                options->version = true;
                break;
            case ':':
                std::fprintf(stderr, "kelvane-watch: --%s needs a value\n", NameOf(optopt));
                return false;
            default:  // '?'
                if (optopt != 0 && optopt < 256) {
                    std::fprintf(stderr, "kelvane-watch: unknown option '-%c'\n", optopt);
                } else {
                    std::fprintf(stderr, "kelvane-watch: unknown option '%s'\n", argv[optind - 1]);
                }
                return false;
        }
    }
    if (optind < argc) {
        if (argv[optind][0] == '\0') {
            // An empty name names no folder; taking it as the current one would watch the
            // wrong tree without a word.
            std::fputs("kelvane-watch: the folder name is empty\n", stderr);
            return false;
        }
        options->folder = argv[optind++];
    }
    if (optind < argc) {
        std::fprintf(stderr, "kelvane-watch: only one folder can be watched ('%s')\n",
                     argv[optind]);
        return false;
    }
    return true;
}

void PrintConsoleUsage(std::FILE* out) {
    std::fputs(
        "Usage: kelvane-watch [OPTION]... [FOLDER]\n"
        "Watch the folder tree FOLDER (default: the current folder) and print each change in\n"
        "it on a line of its own: \"Created PATH\", \"Deleted PATH\" or \"Changed PATH\".\n"
        "Temporary, hidden and system files are not reported.\n"
        "\n",
        out);
    for (const COptionEntry& option : kOptions) {
        std::fprintf(out, "  %-18s", option.spelling);
        for (const char* line = option.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const int length = end != nullptr ? int(end - line) : int(std::strlen(line));
            std::fprintf(out, "%s%.*s\n", line == option.help ? "" : "                    ", length,
                         line);
            line += length + (end != nullptr ? 1 : 0);
        }
    }
    std::fputs(
        "\n"
        "In a line, control characters (bytes 0x00-0x1F and 0x7F, C1 controls 0x80-0x9F raw\n"
        "or as UTF-8) and the backslash are written C style: \\n, \\t, \\r, \\\\ and \\xHH.\n"
        "With -0 nothing is escaped; -0 also ends each JSON object with a NUL.\n"
        "\n"
        "Exit status: 0 when stopped by SIGINT or SIGTERM or after N changes, 1 when the watch\n"
        "cannot begin or ends on an error (a report that cannot be written is one), 2 on a\n"
        "usage error.\n",
        out);
}

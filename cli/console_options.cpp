/*
 * Fills a CConsoleOptions from argv and prints the help, both driven by kOptions.
 * ParseConsoleOptions first lets getopt_long walk the arguments, handing each value to a small
 * parser that checks it and stores it, then takes the folder from what is left, and last tests the
 * rules that involve more than one option. Those come after the loop because options may stand in
 * any order. The first error is said on stderr and ends the parse with false, with whatever was
 * stored before it left in the caller's struct. The state shared with getopt (optind, optarg,
 * optopt) is global to the process, so two parses must not run at once.
 */
#include "cli/console_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "cli/report_format.h"

#include "platform/cstring.h"
#include "platform/plain_decimal.h"
#include "platform/thread_pool.h"
#include "snapshot/file_dir_info_list.h"

namespace {

// Long-only options take codes above any character.
enum : int {
    // The start at 256 is relied on twice in ParseConsoleOptions: codes below it are added to the
    // short option string, and the unknown-option message prints them as a character. A code moved
    // below 256 would turn into a short option.
    OPT_COUNT = 256,
    OPT_JSON,
    OPT_EVERY,
    OPT_FOLD,
    OPT_POLL,
    OPT_SETTLE,
    OPT_VERIFY,
    OPT_FULL,
    OPT_FORMAT,
    OPT_KINDS,
    OPT_QUIET,
    OPT_READY_FD,
    OPT_EXCLUDE,
    OPT_INCLUDE,
    OPT_EXCLUDE_FROM,
    OPT_ALL,
    OPT_GITIGNORE,
    OPT_EXEC,
    OPT_RESTART,
    OPT_TEE,
    OPT_HELP,
    OPT_VERSION,
};

// The getopt part is copied into getopt_long's table; the two texts are read only by
// PrintConsoleUsage. Nothing checks them against each other, so a renamed option has to be changed
// in both the name and the spelling.
struct COptionEntry {
    option getopt;
    const char* spelling;  // as the help shows it
    const char* help;      // lines after the first are indented by the help
};

// The order here is the order in the help. A new entry also needs its own case in
// ParseConsoleOptions, or getopt_long accepts it and the default branch then calls it unknown.
// Limits and defaults in the texts are typed by hand: 258 and 1200 repeat settleMs and verifyMs
// (1200000 ms) in CConsoleOptions, 86400 and 10000 repeat kMaxPollMs and kMaxSettleMs. getopt_long
// also takes unambiguous abbreviations, so a new name can make a shortened one that used to work
// ambiguous, as "--ver" is between verify and version.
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
     "look at the tree every SECONDS (0.5, 2, ...; 0.001 to 86400) as\n"
     "well, on any file system; without it only network and FUSE\n"
     "folders are polled, every 2 seconds"},
    {{"settle", required_argument, nullptr, OPT_SETTLE},
     "--settle MS",
     "after a change is signalled, wait until nothing more has been\n"
     "signalled for MS milliseconds (0 to 10000), at most 1 s in all,\n"
     "then look; default 258, 0 looks at once"},
    {{"verify", required_argument, nullptr, OPT_VERIFY},
     "--verify SECONDS",
     "look at the whole tree every SECONDS (0.001 to 86400; 0: never;\n"
     "default 1200) for changes the system did not signal, which are\n"
     "reported like any other and said on stderr"},
    {{"full", no_argument, nullptr, OPT_FULL},
     "--full",
     "look at the whole tree on every change signalled, as the dialog\n"
     "does, instead of re-listing only the folders the system names"},
    {{"null", no_argument, nullptr, '0'},
     "-0, --null",
     "print each report as its raw bytes ended by a NUL instead of\n"
     "an escaped line (for xargs -0 and the like)"},
    {{"json", no_argument, nullptr, OPT_JSON},
     "--json",
     "print each report as a JSON object on a line of its own:\n"
     "kind, path, type (file, folder, link), size, mtime, time"},
    {{"format", required_argument, nullptr, OPT_FORMAT},
     "--format FMT",
     "print each report as FMT followed by a newline (a NUL with -0):\n"
     "%k Created/Deleted/Changed, %K created/deleted/changed, %p path,\n"
     "%t type (file, folder, link), %s size in bytes, %m last write\n"
     "time, %T the report's time (both UTC, ISO 8601), %% a percent\n"
     "sign; only %p is escaped. With --fold a folder's count is not\n"
     "shown"},
    {{"kinds", required_argument, nullptr, OPT_KINDS},
     "--kinds LIST",
     "report only these kinds of change, a comma-separated subset of\n"
     "created,deleted,changed (in the default mode a pass whose first\n"
     "change is of another kind reports nothing)"},
    {{"exclude", required_argument, nullptr, OPT_EXCLUDE},
     "--exclude GLOB",
     "leave out entries that GLOB matches (repeatable); an excluded\n"
     "folder is neither listed nor watched, nor anything below it"},
    {{"include", required_argument, nullptr, OPT_INCLUDE},
     "--include GLOB",
     "keep entries that GLOB matches even when an --exclude matches\n"
     "them (include beats exclude); given at all, files that no\n"
     "--include matches are left out too (folders are kept)"},
    {{"exclude-from", required_argument, nullptr, OPT_EXCLUDE_FROM},
     "--exclude-from FILE",
     "--exclude each line of FILE (blank lines and lines that begin\n"
     "with # are skipped)"},
    {{"all", no_argument, nullptr, OPT_ALL},
     "--all",
     "report temporary, hidden and system files too"},
    {{"gitignore", no_argument, nullptr, OPT_GITIGNORE},
     "--gitignore",
     "leave out what git ignores in the work tree FOLDER is in: its\n"
     ".gitignore files (nested, with negation), .git/info/exclude\n"
     "and core.excludesFile; .git itself is always left out"},
    {{"exec", required_argument, nullptr, OPT_EXEC},
     "--exec CMD",
     "after each look that found changes, run CMD with /bin/sh and\n"
     "that look's reports on its stdin (in the chosen format), one\n"
     "run at a time: what comes during a run goes to the next one;\n"
     "the reports then go to the command only"},
    {{"restart", no_argument, nullptr, OPT_RESTART},
     "--restart",
     "with --exec: end a run still going when new reports come (its\n"
     "process group: SIGTERM, SIGKILL 2 s later) and start it anew\n"
     "with them"},
    {{"tee", no_argument, nullptr, OPT_TEE},
     "--tee",
     "with --exec: print the reports on stdout as well"},
    {{"quiet", no_argument, nullptr, OPT_QUIET},
     "--quiet",
     "do not say \"Watching FOLDER (N entries)\" on stderr once armed"},
    {{"ready-fd", required_argument, nullptr, OPT_READY_FD},
     "--ready-fd N",
     "write that line to descriptor N instead, then close N (unless\n"
     "it is 0, 1 or 2)"},
    {{"help", no_argument, nullptr, OPT_HELP}, "--help", "show this help and exit"},
    {{"version", no_argument, nullptr, OPT_VERSION}, "--version", "show the version and exit"},
};

// Turns the code getopt leaves in optopt back into the long name for the missing-value message.
// The "?" is reached only by a code that has no entry in kOptions.
const char* NameOf(int code) {
    for (const COptionEntry& option : kOptions) {
        if (option.getopt.val == code) {
            return option.getopt.name;
        }
    }
    return "?";
}

// A poll is the safety net for changes the system does not signal: more often than every
// millisecond is not a look but a spin, and rarer than daily is far more often a slip of the unit
// than a wish. The ceiling also keeps the milliseconds far below the top of a DWORD, where
// 0xFFFFFFFF means "never".
constexpr unsigned long long kMinPollMs = 1;
// Comes to 86,400,000 ms. The parser and the messages divide it by 1000 to get the limit in
// seconds, so it should stay a whole number of seconds.
constexpr unsigned long long kMaxPollMs = 24ULL * 60 * 60 * 1000;

// Seconds as a plain decimal number with at most three decimals (".5", "2", "0.25"), from
// kMinPollMs to kMaxPollMs; counted in whole milliseconds, so no rounding is hidden.
bool ParsePollSeconds(std::string_view text, unsigned long* milliseconds) {
    // Without a point, find gives npos and substr(0, npos) is the whole text, so "2" leaves whole
    // as "2" and decimals empty. ".5" gives an empty whole and "5".
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view decimals =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // A point must be followed by one to three digits: "2." and "." fail here, and so does
    // "0.0005", which is finer than a millisecond.
    if (point != std::string_view::npos && (decimals.empty() || decimals.size() > 3)) {
        return false;
    }
    unsigned long long seconds = 0;
    unsigned long long thousandths = 0;
    // Each part is parsed only when it is there, and a missing one counts as 0. Both missing means
    // the text was empty, which is refused. A second point ends up in decimals, where it is not a
    // digit.
    if ((whole.empty() && decimals.empty()) ||
        (!whole.empty() && !ParsePlainDecimal(whole, kMaxPollMs / 1000, &seconds)) ||
        (!decimals.empty() && !ParsePlainDecimal(decimals, 999, &thousandths))) {
        return false;
    }
    // Scales the digits by the places not written: "0.25" reads 25 and is multiplied once to 250,
    // ".5" reads 5 and is multiplied twice to 500. With "0.025" the three places are all there and
    // 25 stays 25.
    for (std::size_t shown = decimals.size(); shown < 3; ++shown) {
        thousandths *= 10;
    }
    // The range has to be tested again on the sum, since the limits on the parts let two cases
    // through: "0" or "0.000" gives 0, below the minimum, and "86400.001" gives 86,400,001, above
    // the maximum.
    const unsigned long long total = seconds * 1000 + thousandths;
    if (total < kMinPollMs || total > kMaxPollMs) {
        return false;
    }
    *milliseconds = static_cast<unsigned long>(total);
    return true;
}

// The longest settle time: past it a burst is not held back any longer anyway (1 s at most).
constexpr unsigned long long kMaxSettleMs = 10000;

// Takes what ParsePollSeconds takes, plus exactly "0", which that function refuses as too small
// and which here means that no full look is made. Other spellings of zero, such as "0.0", still
// fail.
bool ParseVerifySeconds(std::string_view text, unsigned long* milliseconds) {
    if (text == "0") {
        *milliseconds = 0;
        return true;
    }
    return ParsePollSeconds(text, milliseconds);
}

// Zero is refused because a count of 0 in CConsoleOptions stands for no limit: "--count 0" would
// otherwise run without end. The LONG_MAX limit is what makes the cast to long lossless.
bool ParseCount(std::string_view text, long* count) {
    unsigned long long value = 0;
    if (!ParsePlainDecimal(text, static_cast<unsigned long long>(LONG_MAX), &value) || value == 0) {
        return false;
    }
    *count = static_cast<long>(value);
    return true;
}

// A comma-separated subset of created,deleted,changed, as bits 1 << DIR_CHANGE_*.
bool ParseKinds(std::string_view text, unsigned* result) {
    // Bits gather in a local, so *result is untouched when a later name is wrong. Naming a kind
    // twice sets the same bit again and does no harm.
    unsigned kinds = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        if (name == "created") {
            kinds |= 1u << DIR_CHANGE_CREATED;
        } else if (name == "deleted") {
            kinds |= 1u << DIR_CHANGE_DELETED;
        } else if (name == "changed") {
            kinds |= 1u << DIR_CHANGE_CHANGED;
        } else {
            // An empty name lands here too, so "", "created," and "created,,changed" are all
            // refused. A successful parse therefore has at least one bit set and can't yield 0,
            // which means all kinds.
            return false;
        }
        if (comma == std::string_view::npos) {
            *result = kinds;
            return true;
        }
        // Drops the name just read and its comma: from "created,changed" the first 8 characters go
        // and "changed" is read next, where no comma is found and the loop ends.
        text.remove_prefix(comma + 1);
    }
}

// A descriptor this process holds open: a supervisor's pipe handed down to it.
bool ParseOpenDescriptor(std::string_view text, int* descriptor) {
    unsigned long long value = 0;
    if (!ParsePlainDecimal(text, static_cast<unsigned long long>(INT_MAX), &value)) {
        return false;
    }
    // dup serves only as a test, since it fails on a number that is not an open descriptor. The
    // copy is closed at once and the number given by the user is what gets stored; the descriptor
    // itself stays open for the ready line.
    const int copy = dup(int(value));
    if (copy < 0) {
        return false;
    }
    close(copy);
    *descriptor = int(value);
    return true;
}

// One pattern a line; a line ending in CR (a file written on Windows) loses it.
bool ReadPatternFile(const char* path, std::vector<std::string>* patterns) {
    // Appends to the list without clearing it, so the lines join the patterns already given. Lines
    // read before a read error stay in the list even though the result is false.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        // The CR goes before the blank test, so that a blank line in a CRLF file, read as a lone
        // CR, is skipped and does not become a pattern.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Only a '#' in the first column makes a comment. Spaces are not trimmed: a line of
        // blanks, or one with a '#' after a space, is taken as a pattern.
        if (!line.empty() && line[0] != '#') {
            patterns->push_back(line);
        }
    }
    // The loop always ends with the stream in a failed state, at the end of the file as well, so
    // only bad(), which marks a real read error, tells the two apart.
    return !file.bad();
}

}  // namespace

bool ParseConsoleOptions(int argc, char** argv, CConsoleOptions* options) {
    // One element more than kOptions, left all zero: getopt_long needs that entry to find the end
    // of the table.
    option table[std::size(kOptions) + 1] = {};
    std::string shortOptions = ":";  // ':' first: a missing argument is told apart
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        table[i] = kOptions[i].getopt;
        // With the present table only --null passes, with the code '0', and the string becomes
        // ":0". A short option that takes a value would get its own ':' after the letter.
        if (table[i].val < 256) {
            shortOptions += char(table[i].val);
            shortOptions += table[i].has_arg == required_argument ? ":" : "";
        }
    }
    // Silences getopt's own messages, so that the cases ':' and '?' below are the only ones to
    // speak and each error is said once, with this program's name.
    opterr = 0;
    optind = 1;
    for (;;) {
        // GNU getopt_long moves operands behind the options as it goes, which changes the order of
        // argv, so "FOLDER --every" works like "--every FOLDER". A "--" ends the options, for a
        // folder whose name begins with '-'.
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
            // Sets every as well, because folding is a way of showing a full list of changes;
            // --fold alone is therefore enough, in either order with --every.
            case OPT_FOLD:
                options->every = true;
                options->fold = true;
                break;
            case OPT_POLL:
                if (!ParsePollSeconds(optarg, &options->pollMs)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --poll needs a number of seconds from 0.001 to "
                                 "%llu, with at most 3 decimals, not '%s'\n",
                                 kMaxPollMs / 1000, optarg);
                    return false;
                }
                break;
            // Unlike --poll this takes whole numbers only, and 0 is valid. The braces keep the
            // local value inside this case, since later case labels could not jump past its
            // initialisation.
            case OPT_SETTLE: {
                unsigned long long value = 0;
                if (!ParsePlainDecimal(optarg, kMaxSettleMs, &value)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --settle needs a whole number of milliseconds "
                                 "from 0 to %llu, not '%s'\n",
                                 kMaxSettleMs, optarg);
                    return false;
                }
                options->settleMs = static_cast<unsigned long>(value);
                break;
            }
            case OPT_VERIFY:
                if (!ParseVerifySeconds(optarg, &options->verifyMs)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --verify needs 0 or a number of seconds from "
                                 "0.001 to %llu, with at most 3 decimals, not '%s'\n",
                                 kMaxPollMs / 1000, optarg);
                    return false;
                }
                break;
            case OPT_FULL:
                options->full = true;
                break;
            case OPT_FORMAT: {
                std::string why;
                if (!CheckReportFormat(optarg, &why)) {
                    std::fprintf(stderr, "kelvane-watch: %s\n", why.c_str());
                    return false;
                }
                options->format = optarg;
                break;
            }
            case OPT_KINDS:
                if (!ParseKinds(optarg, &options->kinds)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --kinds needs a comma-separated list of created, "
                                 "deleted and changed, not '%s'\n",
                                 optarg);
                    return false;
                }
                break;
            case OPT_QUIET:
                options->quiet = true;
                break;
            case OPT_READY_FD:
                if (!ParseOpenDescriptor(optarg, &options->readyFd)) {
                    std::fprintf(stderr,
                                 "kelvane-watch: --ready-fd needs the number of an open "
                                 "descriptor, not '%s'\n",
                                 optarg);
                    return false;
                }
                break;
            case OPT_EXCLUDE:
                options->excludes.emplace_back(optarg);
                break;
            case OPT_INCLUDE:
                options->includes.emplace_back(optarg);
                break;
            // Goes into the same list as --exclude, so patterns from both stand in the order of
            // the command line.
            case OPT_EXCLUDE_FROM:
                if (!ReadPatternFile(optarg, &options->excludes)) {
                    std::fprintf(stderr, "kelvane-watch: --exclude-from %s: %s\n", optarg,
                                 std::strerror(errno));
                    return false;
                }
                break;
            case OPT_ALL:
                options->all = true;
                break;
            case OPT_GITIGNORE:
                options->gitignore = true;
                break;
            case OPT_EXEC:
                // An empty exec means that no command was given, so an empty argument has to be
                // refused here; stored, it would silently turn the option off.
                if (*optarg == '\0') {
                    std::fputs("kelvane-watch: --exec needs a command\n", stderr);
                    return false;
                }
                options->exec = optarg;
                break;
            case OPT_RESTART:
                options->restart = true;
                break;
            case OPT_TEE:
                options->tee = true;
                break;
            // Only noted: the parse goes on, so a wrong option beside --help or --version is still
            // a usage error.
            case OPT_HELP:
                options->help = true;
                break;
            case OPT_VERSION:
                options->version = true;
                break;
            // Returned for a missing value, in place of '?', because the short option string
            // starts with ':'. optopt then holds the option's code, which for a long-only option
            // is no printable character, hence NameOf.
            case ':':
                std::fprintf(stderr, "kelvane-watch: --%s needs a value\n", NameOf(optopt));
                return false;
            default:  // '?'
                // An unknown letter is in optopt. It is preferred to argv because inside a cluster
                // such as "-0x" getopt may not have moved optind past the word yet, and
                // argv[optind - 1] would be the word before it.
                if (optopt != 0 && optopt < 256) {
                    std::fprintf(stderr, "kelvane-watch: unknown option '-%c'\n", optopt);
                } else {
                    // For an unknown long option optopt is 0, and getopt has already stepped past
                    // the word, so the one before optind is the culprit. A long-only option given
                    // a value it does not take ("--every=3") comes here as well, its code being
                    // 256 or more.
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
        // Steps past the folder, so that the next test sees only a second operand. With no operand
        // the folder stays empty, which stands for the current one.
        options->folder = argv[optind++];
    }
    if (optind < argc) {
        std::fprintf(stderr, "kelvane-watch: only one folder can be watched ('%s')\n",
                     argv[optind]);
        return false;
    }
    // When both are given without --exec, the message names only --restart.
    if ((options->restart || options->tee) && options->exec.empty()) {
        std::fprintf(stderr, "kelvane-watch: --%s needs --exec\n",
                     options->restart ? "restart" : "tee");
        return false;
    }
    if (options->json && !options->format.empty()) {
        std::fputs("kelvane-watch: --format and --json cannot be used together\n", stderr);
        return false;
    }
    CString why;
    // The environment is looked at last, after every error in the arguments, and the && order
    // skips the check when help or version is asked for, so a bad setting cannot keep the user
    // from reading the help.
    if (!options->help && !options->version && !CheckScanThreadSetting(&why)) {
        std::fprintf(stderr, "kelvane-watch: %s\n", why.GetString());
        return false;
    }
    return true;
}

// Prints a fixed introduction, one block for each entry of kOptions, then fixed notes. The stream
// is the caller's choice, and write errors are not reported back.
void PrintConsoleUsage(std::FILE* out) {
    std::fputs(
        "Usage: kelvane-watch [OPTION]... [FOLDER]\n"
        "Watch the folder tree FOLDER (default: the current folder) and print each change in\n"
        "it on a line of its own: \"Created PATH\", \"Deleted PATH\" or \"Changed PATH\".\n"
        "Temporary, hidden and system files are not reported.\n"
        "\n",
        out);
    for (const COptionEntry& option : kOptions) {
        // Two blanks and a field of 21 put the help text in column 23, and the blanks printed
        // before continuation lines have to match that. The longest spelling, "--exclude-from
        // FILE", has 19 characters; one of more than 21 would push its first line out of line.
        std::fprintf(out, "  %-21s", option.spelling);
        for (const char* line = option.help; *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const int length = end != nullptr ? int(end - line) : int(std::strlen(line));
            // The text goes through %.*s and not as the format itself, because the help for
            // --format is full of percent signs that must come out as they are. The precision cuts
            // the line at its newline without copying it.
            std::fprintf(out, "%s%.*s\n", line == option.help ? "" : "                       ",
                         length, line);
            // Skips the newline too when there was one; after the last line it lands on the
            // terminating NUL, which ends the loop.
            line += length + (end != nullptr ? 1 : 0);
        }
    }
    // Backslashes are doubled for the compiler: "\\n" prints as \n and "\\\\" as two backslashes.
    // The thread range, the signals and the exit statuses are plain text here and must be kept in
    // step with the code by hand.
    std::fputs(
        "\n"
        "In a line, control characters (bytes 0x00-0x1F and 0x7F, C1 controls 0x80-0x9F raw\n"
        "or as UTF-8) and the backslash are written C style: \\n, \\t, \\r, \\\\ and \\xHH.\n"
        "With -0 nothing is escaped; -0 also ends each JSON object with a NUL. JSON objects\n"
        "carry the report's time; a path that is not UTF-8 also comes whole in path_b64.\n"
        "\n"
        "GLOB is a shell pattern ('*' and '?' within one name, [...]), matched byte by byte\n"
        "against the path below FOLDER when it holds a '/', against the name otherwise.\n"
        "Include beats exclude: an entry an --include matches is kept even if an --exclude\n"
        "matches it. An excluded folder is not listed or watched, so nothing below it can be\n"
        "included again. Hidden, temporary and system files stay out unless --all.\n"
        "--include and --exclude win over git's rules (--gitignore) in the same way: what an\n"
        "--include matches is kept and what an --exclude matches is left out, whatever git\n"
        "says; of the rest, what git ignores is left out. A FOLDER in no git work tree is a\n"
        "usage error with --gitignore.\n"
        "\n"
        "With --exec each run gets its look's reports and then the end of its input; paths\n"
        "never reach the command line. The command runs in a process group of its own with\n"
        "this program's stdout and stderr; its exit status does not end the watch. A stop\n"
        "signal ends a run that is going (SIGTERM, SIGKILL 2 s later); after --count N the\n"
        "last run is waited for.\n"
        "\n"
        "Once the first look is taken and the watch armed, \"Watching FOLDER (N entries)\"\n"
        "goes to stderr (N: the entries that look found), before any report.\n"
        "\n"
        "KELVANE_SCAN_THREADS=N reads the tree on N threads (1 to 256) instead of one per CPU.\n"
        "\n"
        "Exit status: 0 when stopped by SIGINT or SIGTERM or after N changes, 1 when the watch\n"
        "cannot begin or ends on an error (a report that cannot be written is one), 2 on a\n"
        "usage error.\n",
        out);
}

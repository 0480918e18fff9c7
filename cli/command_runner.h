// kelvane-watch's --exec: runs one command with each look's reports on its standard input, one
// run at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/cstring.h"

struct CCommandSpec {
    std::string command;  // given to the shell as it is: sh -c COMMAND
    // A run still going when new reports come is ended (its process group: SIGTERM, SIGKILL
    // 2 s later) and the command started again with them; otherwise they wait for its end.
    bool restart = false;
    std::string shell = "/bin/sh";
    // Tells the user something about a run ("cannot run the command: ..."), from the runner's
    // thread; the text has no program name and no newline.
    std::function<void(const std::string& text)> say;
};

// Each run is `shell -c command` in a process group of its own, with the reports it was handed
// as its standard input (a pipe, closed once they are written, so that the command sees their
// end) and this program's standard output and error. Reports never reach the command line, so a
// name cannot inject anything. Reports handed over while a run is going are gathered into the
// next run, all of them, in order. A run's exit status is not this program's business: it is
// neither taken as an error nor said, but for the shell's own "cannot run" (126 and 127).
class CCommandRunner {
public:
    virtual ~CCommandRunner() = default;

    // One look's reports, as the chosen format writes them (never empty). Does not wait for the
    // command; dropped once a stop has begun.
    virtual void Submit(std::string reports) = 0;
    // Nothing more comes: once the reports handed over so far have had their runs and the last
    // run has ended, done is called, on the runner's own thread.
    virtual void FinishThen(std::function<void()> done) = 0;
    // Ends a run that is going (its process group: SIGTERM, then SIGKILL after 2 s) and drops the
    // reports still waiting; returns at once.
    virtual void BeginStop() = 0;
    // BeginStop, then waits until the run is over: about 2 s at most, unless a process that
    // SIGKILL cannot end yet.
    virtual void Stop() = 0;
};

// The runner, with its thread started. Null, with *why for the user, when it cannot be had
// (no thread, or no such facility in this build).
std::unique_ptr<CCommandRunner> StartCommandRunner(CCommandSpec spec, CString* why);

// A request to stop the program, from the user (SIGINT or SIGTERM: Ctrl+C in a terminal, a kill
// from a service manager) or from the program itself, that one thread waits for. A console
// program waits on it instead of handling signals itself, so each system keeps its own way of
// asking (signals here, console control events elsewhere) behind the same few calls.
#pragma once

#include <memory>

#include "platform/win_types.h"

enum class CStopReason {
    User,     // the user asked (a stop signal)
    Program,  // Request() was called
    Failed,   // the wait itself failed; the last error says why
};

class CStopRequest {
public:
    CStopRequest();
    CStopRequest(const CStopRequest&) = delete;
    CStopRequest& operator=(const CStopRequest&) = delete;
    ~CStopRequest();

    // Takes the user's stop requests for this process from now on: they no longer end it but
    // wake Wait. Call it before the program starts any other thread (threads inherit how they
    // take signals). FALSE, with the last error set, when that cannot be set up. Once opened,
    // the user's requests stay taken for the rest of the process's life, even after this object
    // is gone: a second Ctrl+C while the program winds down must not cut it short. A request
    // the process was started to ignore (a signal set to SIG_IGN, as shells do for background
    // jobs) stays ignored.
    BOOL Open();

    // Blocks until the user or the program asks to stop; a request made before the call counts.
    CStopReason Wait();

    // Asks the waiting thread to stop. Safe from any thread, and more than once.
    void Request() noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

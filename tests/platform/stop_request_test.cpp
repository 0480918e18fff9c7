// The stop request: the program's own request and the user's stop signals both wake Wait, and
// a signal no longer ends the process once the request is open.
#include "platform/stop_request.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/child.h"

namespace {

using kelvane::test::RunInChild;

TEST(StopRequestTest, ProgramRequestWakesTheWait) {
    // In a child: Open changes how the whole process takes signals.
    const int status = RunInChild([] { return true; },
                                  [] {
                                      CStopRequest stop;
                                      if (!stop.Open()) {
                                          return 10;
                                      }
                                      stop.Request();  // before the wait: still counts
                                      if (stop.Wait() != CStopReason::Program) {
                                          return 11;
                                      }
                                      std::thread other([&stop] { stop.Request(); });
                                      const CStopReason reason = stop.Wait();
                                      other.join();
                                      return reason == CStopReason::Program ? 0 : 12;
                                  });
    EXPECT_EQ(status, 0);
}

TEST(StopRequestTest, StopSignalsWakeTheWaitInsteadOfEndingTheProcess) {
    for (int signal : {SIGINT, SIGTERM}) {
        const int status = RunInChild([] { return true; },
                                      [signal] {
                                          CStopRequest stop;
                                          if (!stop.Open()) {
                                              return 10;
                                          }
                                          // From a thread started after Open, as the watcher's.
                                          std::thread sender([signal] { kill(getpid(), signal); });
                                          sender.join();
                                          return stop.Wait() == CStopReason::User ? 0 : 11;
                                      });
        EXPECT_EQ(status, 0) << "signal " << signal;
    }
}

// A signal ignored on entry (as a shell starts a background job with SIGINT) is still ignored
// once the request is open; the other one still stops.
TEST(StopRequestTest, ASignalIgnoredOnEntryStaysIgnored) {
    for (int ignored : {SIGINT, SIGTERM}) {
        const int other = ignored == SIGINT ? SIGTERM : SIGINT;
        const int status = RunInChild([ignored] { return signal(ignored, SIG_IGN) != SIG_ERR; },
                                      [ignored, other] {
                                          CStopRequest stop;
                                          if (!stop.Open()) {
                                              return 10;
                                          }
                                          kill(getpid(), ignored);
                                          // The user's request would win over the program's.
                                          stop.Request();
                                          if (stop.Wait() != CStopReason::Program) {
                                              return 11;
                                          }
                                          struct sigaction now {};
                                          sigaction(ignored, nullptr, &now);
                                          if (now.sa_handler != SIG_IGN) {
                                              return 12;
                                          }
                                          kill(getpid(), other);
                                          return stop.Wait() == CStopReason::User ? 0 : 13;
                                      });
        EXPECT_EQ(status, 0) << "signal " << ignored;
    }
}

}  // namespace

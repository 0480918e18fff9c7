// Worker threads: the "ended" handle is signalled however the thread's procedure leaves, with an
// exception too, so that nobody waits for a thread that is gone.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

UINT ReturnSeven(LPVOID) {
    return 7;
}
UINT ThrowStandard(LPVOID) {
    throw std::runtime_error("from the thread");
}
UINT ThrowOther(LPVOID) {
    throw 42;
}

TEST(ThreadTest, TheHandleIsSignalledHoweverTheProcedureEnds) {
    struct Case {
        const char* what;
        AFX_THREADPROC proc;
        UINT exitCode;
    };
    const Case cases[] = {
        {"returns", ReturnSeven, 7},
        {"throws a std::exception", ThrowStandard, 0},
        {"throws something else", ThrowOther, 0},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<CWinThread> thread(AfxBeginThread(c.proc, nullptr));
        ASSERT_NE(thread, nullptr) << c.what;
        EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 10000), DWORD(WAIT_OBJECT_0)) << c.what;
        EXPECT_TRUE(thread->m_hThread->HasEnded()) << c.what;
        EXPECT_EQ(thread->m_hThread->GetExitCode(), c.exitCode) << c.what;
    }
}

}  // namespace

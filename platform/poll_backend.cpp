// The backend that sees nothing, for where no notification can serve: it only waits, and the
// front's polling clock makes each look. The same on every system.
#include "platform/change_backend.h"
#include "platform/thread.h"

namespace {

class CPollingBackend final : public CChangeBackend {
public:
    CNotifyReach GetReach() const noexcept override { return CNotifyReach::kNothing; }
    CFolderWatchSet* GetFolderWatches() noexcept override { return nullptr; }
    // The front never asks for longer than is left until the next look.
    DWORD Wait(DWORD milliseconds) override {
        Sleep(milliseconds);
        return WAIT_TIMEOUT;
    }
    bool Collect(CBackendNews* /*news*/) override { return true; }  // nothing is ever told
    bool Rearm(CBackendNews* /*news*/) override { return true; }
    bool WantsPolling() const override { return true; }
};

}  // namespace

std::unique_ptr<CChangeBackend> OpenPollingBackend() {
    return std::make_unique<CPollingBackend>();
}

/*
 * Rings through wxBell unless a hook is set; one atomic load serves both check and call.
 */
#include "system_bell.h"

#include <wx/utils.h>

#include <atomic>

namespace qvhost {

namespace {
std::atomic<BellHook> bellHook{nullptr};
}

void ringBell()
{
    if (BellHook hook = bellHook.load()) {
        hook();
        return;
    }
    wxBell();
}

BellHook setBellHook(BellHook hook) { return bellHook.exchange(hook); }

}  // namespace qvhost

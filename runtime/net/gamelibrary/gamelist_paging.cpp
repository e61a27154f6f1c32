// The sync's page count, which the web client's list decoder sets: apart
// from the sync so that the web client links without the game library.
#include <stdint.h>

#include <atomic>

#include "net/gamelibrary/gamelist_sync.h"

namespace {

// Set by the decoder on the network thread; read by the sync.
std::atomic<uint8_t> pageCount{1};

}  // namespace

extern "C" {

int qv_gamelist_getPageSize(void) { return QV_GAMELIST_PAGE_SIZE; }

void qv_gamelist_setPageCount(int count)
{
    pageCount.store(static_cast<uint8_t>(count < 0 ? 0 : count > 255 ? 255 : count));
}

int qv_gamelist_getPageCount(void) { return pageCount.load(); }

}  // extern "C"

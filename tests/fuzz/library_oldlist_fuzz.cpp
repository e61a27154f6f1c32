// Feeds arbitrary bytes to the reader of the older single-file game list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/library_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    qv_decodeOlderGameListText(text.c_str());
    QVPtrArray* groups = qv_getGameList();
    for (uint32_t i = 0; i < groups->count; i++) {
        QVGameGroup* group = static_cast<QVGameGroup*>(groups->data[i]);
        for (uint32_t g = 0; g < group->games.count; g++) {
            if (group->games.data[g] == nullptr) abort();
        }
    }
    // A reset forgets the record pool (the game heap goes with it at a
    // load); here the heap stays, so the pool is freed first.
    qv_freeGroupsList();
    if (gameLibrary.poolMade) qv_objectCache_deinit(&gameLibrary.gameInfoObjectCache);
    qv_resetGameList();
    return 0;
}

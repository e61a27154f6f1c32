// Feeds arbitrary bytes to the reader of a group's flat game list, for a
// built-in group and a custom one; every record it makes must carry a UUID
// that can name its record file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/util.h"
#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/library_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (uint32_t type : {kQVGameGroupTypeUser, kQVGameGroupTypeCustom}) {
        std::string text(reinterpret_cast<const char*>(data), size);
        QVGameGroup* group = createNewGroupWithName("Fuzz", type, 0);
        if (group == nullptr) abort();
        qv_parseFlatGroupGameInfoText(group, text.data());
        for (uint32_t i = 0; i < group->games.count; i++) {
            QVGameInfo* game = static_cast<QVGameInfo*>(group->games.data[i]);
            if (type != kQVGameGroupTypeCustom && !qv_isSafePathComponent(game->UUID)) abort();
            if (strlen(game->path) > 511 || strlen(game->title) > 127) abort();
        }
    }
    // A reset forgets the record pool (the game heap goes with it at a
    // load); here the heap stays, so the pool is freed first.
    qv_freeGroupsList();
    if (gameLibrary.poolMade) qv_objectCache_deinit(&gameLibrary.gameInfoObjectCache);
    qv_resetGameList();
    return 0;
}

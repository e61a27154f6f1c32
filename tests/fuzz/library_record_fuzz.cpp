// Feeds arbitrary bytes to the reader of a game's JSON record file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/gamelibrary/gamelibrary.h"
#include "net/gamelibrary/library_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    QVGameInfo* game = qv_getGameInfoObjectFromPool();
    if (game == nullptr) abort();
    int modified = 0;
    qv_decodeGameRecordText(game, text.c_str(), &modified);
    if (game->detailsLoaded != 1 || game->bundleID[0] == '\0') abort();
    for (const char* field : {game->title, game->bundleID, game->path, game->studio, game->version,
                              game->buildNumber, game->url}) {
        if (strlen(field) > 511) abort();
    }
    if (game->downloadState == kQVGameDownloadStateQueued || game->downloadState == kQVGameDownloadStateDownloading) {
        abort();
    }
    qv_deallocGameInfo(game);
    // A reset forgets the record pool (the game heap goes with it at a
    // load); here the heap stays, so the pool is freed first.
    qv_freeGroupsList();
    if (gameLibrary.poolMade) qv_objectCache_deinit(&gameLibrary.gameInfoObjectCache);
    qv_resetGameList();
    return 0;
}

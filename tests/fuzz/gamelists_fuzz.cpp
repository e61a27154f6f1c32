// Feeds arbitrary bytes to the game-list page decoder and the schedule
// decoder (whose Seriades hand their games to the page decoder).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/mem.h"
#include "net/gamelibrary/gamelist_sync.h"
#include "net/webservice/gamelists.h"

namespace {

// Parses the same text twice, first as a page of games and then as a schedule, and aborts if a
// count is out of bounds. walk serves both results: it checks the count before indexing entries,
// then runs strlen over the strings that are set, so each is read up to its terminator.
size_t walk(const QVVESKGameList* list)
{
    if (list->count < 0 || list->count > qv_gamelist_getPageSize()) abort();
    size_t sink = 0;
    for (int i = 0; i < list->count; ++i) {
        const QVVESKGameInfo& game = list->entries[i];
        for (const char* text : {game.name, game.bundleID, game.description, game.studio, game.build.url,
                                 game.build.buildNumber, game.build.version})
            if (text != nullptr) sink += strlen(text);
    }
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The copy supplies the terminating zero the raw input lacks, since the parsers get no length.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t sink = 0;
    if (QVVESKGameList* list = qv_parseVESKGameListJSON(text.c_str())) {
        sink += walk(list);
        // The contents go first, because they are reached through the list, and then the list
        // itself.
        qv_freeGameListData(list);
        qv_free(list);
    }
    if (qv_gamelist_getPageCount() > 255) abort();
    if (QVVESKGameSchedule* schedule = qv_parseVESKGameSchedule(text.c_str())) {
        for (uint32_t i = 0; i < schedule->count; ++i) {
            const QVVESKSeriade& seriade = schedule->entries[i];
            if (seriade.name != nullptr) sink += strlen(seriade.name);
            if (seriade.startDate != nullptr) sink += strlen(seriade.startDate);
            // walk reads through its pointer at once, so a null games must be skipped here.
            if (seriade.games != nullptr) sink += walk(seriade.games);
        }
        qv_freeGameSchedule(schedule);
    }
    return sink == SIZE_MAX ? 1 : 0;
}

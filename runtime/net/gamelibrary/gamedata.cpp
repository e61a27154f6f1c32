// Deleting a game's saved data and cached scores. On its own so that the
// library's other operations do not bring the web-service client along.
#include <stdio.h>
#include <strings.h>

#include "base/filesys.h"
#include "base/util.h"
#include "net/gamelibrary/library_internal.h"
#include "net/webservice/scores.h"

void qv_deleteGameData(QVGameInfo* game)
{
    if (game == nullptr) return;
    const char* bundleID = qv_getGameInfoBundleID(game);
    // The id becomes a folder name under "/Data/": one that could name
    // another folder deletes nothing.
    if (bundleID == nullptr || !qv_isSafePathComponent(bundleID)) return;
    char id[256];
    snprintf(id, sizeof id, "%s", bundleID);
    QVPtrArray& groups = gameLibrary.groups;
    for (int g = int(groups.count) - 1; g >= 0; g--) {
        QVGameGroup* group = static_cast<QVGameGroup*>(groups.data[g]);
        if (group->type == kQVGameGroupTypeCustom) continue;
        for (int i = int(group->games.count) - 1; i >= 0; i--) {
            QVGameInfo* found = static_cast<QVGameInfo*>(group->games.data[i]);
            const char* foundID = qv_getGameInfoBundleID(found);
            if (foundID == nullptr || strcasecmp(foundID, id) != 0) continue;
            char folder[300];
            snprintf(folder, sizeof folder, "/Data/%s", id);
            sd_delete(folder, kSDDeleteRecursive | kSDDeleteRaw);
            qv_deleteVESKScores(id);
            found->dataFolderSize = -1;
            return;
        }
    }
}


// The folder the installed-games scan is reading. The host's folder record
// lives on the game heap, so a game load closes it before the heap goes;
// kept on its own so the loader does not bring the whole library along.
#include "base/filesys.h"
#include "net/gamelibrary/library_internal.h"
#include "net/net.h"

SDDirHandle* gameUpdateDir = nullptr;

void qv_closeGameListFolder(void)
{
    if (gameUpdateDir != nullptr) sd_closedir(gameUpdateDir);
    gameUpdateDir = nullptr;
}

// The game-list sync's paging: the page size the web client asks for and
// the number of pages of the list being fetched, which the game-list
// decoder sets from the answer's "count".
#ifndef QV_NET_GAMELIBRARY_GAMELIST_SYNC_H
#define QV_NET_GAMELIBRARY_GAMELIST_SYNC_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_GAMELIST_PAGE_SIZE 40

int qv_gamelist_getPageSize(void);
// Kept in one byte: counts outside 0..255 are clamped.
void qv_gamelist_setPageCount(int count);
int qv_gamelist_getPageCount(void);

#ifdef __cplusplus
}
#endif

#endif

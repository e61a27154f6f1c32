// The system menu's model: the rows a game adds (plain, checkmark and
// options items), the game's list of them, the C API and Lua-layer calls
// over it, the table of rows the menu shows, and the image a game may put
// behind the menu. Runtime thread only.
#ifndef QV_SCREENS_MENU_H
#define QV_SCREENS_MENU_H

#include <stdint.h>

#include "api/system_calls.h"
#include "base/datastructs.h"
#include "gfx/bitmap.h"

#ifdef __cplusplus
extern "C" {
#endif

// The item and menu records (QVMenuItem, QVMenu, QVMenuItemKind) are
// declared in api/system_calls.h, where the Lua layer sees them too.

enum { kMenuMaxGameItems = 3, kMenuMaxLuaGameItems = 6, kMenuMaxRows = 10 };

// The bundle ids of the two setup games (the launcher's is in
// api/system_calls.h).
#define QV_SETUP_BUNDLE_ID "com.quorvane.setup"
#define QV_SETUP_WIFI_BUNDLE_ID "com.quorvane.setupwifi"

// C API system table, slots 18 to 29.
void qv_setMenuImage(LCDBitmap* image, int xOffset);
QVMenuItem* addMenuItem(const char* title, QVMenuItemCallbackFunction* callback, void* userdata);
QVMenuItem* addCheckmarkMenuItem(const char* title, int value, QVMenuItemCallbackFunction* callback,
                                 void* userdata);
QVMenuItem* addOptionsMenuItem(const char* title, const char** optionTitles, int count,
                               QVMenuItemCallbackFunction* callback, void* userdata);
void removeAllMenuItems(void);
void removeMenuItem(QVMenuItem* item);
int getValueForMenuItem(QVMenuItem* item);
void setValueForMenuItem(QVMenuItem* item, int value);
const char* getTitleForMenuItem(QVMenuItem* item);
void setTitleForMenuItem(QVMenuItem* item, const char* title);
void* getUserdataForMenuItem(QVMenuItem* item);
void setUserdataForMenuItem(QVMenuItem* item, void* userdata);

// The Lua layer's calls are declared with the records in api/system_calls.h.
QVMenuItem* qv_copyMenuItem(const QVMenuItem* item);
void qv_freeMenuItem(QVMenuItem* item);
void qv_resetSystemMenu(void);
void qv_setMenuLanguage(int language);
void qv_setupMenuItems(void);
void qv_setLaunchAnimationActive(int flag);
int qv_getLaunchAnimationActive(void);
void callCallbackForMenuItemsInMenu(QVMenu* list);

// The row table, rebuilt each time the menu opens.
typedef void (*QVMenuRowAction)(int row);
extern const char* menuNames[kMenuMaxRows];
extern QVMenuRowAction menuActions[kMenuMaxRows];
extern uint8_t menuItemCount;
extern uint8_t customMenuItemCount;
extern uint8_t volumeRowIndex;
extern uint8_t screenshotRowIndex;
extern const char* kMenuNameVolume;
extern const char* kMenuNameHome;
extern const char* kMenuNameSettings;
extern const char* kMenuNameScreenshot;
extern const char* kMenuNameSaved;
extern const char* kMenuNameCatalog;

// The game rows' actions: A, and Left (-1) / Right (+1).
void qv_menuItemAction(int row);
void qv_menuItemLeftRight(int row, int direction);
// The game item shown in a row, or null for a fixed row.
QVMenuItem* qv_menuItemForRow(int row);

// The menu image: an owned 400x240 copy or null, and its offset (0-200).
LCDBitmap* qv_getMenuImage(void);
int qv_getMenuImageXOffset(void);
void qv_dropMenuImage(void);

#ifdef __cplusplus
}
#endif

#endif

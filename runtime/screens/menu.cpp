#include "screens/menu.h"

#include <string.h>

#include "api/gameapi.h"
#include "api/system_calls.h"
#include "base/mem.h"
#include "platform/platform.h"
#include "screens/menuscreen.h"
#include "screens/modal.h"
#include "system/localization.h"
#include "system/quorvane.h"

const char* menuNames[kMenuMaxRows] = {};
QVMenuRowAction menuActions[kMenuMaxRows] = {};
uint8_t menuItemCount = 0;
uint8_t customMenuItemCount = 0;
uint8_t volumeRowIndex = 0;
uint8_t screenshotRowIndex = 0;
const char* kMenuNameVolume = "volume";
const char* kMenuNameHome = "home";
const char* kMenuNameSettings = "settings";
const char* kMenuNameScreenshot = "screenshot";
const char* kMenuNameSaved = "saved";
const char* kMenuNameCatalog = "catalog\u2728";

namespace {

QVMenu* systemMenu = nullptr;
int launchAnimationActive = 0;
LCDBitmap* pauseImage = nullptr;
uint8_t pauseImageXOffset = 0;
bool imageSizeWarnOnce = false;

// Every byte through the C locale's lower-case map: ASCII letters change,
// UTF-8 sequences pass unchanged.
char* lowercaseCopy(const char* title)
{
    char* copy = qv_strdup(title);
    if (copy == nullptr) return nullptr;
    for (char* p = copy; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    return copy;
}

QVMenu* newMenu(int capacity)
{
    QVMenu* menu = static_cast<QVMenu*>(qv_calloc(1, sizeof(QVMenu)));
    if (menu == nullptr) return nullptr;
    qv_ptrArray_init(&menu->items, uint16_t(capacity));
    return menu;
}

void freeMenu(QVMenu* menu)
{
    if (menu == nullptr) return;
    for (uint32_t i = 0; i < menu->items.count; ++i) qv_freeMenuItem(static_cast<QVMenuItem*>(menu->items.data[i]));
    qv_ptrArray_deinit(&menu->items);
    qv_free(menu);
}

QVMenu* copyMenu(const QVMenu* menu)
{
    if (menu == nullptr) return nullptr;
    QVMenu* copy = newMenu(int(menu->items.count));
    if (copy == nullptr) return nullptr;
    copy->flags = menu->flags;
    for (uint32_t i = 0; i < menu->items.count; ++i) {
        QVMenuItem* item = qv_copyMenuItem(static_cast<const QVMenuItem*>(menu->items.data[i]));
        if (item != nullptr && !qv_ptrArray_add(&copy->items, item)) qv_freeMenuItem(item);
    }
    return copy;
}

QVPtrArray* copyTitles(const char* const* titles, int count)
{
    QVPtrArray* array = static_cast<QVPtrArray*>(qv_calloc(1, sizeof(QVPtrArray)));
    if (array == nullptr) return nullptr;
    qv_ptrArray_init(array, 4);
    for (int i = 0; i < count; ++i) {
        char* t = qv_strdup(titles[i] != nullptr ? titles[i] : "");
        if (t == nullptr || !qv_ptrArray_add(array, t)) qv_free(t);
    }
    return array;
}

int optionCount(const QVMenuItem* item)
{
    return item->optionTitles != nullptr ? int(item->optionTitles->count) : 0;
}

QVMenuItem* addItem(const char* title, int kind, int value, QVMenuItemCallbackFunction* callback, void* userdata)
{
    QVMenu* list = qv_getSystemMenu();
    if (list == nullptr || list->items.count >= kMenuMaxGameItems) return nullptr;
    QVMenuItem* item = qv_newMenuItem(list, title);
    if (item == nullptr) return nullptr;
    item->kind = kind;
    item->value = value;
    item->callback = callback;
    item->userdata = userdata;
    return item;
}

void releaseIfUnused(QVMenuItem* item)
{
    item->retainCount--;
    if (item->retainCount <= 0 && !qv_menuItemIsInSystemMenu(item)) qv_freeMenuItem(item);
}

}  // namespace

extern "C" {

QVMenu* qv_getSystemMenu(void)
{
    if (systemMenu == nullptr) systemMenu = newMenu(kMenuMaxGameItems);
    return systemMenu;
}

QVMenuItem* qv_newMenuItem(QVMenu* list, const char* title)
{
    if (title == nullptr) {
        qv_nullCheckFailed("qv_newMenuItem", "title");
        return nullptr;
    }
    if (list == nullptr) return nullptr;
    QVMenuItem* item = static_cast<QVMenuItem*>(qv_calloc(1, sizeof(QVMenuItem)));
    if (item == nullptr) return nullptr;
    item->title = qv_strdup(title);
    item->lowercaseTitle = lowercaseCopy(title);
    item->luaReference = -2;
    item->retainCount = 1;
    if (item->title == nullptr || item->lowercaseTitle == nullptr || !qv_ptrArray_add(&list->items, item)) {
        qv_free(item->title);
        qv_free(item->lowercaseTitle);
        qv_free(item);
        return nullptr;
    }
    return item;
}

QVMenuItem* addMenuItem(const char* title, QVMenuItemCallbackFunction* callback, void* userdata)
{
    return addItem(title, kMenuItemPlain, 0, callback, userdata);
}

QVMenuItem* addCheckmarkMenuItem(const char* title, int value, QVMenuItemCallbackFunction* callback, void* userdata)
{
    return addItem(title, kMenuItemCheckmark, value, callback, userdata);
}

QVMenuItem* addOptionsMenuItem(const char* title, const char** optionTitles, int count,
                               QVMenuItemCallbackFunction* callback, void* userdata)
{
    if (optionTitles == nullptr) {
        qv_nullCheckFailed("addOptionsMenuItem", "optionTitles");
        return nullptr;
    }
    if (count < 0) count = 0;
    QVMenuItem* item = addItem(title, kMenuItemOptions, 0, callback, userdata);
    if (item != nullptr) item->optionTitles = copyTitles(optionTitles, count);
    return item;
}

void qv_removeMenuItem(QVMenu* list, QVMenuItem* item)
{
    if (list == nullptr || item == nullptr) return;
    if (qv_ptrArray_remove(&list->items, item) == nullptr) return;
    releaseIfUnused(item);
}

void qv_removeAllMenuItems(QVMenu* list)
{
    if (list == nullptr) return;
    while (list->items.count > 0) qv_removeMenuItem(list, static_cast<QVMenuItem*>(list->items.data[0]));
}

void removeAllMenuItems(void) { qv_removeAllMenuItems(systemMenu); }
void removeMenuItem(QVMenuItem* item) { qv_removeMenuItem(systemMenu, item); }

int qv_getMenuItemValue(QVMenuItem* item)
{
    if (item == nullptr) {
        qv_nullCheckFailed("qv_getMenuItemValue", "menuItem");
        return 0;
    }
    return item->value;
}

void qv_setMenuItemValue(QVMenuItem* item, int value)
{
    if (item != nullptr) item->value = value;
}

const char* qv_getMenuItemTitle(QVMenuItem* item)
{
    if (item == nullptr) {
        qv_nullCheckFailed("qv_getMenuItemTitle", "menuItem");
        return nullptr;
    }
    return qvxversion > 10999 ? item->title : item->lowercaseTitle;
}

void qv_setMenuItemTitle(QVMenuItem* item, const char* title)
{
    if (item == nullptr || title == nullptr) return;
    char* t = qv_strdup(title);
    char* lower = lowercaseCopy(title);
    if (t == nullptr || lower == nullptr) {
        qv_free(t);
        qv_free(lower);
        return;
    }
    qv_free(item->title);
    qv_free(item->lowercaseTitle);
    item->title = t;
    item->lowercaseTitle = lower;
}

int getValueForMenuItem(QVMenuItem* item) { return qv_getMenuItemValue(item); }
void setValueForMenuItem(QVMenuItem* item, int value) { qv_setMenuItemValue(item, value); }
const char* getTitleForMenuItem(QVMenuItem* item) { return qv_getMenuItemTitle(item); }
void setTitleForMenuItem(QVMenuItem* item, const char* title) { qv_setMenuItemTitle(item, title); }

void* getUserdataForMenuItem(QVMenuItem* item)
{
    if (item == nullptr) {
        qv_nullCheckFailed("getUserdataForMenuItem", "menuItem");
        return nullptr;
    }
    return item->userdata;
}

void setUserdataForMenuItem(QVMenuItem* item, void* userdata)
{
    if (item == nullptr) {
        qv_nullCheckFailed("setUserdataForMenuItem", "menuItem");
        return;
    }
    item->userdata = userdata;
}

void qv_retainMenuItem(QVMenuItem* item)
{
    if (item != nullptr) item->retainCount++;
}

void qv_releaseMenuItem(QVMenuItem* item)
{
    if (item != nullptr) releaseIfUnused(item);
}

int qv_menuItemIsInSystemMenu(QVMenuItem* item)
{
    if (item == nullptr || systemMenu == nullptr) return 0;
    return qv_ptrArray_exists(&systemMenu->items, item) ? 1 : 0;
}

QVMenuItem* qv_copyMenuItem(const QVMenuItem* item)
{
    if (item == nullptr) return nullptr;
    QVMenuItem* copy = static_cast<QVMenuItem*>(qv_calloc(1, sizeof(QVMenuItem)));
    if (copy == nullptr) return nullptr;
    copy->kind = item->kind;
    copy->title = item->title != nullptr ? qv_strdup(item->title) : nullptr;
    copy->lowercaseTitle = item->lowercaseTitle != nullptr ? qv_strdup(item->lowercaseTitle) : nullptr;
    copy->value = item->value;
    if (item->optionTitles != nullptr)
        copy->optionTitles = copyTitles(const_cast<const char* const*>(
                                            reinterpret_cast<char* const*>(item->optionTitles->data)),
                                        int(item->optionTitles->count));
    copy->changed = item->changed;
    copy->subItems = copyMenu(item->subItems);
    copy->luaReference = -2;
    if (item->luaReference != -2 && L != nullptr)
        copy->luaReference = qv_screenHooks.copyLuaReference != nullptr
                                 ? qv_screenHooks.copyLuaReference(item->luaReference)
                                 : tx_menu_copyLuaReference(item->luaReference);
    copy->callback = item->callback;
    copy->userdata = item->userdata;
    copy->retainCount = 1;
    return copy;
}

void qv_freeMenuItem(QVMenuItem* item)
{
    if (item == nullptr) return;
    qv_free(item->title);
    qv_free(item->lowercaseTitle);
    freeMenu(item->subItems);
    if (item->optionTitles != nullptr) {
        for (uint32_t i = 0; i < item->optionTitles->count; ++i) qv_free(item->optionTitles->data[i]);
        qv_ptrArray_deinit(item->optionTitles);
        qv_free(item->optionTitles);
    }
    if (item->luaReference != -2 && L != nullptr) {
        if (qv_screenHooks.releaseLuaReference != nullptr)
            qv_screenHooks.releaseLuaReference(item->luaReference);
        else
            tx_menu_releaseLuaReference(item->luaReference);
    }
    qv_free(item);
}

void qv_resetSystemMenu(void)
{
    if (systemMenu == nullptr) return;
    qv_removeAllMenuItems(systemMenu);
    QVMenu* menu = systemMenu;
    systemMenu = nullptr;
    freeMenu(menu);
}

void qv_setMenuLanguage(int language)
{
    bool jp = language == kLanguageJapanese;
    kMenuNameVolume = jp ? "ボリューム" : "volume";
    kMenuNameHome = jp ? "ホーム" : "home";
    kMenuNameSettings = jp ? "設定" : "settings";
    kMenuNameScreenshot = jp ? "画面ショット" : "screenshot";
    kMenuNameSaved = jp ? "保存されました" : "saved";
}

void qv_setLaunchAnimationActive(int flag) { launchAnimationActive = flag; }
int qv_getLaunchAnimationActive(void) { return launchAnimationActive; }

QVMenuItem* qv_menuItemForRow(int row)
{
    if (systemMenu == nullptr || row < 0 || row >= customMenuItemCount || uint32_t(row) >= systemMenu->items.count)
        return nullptr;
    return static_cast<QVMenuItem*>(systemMenu->items.data[row]);
}

void qv_setupMenuItems(void)
{
    int n = 0;
    if (systemMenu != nullptr) {
        uint32_t count = systemMenu->items.count;
        if (count > kMenuMaxLuaGameItems) count = kMenuMaxLuaGameItems;
        for (uint32_t i = 0; i < count; ++i) {
            menuNames[n] = static_cast<QVMenuItem*>(systemMenu->items.data[i])->lowercaseTitle;
            menuActions[n] = qv_menuItemAction;
            ++n;
        }
    }
    customMenuItemCount = uint8_t(n);
    volumeRowIndex = uint8_t(n);
    menuNames[n] = kMenuNameVolume;
    menuActions[n++] = volumeAction;

    const char* id = qv_screen_bundleID();
    bool launcher = id != nullptr && strcmp(id, QV_LAUNCHER_BUNDLE_ID) == 0;
    bool setup = id != nullptr && (strcmp(id, QV_SETUP_BUNDLE_ID) == 0 || strcmp(id, QV_SETUP_WIFI_BUNDLE_ID) == 0);
    if (!launcher) {
        if (!setup || launchAnimationActive) {
            menuNames[n] = kMenuNameHome;
            menuActions[n++] = homeAction;
        }
    } else if (launchAnimationActive) {
        menuNames[n] = kMenuNameHome;
        menuActions[n++] = homeAction;
    } else {
        menuNames[n] = kMenuNameSettings;
        menuActions[n++] = settingsAction;
        if (qv_screen_catalogAvailable()) {
            menuNames[n] = kMenuNameCatalog;
            menuActions[n++] = catalogAction;
        }
    }
    screenshotRowIndex = uint8_t(n);
    menuNames[n] = kMenuNameScreenshot;
    menuActions[n++] = snapshotAction;
    menuItemCount = uint8_t(n);
    for (int i = n; i < kMenuMaxRows; ++i) {
        menuNames[i] = nullptr;
        menuActions[i] = nullptr;
    }
}

void qv_menuItemAction(int row)
{
    QVMenuItem* item = qv_menuItemForRow(row);
    if (item == nullptr) return;
    qv_screen_playSound(kSystemSoundAction);
    switch (item->kind) {
    case kMenuItemPlain:
        item->changed = 1;
        qv_menuMarkExitingWithAction();
        qv_exitMenu(1);
        return;
    case kMenuItemCheckmark:
        item->value = item->value == 0 ? 1 : 0;
        break;
    case kMenuItemOptions: {
        int count = optionCount(item);
        item->value = count > 0 ? (item->value + 1) % count : 0;
        break;
    }
    default:
        return;
    }
    item->changed = 1;
    qv_menuRedrawRows();
}

void qv_menuItemLeftRight(int row, int direction)
{
    QVMenuItem* item = qv_menuItemForRow(row);
    if (item == nullptr) return;
    qv_screen_playSound(direction < 0 ? kSystemSoundSelectionReverse : kSystemSoundSelection);
    if (item->kind == kMenuItemOptions) {
        int count = optionCount(item);
        item->value = count > 0 ? (item->value + count + (direction < 0 ? -1 : 1)) % count : 0;
    } else if (item->kind == kMenuItemCheckmark) {
        item->value = item->value == 0 ? 1 : 0;
    } else {
        return;
    }
    item->changed = 1;
    qv_menuRedrawRows();
}

void callCallbackForMenuItemsInMenu(QVMenu* list)
{
    if (list == nullptr) return;
    QVPtrArray copies;
    qv_ptrArray_init(&copies, 4);
    for (uint32_t i = 0; i < list->items.count; ++i) {
        QVMenuItem* item = static_cast<QVMenuItem*>(list->items.data[i]);
        if (!item->changed) continue;
        QVMenuItem* copy = qv_copyMenuItem(item);
        item->changed = 0;
        if (copy != nullptr && !qv_ptrArray_add(&copies, copy)) qv_freeMenuItem(copy);
    }
    for (uint32_t i = 0; i < copies.count; ++i) {
        QVMenuItem* copy = static_cast<QVMenuItem*>(copies.data[i]);
        if (L != nullptr && copy->luaReference != -2) {
            if (qv_screenHooks.callMenuItemLua != nullptr)
                qv_screenHooks.callMenuItemLua(copy);
            else
                tx_menu_callItemLua(copy);
        } else if (copy->callback != nullptr)
            copy->callback(copy->userdata);
        copy->changed = 0;
        callCallbackForMenuItemsInMenu(copy->subItems);
        qv_releaseMenuItem(copy);
    }
    qv_ptrArray_deinit(&copies);
}

void qv_setMenuImage(LCDBitmap* image, int xOffset)
{
    pauseImageXOffset = uint8_t(xOffset < 0 ? 0 : xOffset > 200 ? 200 : xOffset);
    if (image == nullptr) {
        freeLCDBitmap(pauseImage);
        pauseImage = nullptr;
        return;
    }
    if (LCDBitmap_fullWidth(image) != 400 || LCDBitmap_fullHeight(image) != 240) {
        if (!imageSizeWarnOnce) {
            imageSizeWarnOnce = true;
            logToConsole("Error: The image passed to setMenuImage() must be 400 x 240 pixels.\n");
        }
        return;
    }
    LCDBitmap* copy = LCDBitmap_copy(image);
    if (copy == nullptr) return;
    freeLCDBitmap(pauseImage);
    pauseImage = copy;
}

LCDBitmap* qv_getMenuImage(void) { return pauseImage; }
int qv_getMenuImageXOffset(void) { return pauseImageXOffset; }

void qv_dropMenuImage(void)
{
    freeLCDBitmap(pauseImage);
    pauseImage = nullptr;
    pauseImageXOffset = 0;
}

}

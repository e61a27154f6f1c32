/* The C API probe: a C11 game that runs one group of checks, chosen by its
 * launch arguments, and reports each result as a "name=value" line through
 * the system table's logToConsole. It uses nothing but the public header
 * and the C library.
 *
 * Groups: "system" (system, display, file and JSON slots at init),
 * "cupdate" (its own update and button callback from init, no Lua),
 * "luaupdate" (its own update from the init Lua event), "updateerror" (an
 * update that calls error), "flip" (setFlipped(1, 0) at init); any other
 * value only reports events. Every event is reported as "event=N,ARG"; key
 * 'i' reports the system information record, key 'd' the device table. */
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

#define PROBE_EXPORT __attribute__((visibility("default")))

static QVApi* api = NULL;
static char group[64];
static int updates = 0;

static int isGroup(const char* name) { return strcmp(group, name) == 0; }

static void reportSystemInfo(void)
{
    const QVSystemInfo* info = api->system->getSystemInfo();
    api->system->logToConsole("sysinfo=%u,%u,%u,%u", (unsigned)info->runtimeVersion, (unsigned)info->language,
                              (unsigned)info->gameVersion, (unsigned)info->reserved);
}

static void checkDisplay(void)
{
    static const unsigned int scales[] = {0, 1, 2, 3, 4, 8};
    for (size_t i = 0; i < sizeof scales / sizeof scales[0]; ++i) {
        api->display->setScale(scales[i]);
        api->system->logToConsole("scale_%u=%dx%d", scales[i], api->display->getWidth(), api->display->getHeight());
    }
    api->display->setScale(1);
}

static void checkDates(void)
{
    const qv_sys* sys = api->system;
    QVDateTime date;
    /* 2001-01-01 01:01:01 UTC: one leap year and an hour, a minute and a
     * second after the device's epoch. */
    const uint32_t epoch = 366u * 86400u + 3661u;
    sys->convertEpochToDateTime(epoch, &date);
    sys->logToConsole("date=%04u-%02u-%02u %02u:%02u:%02u weekday %u", (unsigned)date.year, (unsigned)date.month,
                      (unsigned)date.day, (unsigned)date.hour, (unsigned)date.minute, (unsigned)date.second,
                      (unsigned)date.weekday);
    sys->logToConsole("date_roundtrip=%u", (unsigned)sys->convertDateTimeToEpoch(&date));
    QVDateTime before = {1999, 12, 31, 5, 23, 59, 59};
    sys->logToConsole("date_1999=%u", (unsigned)sys->convertDateTimeToEpoch(&before));
}

static void checkFiles(void)
{
    const qv_file* file = api->file;
    SDFile* f = file->open("probe.txt", kFileWrite);
    if (f != NULL) {
        file->write(f, "hello", 5);
        file->close(f);
    }
    char text[16] = {0};
    f = file->open("probe.txt", kFileReadData | 0x80);
    if (f != NULL) {
        file->read(f, text, sizeof text - 1);
        file->close(f);
    }
    api->system->logToConsole("fopen_raw_bit=%s", f != NULL ? text : "(failed)");
    f = file->open("../../outside.txt", kFileReadData);
    api->system->logToConsole("fopen_escape=%s", f != NULL ? "opened" : "refused");
    if (f != NULL) file->close(f);
}

static int jsonValues = 0;
static void countValue(json_decoder* decoder, int pos, json_value value)
{
    (void)decoder;
    (void)pos;
    if (value.type == kJSONInteger) jsonValues += value.data.intval;
}

static void checkJSON(void)
{
    json_decoder decoder;
    memset(&decoder, 0, sizeof decoder);
    decoder.didDecodeArrayValue = countValue;
    api->system->logToConsole("json_null=%d", api->json->decodeString(&decoder, NULL, NULL));
    const int ok = api->json->decodeString(&decoder, "[1, 2, 39]", NULL);
    api->system->logToConsole("json_sum=%d,%d", ok, jsonValues);
}

static void checkTables(void)
{
    const qv_sys* sys = api->system;
    void* p = sys->realloc(NULL, 0);
    sys->logToConsole("realloc_null_zero=%s", p == NULL ? "null" : "pointer");
    char* text = NULL;
    const int n = sys->formatString(&text, "%d-%s", 42, "x");
    sys->logToConsole("format=%d,%s", n, text != NULL ? text : "(null)");
    sys->realloc(text, 0);
    sys->logToConsole("slot43=%s", sys->reserved43 == NULL ? "null" : "set");
    sys->logToConsole("timezone=%d", (int)sys->getTimezoneOffset());
    if (api->device == NULL) {
        sys->logToConsole("device=null");
    } else {
        const void* const* slots = (const void* const*)(const void*)api->device;
        int set = 0;
        for (size_t i = 0; i < sizeof(qv_device) / sizeof(void*); ++i) set += slots[i] != NULL;
        sys->logToConsole("device=%d", set);
    }
}

static int update(void* userdata)
{
    (void)userdata;
    ++updates;
    if (isGroup("updateerror"))
        api->system->error("update failed in frame %d", updates);
    else
        api->system->logToConsole("update");
    return 1;
}

static int buttons(uint32_t button, int down, uint32_t when, void* userdata)
{
    (void)when;
    (void)userdata;
    api->system->logToConsole("button=%u,%d", (unsigned)button, down);
    return 0;
}

/* A C function for Lua (registered by the test): raises a 1500-character
 * text through the system table's error slot. */
PROBE_EXPORT int qvprobe_raise(lua_State* L)
{
    (void)L;
    char text[1501];
    memset(text, 'x', 1500);
    text[1500] = '\0';
    api->system->error("%s", text);
    api->system->logToConsole("raise_returned=1");
    return 0;
}

PROBE_EXPORT int qvprobe_updates(void) { return updates; }

PROBE_EXPORT int eventHandler(QVApi* table, QVGameEvent event, uint32_t arg)
{
    api = table;
    api->system->logToConsole("event=%d,%u", (int)event, (unsigned)arg);
    if (event == kEventInit) {
        const char* args = api->system->getLaunchArgs(NULL);
        snprintf(group, sizeof group, "%s", args != NULL ? args : "");
        api->system->logToConsole("group=%s", group);
        if (isGroup("system")) {
            checkTables();
            checkDisplay();
            checkDates();
            checkFiles();
            checkJSON();
            reportSystemInfo();
        }
        if (isGroup("flip")) api->display->setFlipped(1, 0);
        if (isGroup("cupdate") || isGroup("updateerror")) api->system->setUpdateCallback(update, NULL);
        if (isGroup("cupdate")) api->system->setButtonCallback(buttons, NULL, 8);
    }
    if (event == kEventInitLua && isGroup("luaupdate")) api->system->setUpdateCallback(update, NULL);
    if (event == kEventKeyPressed && arg == 'i') reportSystemInfo();
    if (event == kEventKeyPressed && arg == 'd')
        api->system->logToConsole("device=%s", api->device == NULL ? "null" : "set");
    return 0;
}

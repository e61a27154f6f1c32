/*
 * Keeps the device's serial number, account token and player id for the rest of the runtime. The
 * token is looked up in the cache, then in the secure storage, then in the legacy file, whose
 * content is moved to the storage. Callers get game-heap copies while the cached originals stay on
 * the host heap. Setting a token updates cache and storage together and schedules an event for the
 * running game; the player id is read from a JSON file on request.
 */
#include "system/account.h"

#include "base/system_reads.h"

#include <stdlib.h>
#include <string.h>

#include "api/gameapi.h"
#include "base/filesys.h"
#include "base/json/json.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "base/runloop.h"
#include "net/net.h"
#include "platform/platform.h"

namespace {

// Twelve characters and a terminator. The initial text is not in serial form, so serialValue ranks
// it last.
char serialNumber[13] = "<not set>";
char* access_token = nullptr;  // host heap
char* player_id = nullptr;     // host heap

// Overwrites the text before freeing it, so the token does not linger in released memory.
void freeSecret(char* text)
{
    if (text == nullptr) return;
    qv_zeroize(text, strlen(text));
    free(text);
}

// Maps a serial to a number for ordering. "QVD0-0000123" gives 123 + 48 * 100000 - 2800000 =
// 2000123, and the same serial with 'E' gives 1000123. Five digits stay below 100000, so the
// fourth character outweighs them. Text not in the serial form gets the largest int and sorts
// last.
int serialValue(const char* serial)
{
    if (serial == nullptr || strlen(serial) != 12 || serial[0] != 'Q' || serial[1] != 'V' || serial[4] != '-')
        return 2147483647;
    int base;
    switch (serial[2]) {
    case 'D': base = -2800000; break;
    case 'E': base = -3800000; break;
    case 'U': base = -1800000; break;
    default: base = -800000; break;
    }
    // The digits from the eighth character on, read as a decimal number.
    int digits = static_cast<int>(strtol(serial + 7, nullptr, 10));
    return digits + static_cast<unsigned char>(serial[3]) * 100000 + base;
}

int notifyRegistrationChangeListener(void*)
{
    // The event is skipped when no Lua state exists.
    if (L != nullptr) lua_callEventHandler(L, "deviceRegistrationChanged", 0);
    return 0;
}

// Moves a token file left by an older system into the secure storage.
void migrateLegacyTokenFile()
{
    SDFileStat st;
    // Only a regular file of 1 to 4096 bytes is taken as a token.
    if (sd_stat(QV_LEGACY_TOKEN_PATH, &st) != 0 || st.isdir || st.size == 0 || st.size > 4096) return;
    SDFileHandle* file = sd_open(QV_LEGACY_TOKEN_PATH, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) return;
    // The extra byte leaves room for the terminator when the whole file is read.
    char* text = static_cast<char*>(calloc(1, st.size + 1));
    int n = text ? sd_read(file, text, st.size) : -1;
    sd_close(file);
    if (n > 0) {
        text[n] = 0;
        freeSecret(access_token);
        // The token is cached even if the storage refuses it, so this session can still use it.
        access_token = strdup(text);
        // The file is removed only once the store holds the token, so a
        // failed move loses nothing.
        if (secureStorage_storeAccountToken(text)) sd_delete(QV_LEGACY_TOKEN_PATH, kSDDeleteRaw);
    }
    if (text != nullptr) freeSecret(text);
}

// Errors are dropped; player_id keeps whatever playerIdDecodeValue has stored.
void playerIdDecodeError(json_decoder*, const char*, int) {}

// Called by the JSON decoder for table values; only "username" matters. A repeated key replaces
// the earlier value, and a value that is not a string clears the id.
void playerIdDecodeValue(json_decoder*, const char* key, json_value value)
{
    if (strcmp(key, "username") != 0) return;
    free(player_id);
    player_id = (value.type == kJSONString && value.data.stringval) ? strdup(value.data.stringval) : nullptr;
}

}  // namespace

extern "C" {

const char* qv_getSerialNumber(void) { return serialNumber; }

void qv_setSerialNumber(const char* serial)
{
    if (serial == nullptr) return;
    strncpy(serialNumber, serial, 12);
    // strncpy adds no terminator when the serial has 12 or more characters; longer text is cut to
    // 12.
    serialNumber[12] = 0;
}

// Two texts that are not valid serials compare as equal, since both get the same value.
int qv_compareSerialNumbers(const char* a, const char* b)
{
    int va = serialValue(a), vb = serialValue(b);
    return va < vb ? -1 : va > vb ? 1 : 0;
}

void qv_setAccessToken(const char* token)
{
    freeSecret(access_token);
    access_token = nullptr;
    if (token != nullptr) {
        access_token = strdup(token);
        secureStorage_storeAccountToken(token);
    } else {
        secureStorage_deleteAccountToken();
        // The legacy file has to go as well, or the next qv_getAccessToken would find the cache
        // and storage empty and import the old token again.
        sd_delete(QV_LEGACY_TOKEN_PATH, kSDDeleteRaw);
        qv_deleteAndRefreshGameList();
    }
    // Queued rather than called here, so the Lua handler does not run inside the caller.
    addRunloopCallback(notifyRegistrationChangeListener, nullptr);
}

void qv_moveLegacyTokenFile(void)
{
    // The access rule lets games read the legacy file's name (for this very
    // move): the file must be gone before the first game runs.
    if (sd_stat(QV_LEGACY_TOKEN_PATH, nullptr) != 0) return;
    if (access_token == nullptr) access_token = secureStorage_getAccountToken();
    if (access_token != nullptr)
        sd_delete(QV_LEGACY_TOKEN_PATH, kSDDeleteRaw);  // the store already holds the token
    else
        migrateLegacyTokenFile();
}

// Finding no token is not remembered, so each call repeats the storage and file lookup until one
// appears.
char* qv_getAccessToken(void)
{
    if (access_token == nullptr) {
        access_token = secureStorage_getAccountToken();
        if (access_token == nullptr)
            migrateLegacyTokenFile();
        else
            sd_delete(QV_LEGACY_TOKEN_PATH, kSDDeleteRaw);  // the store already holds the token
    }
    return access_token ? qv_strdup(access_token) : nullptr;
}

// An empty token counts as not registered. The copy made for the test is wiped before it is freed.
int qv_deviceIsRegistered(void)
{
    char* token = qv_getAccessToken();
    int registered = token != nullptr && token[0] != 0;
    if (token != nullptr) {
        qv_zeroize(token, strlen(token));
        qv_free(token);
    }
    return registered;
}

void qv_loadPlayerId(void)
{
    // An id already loaded is kept; call qv_clearPlayerId first to read the file again.
    if (player_id != nullptr) return;
    SDFileHandle* file = sd_open(QV_ACCOUNT_INFO_PATH, kSDOpenRead | kSDOpenRaw);
    if (file == nullptr) return;
    // Stays -1 if the seek fails, which skips the read below.
    int size = -1;
    if (sd_seek(file, 0, 2) == 0) size = sd_tell(file);
    if (size >= 0 && sd_seek(file, 0, 0) == 0) {
        char* buffer = static_cast<char*>(qv_malloc(static_cast<size_t>(size) + 1));
        if (buffer != nullptr) {
            // A short read is not decoded, since it would hand the decoder a cut-off document.
            if (sd_read(file, buffer, static_cast<uint32_t>(size)) == size) {
                buffer[size] = 0;
                json_decoder decoder = {};
                decoder.decodeError = playerIdDecodeError;
                decoder.didDecodeTableValue = playerIdDecodeValue;
                json_decodeString(&decoder, buffer, nullptr);
            }
            qv_free(buffer);
        }
    }
    sd_close(file);
}

char* qv_getPlayerId(void) { return player_id ? qv_strdup(player_id) : nullptr; }

void qv_clearPlayerId(void)
{
    free(player_id);
    player_id = nullptr;
}

void qv_resetAccountCache(void)
{
    freeSecret(access_token);
    access_token = nullptr;
    qv_clearPlayerId();
}

}

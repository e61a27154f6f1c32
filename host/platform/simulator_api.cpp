/*
 * Carries out what a running game asks of the desktop: writing a picture, fetching a URL, opening
 * one in the browser and ending the process. A request goes ahead only if allowed() finds that the
 * current game is "/"; otherwise a warning line is its whole effect. Pictures go from one-bit rows
 * to 8-bit channels to a PNG built in memory, and URLs must pass isWebURL() before they are used.
 * Both URL calls keep the game's update loop stopped while they block. Between calls only the last
 * fetched body and the window's callbacks are kept.
 */
#include "simulator_api.h"

#include <curl/curl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include "api/gameapi.h"
#include "api/lua/luarun.h"
#include "system/quorvane.h"
#include "system/gameload.h"
#include "gfx/bitmap.h"
#include "platform/platform.h"
#include "platform_hooks.h"
#include "startup.h"

namespace {

// Guards seams, which setSimulatorApiSeams() replaces as a whole and currentSeams() copies.
std::mutex seamsMutex;
qvhost::SimulatorApiSeams seams;

// Returns a copy so that the lock is gone before a callback runs; a callback may then call
// setSimulatorApiSeams() without deadlocking on this non-recursive mutex.
qvhost::SimulatorApiSeams currentSeams()
{
    std::lock_guard<std::mutex> guard(seamsMutex);
    return seams;
}

// The body of the last fetch, kept until the next.
std::vector<char> urlBuffer;

// Refuses a call of a game that is not the developer's own.
bool allowed(const char* function)
{
    if (qvhost::developerGameRunning()) return true;
    logWarningToConsole("quorvane.simulator.%s is only available to a game run from its own folder", function);
    return false;
}

// Stops the game's update loop for the duration of a blocking call, as
// quorvane.stop() and quorvane.start() do.
class UpdatesStopped {
public:
    UpdatesStopped()
    {
        // A loop that is not running stays as it is, so the destructor does not start one that was
        // already stopped before the call.
        if (L != nullptr && lua_isRunning()) {
            tx_quorvane_stop(L);
            stopped_ = true;
        }
    }
    ~UpdatesStopped()
    {
        if (stopped_ && L != nullptr) tx_quorvane_start(L);
    }
    // A copy would carry stopped_ along and start the loop a second time.
    UpdatesStopped(const UpdatesStopped&) = delete;
    UpdatesStopped& operator=(const UpdatesStopped&) = delete;

private:
    bool stopped_ = false;
};

// PNG stores integers most significant byte first, whatever the host's order: 400 is 0x190 and
// goes out as 00 00 01 90.
void putBig32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Appends one PNG chunk. The length counts the body alone, while the CRC covers type and body;
// IEND, which is empty, therefore has length 0 and a CRC over its four letters.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* body, size_t length)
{
    putBig32(out, uint32_t(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) out.insert(out.end(), body, body + length);
    const uLong crc = crc32(0L, out.data() + start, uInt(out.size() - start));
    putBig32(out, uint32_t(crc));
}

// libcurl calls this once for each piece of the body that arrives. A return value other than the
// piece's size makes it abort the transfer with an error, which tx_getURL_cpp() treats as a failed
// fetch.
size_t collectBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* body = static_cast<std::vector<char>*>(userdata);
    const size_t n = size * count;
    // A body the int length cannot give back is cut off as a failed read.
    if (body->size() + n > size_t(std::numeric_limits<int>::max())) return 0;
    body->insert(body->end(), data, data + n);
    return n;
}

}  // namespace

namespace qvhost {

// No current game (null) counts as not the developer's, so allowed() refuses then too.
bool developerGameRunning()
{
    const char* game = qv_getCurrentGame();
    return game != nullptr && strcmp(game, "/") == 0;
}

void setSimulatorApiSeams(const SimulatorApiSeams& next)
{
    std::lock_guard<std::mutex> guard(seamsMutex);
    seams = next;
}

void simulatorExit(int code)
{
    if (!allowed("exit")) return;
    SimulatorApiSeams s = currentSeams();
    // With a callback installed, control comes back to the caller once the callback returns;
    // exit() is not tried after it.
    if (s.exitProcess != nullptr) {
        s.exitProcess(code);
        return;
    }
    exit(code);
}

// Works on the text alone: the file need not exist and links are not followed. With HOME=/home/u,
// "~/a/../b.png" becomes "/home/u/b.png".
std::string normalisePicturePath(const std::string& path)
{
    std::string expanded = path;
    // Only "~" and "~/" are expanded; "~name/x" is taken as a relative path. substr(1) drops the
    // tilde and keeps the slash.
    if (expanded == "~" || expanded.rfind("~/", 0) == 0) {
        const char* home = getenv("HOME");
        expanded = std::string(home != nullptr ? home : "") + expanded.substr(1);
    }
    // With an error code a failure does not throw; it gives the empty string that
    // tx_graphics_writeToFile_cpp() tests for.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(expanded, ec);
    if (ec) return std::string();
    return absolute.lexically_normal().string();
}

bool isWebURL(const std::string& url)
{
    CURLU* handle = curl_url();
    if (handle == nullptr) return false;
    bool ok = false;
    // With flags 0 libcurl does not guess a missing scheme, so a bare host name is rejected here.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK)
            ok = (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0) && host[0] != '\0';
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(handle);
    return ok;
}

// Builds the whole file in memory before opening the target, so a compression failure leaves an
// existing file untouched. The pixels must be packed without padding between rows.
bool writePNG(const std::string& path, const uint8_t* pixels, int width, int height, bool alpha)
{
    // Tested before the casts to size_t, where a negative size would become a huge one.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    const size_t channels = alpha ? 4 : 3;
    // Each row is led by its filter byte: an RGB picture 400 wide takes 1 + 3 * 400 = 1201 bytes a
    // row.
    const size_t rowLength = 1 + channels * size_t(width);
    std::vector<uint8_t> raw;
    raw.reserve(rowLength * size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        const uint8_t* row = pixels + size_t(y) * channels * size_t(width);
        raw.insert(raw.end(), row, row + channels * size_t(width));
    }
    // Goes in as the capacity of the buffer; compress2() replaces it with the real length, and
    // only that many bytes go into IDAT.
    uLongf packedLength = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedLength);
    if (compress2(packed.data(), &packedLength, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, uint32_t(width));
    putBig32(header, uint32_t(height));
    header.push_back(8);                 // bits per channel
    header.push_back(alpha ? 6 : 2);     // RGBA or RGB
    header.push_back(0);                 // deflate
    header.push_back(0);                 // adaptive filtering
    header.push_back(0);                 // not interlaced
    putChunk(file, "IHDR", header.data(), header.size());
    putChunk(file, "IDAT", packed.data(), packedLength);
    putChunk(file, "IEND", nullptr, 0);

    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose() writes out what is still buffered, so a full disk may show only here. It comes
    // first in the condition so that the file is closed after a short write too.
    return fclose(out) == 0 && written;
}

}  // namespace qvhost

extern "C" {

int tx_graphics_writeToFile_cpp(const char* path, const uint8_t* rows, const uint8_t* maskRows, int width, int height,
                                int rowbytes)
{
    if (path == nullptr || rows == nullptr) return 0;
    if (!allowed("writeToFile")) return 0;
    const std::string full = qvhost::normalisePicturePath(path);

    // A row must have room for its pixels: width 400 needs (400 + 7) / 8 = 50 bytes, and a
    // rowbytes of 52 leaves two bytes that the loop skips.
    bool ok = width > 0 && height > 0 && width <= 65535 && height <= 65535 && rowbytes >= (width + 7) / 8 &&
              !full.empty();
    // Only picture files: the one format written here is PNG.
    const std::string extension = std::filesystem::path(full).extension().string();
    if (ok && strcasecmp(extension.c_str(), ".png") != 0) {
        logWarningToConsole("writeToFile(): only .png files can be written");
        ok = false;
    }
    if (ok) {
        // A mask adds the alpha channel. It is read at the same offsets as the rows, so it must
        // have the same layout and rowbytes.
        const size_t channels = maskRows != nullptr ? 4 : 3;
        std::vector<uint8_t> pixels(size_t(width) * size_t(height) * channels);
        uint8_t* p = pixels.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Pixel x = 10 lies in byte 1 of its row, under the bit 0x80 >> 2 = 0x20.
                const size_t at = size_t(y) * size_t(rowbytes) + size_t(x / 8);
                const uint8_t bit = uint8_t(0x80 >> (x % 8));
                const uint8_t value = (rows[at] & bit) != 0 ? 255 : 0;
                *p++ = value;
                *p++ = value;
                *p++ = value;
                if (maskRows != nullptr) *p++ = (maskRows[at] & bit) != 0 ? 255 : 0;
            }
        }
        const std::filesystem::path folder = std::filesystem::path(full).parent_path();
        struct stat st;
        // Makes the last folder only. If its parent is missing too, mkdir() fails and writePNG()
        // then fails to open the file.
        if (stat(folder.c_str(), &st) != 0) (void)mkdir(folder.c_str(), 0777);
        ok = qvhost::writePNG(full, pixels.data(), width, height, maskRows != nullptr);
    }
    qvhost::hostLog(std::string("writeToFile() ") + (ok ? "OK" : "FAILED") + ": " + full);
    return ok ? 1 : 0;
}

int tx_graphics_writeToFile(LCDBitmap* bitmap, const char* path)
{
    if (bitmap == nullptr || path == nullptr) return 0;
    return tx_graphics_writeToFile_cpp(path, LCDBitmap_rows(bitmap), LCDBitmap_maskRows(bitmap),
                                       LCDBitmap_fullWidth(bitmap), LCDBitmap_fullHeight(bitmap), bitmap->rowbytes);
}

void tx_getURL_cpp(const char* url, char** data, int* length)
{
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    // The previous body is dropped before any check, so a pointer from an earlier call is dead
    // even if this call is refused.
    urlBuffer.clear();
    urlBuffer.shrink_to_fit();
    if (url == nullptr || data == nullptr || length == nullptr) return;
    if (!allowed("getURL")) return;
    if (!qvhost::isWebURL(url)) {
        qvhost::hostLog("Failed to parse URL: " + qvhost::maskSecrets(url));
        return;
    }

    std::vector<char> body;
    CURLcode result;
    {
        // Ends with the block, so the loop is started again right after the transfer and also on
        // the early return below.
        UpdatesStopped stopped;
        CURL* curl = curl_easy_init();
        if (curl == nullptr) return;
        curl_easy_setopt(curl, CURLOPT_URL, url);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed, so their targets need the same limit as the first URL.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // An HTTP status of 400 or above becomes an error, so the game does not get an error page
        // as the body.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    qvhost::hostLog("Read " + std::to_string(body.size()) + " bytes.");
    if (result != CURLE_OK || body.empty()) return;
    // Reached only after a complete transfer; a partial body is dropped. The length fits an int
    // because collectBody() stops at that limit.
    urlBuffer = std::move(body);
    *data = urlBuffer.data();
    *length = int(urlBuffer.size());
}

void tx_openURL_cpp(const char* url)
{
    if (url == nullptr || !allowed("openURL")) return;
    if (!qvhost::isWebURL(url)) {
        qvhost::hostLog("Failed to parse URL: " + qvhost::maskSecrets(url));
        return;
    }
    UpdatesStopped stopped;
    qvhost::SimulatorApiSeams s = currentSeams();
    // A callback that is not set is logged just like a browser that failed to open.
    if (s.openInBrowser == nullptr || !s.openInBrowser(url))
        qvhost::hostLog("Could not open " + qvhost::maskSecrets(url));
}

}  // extern "C"

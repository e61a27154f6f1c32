// What the quorvane.simulator functions of Lua games do on the desktop:
// writing an image to a picture file, fetching a URL, opening a URL in the
// browser, and ending the process.
//
// These reach the host outside the simulated disk, so only a game the
// developer runs from a folder of their own (loaded from outside the
// simulated disk) may use them; games on the disk (installed, system) are
// refused with a warning line. URLs are limited to http and https, and
// pictures are PNG files.
#ifndef QV_HOST_APP_SIMULATOR_API_H
#define QV_HOST_APP_SIMULATOR_API_H

#include <stdint.h>

#include <string>

struct LCDBitmap;

extern "C" {

// Writes rows (one bit per pixel, bit 0x80 leftmost, 1 white) and, when not
// null, mask rows (1 opaque) as a picture file; 1 on success. Logs
// "writeToFile() OK|FAILED: <full path>".
int tx_graphics_writeToFile_cpp(const char* path, const uint8_t* rows, const uint8_t* maskRows, int width, int height,
                                int rowbytes);
// The image's whole stored bitmap, padding included.
int tx_graphics_writeToFile(struct LCDBitmap* bitmap, const char* path);

// Fetches the URL; *data (owned here until the next call) and *length are
// set when at least one byte arrived, else null and 0.
void tx_getURL_cpp(const char* url, char** data, int* length);
// Opens the URL in the desktop's default browser.
void tx_openURL_cpp(const char* url);

}  // extern "C"

namespace qvhost {

// True while the running game was loaded from a host folder outside the
// simulated disk: the developer's own game.
bool developerGameRunning();

// Ends the process with the code (the developer's game only; otherwise a
// warning line and nothing else). Returns only when refused.
void simulatorExit(int code);

// Calls into the window, set by it.
struct SimulatorApiSeams {
    // Opens an http(s) URL in the desktop's browser; false when it failed.
    bool (*openInBrowser)(const char* url) = nullptr;
    // Ends the process (tests replace it).
    void (*exitProcess)(int code) = nullptr;
};
void setSimulatorApiSeams(const SimulatorApiSeams& seams);

// The path made absolute: a leading "~/" expanded, "." and ".." resolved
// against the current folder.
std::string normalisePicturePath(const std::string& path);
// Whether the URL is an http or https URL with a host.
bool isWebURL(const std::string& url);
// A PNG file of RGB or RGBA pixels (8 bits a channel, rows top first).
bool writePNG(const std::string& path, const uint8_t* pixels, int width, int height, bool alpha);

}  // namespace qvhost

#endif

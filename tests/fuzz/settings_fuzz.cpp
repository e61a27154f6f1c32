// The system settings file from arbitrary bytes: whatever it holds loads,
// and the file written from it reads back to the same settings, so a second
// writing equals the first (load, write, read, write).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_disk.h"
#include "platform_double.h"
#include "system/settings.h"

namespace {

std::string loadAndWrite()
{
    qv_resetSettings();
    qv_loadSettings();
    qv_setSettingsNeedsSync();
    qv_flushSettings();
    const std::string* written = fuzzdisk::fileAt(QV_SETTINGS_PATH);
    return written != nullptr ? *written : std::string("(no file)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (qvtest::resetPlatform(), true);
    (void)once;
    fuzzdisk::useNamed();
    fuzzdisk::addFile(QV_SETTINGS_PATH, data, size);
    const std::string first = loadAndWrite();
    const std::string second = loadAndWrite();
    if (first != second) {
        fprintf(stderr, "settings written twice differ:\n--- first\n%s\n--- second\n%s\n", first.c_str(),
                second.c_str());
        abort();
    }
    qv_resetSettings();
    return 0;
}

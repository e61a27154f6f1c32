// Whole compiled data files from arbitrary bytes: the first byte picks the
// type index, prefix and buffer mode; the rest is the file. Every loader
// path (header, second header, plain and inflated bodies, body checks, the
// image-size reader and the streaming reader) must end in a result code.
#include <cstdint>
#include <cstring>

#include "api/datafile.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "system/quorvane.h"
#include "memory_disk.h"
#include "platform_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvtest::resetPlatform();
    if (size < 1) return 0;
    uint8_t selector = data[0];
    fuzzdisk::use(data + 1, size - 1);
    static const int types[8] = {1, 2, 3, 5, 6, 7, 9, 2};
    int type = types[selector & 7];
    int prefix = (selector & 8) ? 44 : 0;
    qvxversion = (selector & 16) ? 10100 : 20000;
    qv_setShouldUseOldFontLayout((selector & 32) ? 1 : 0);

    if (selector & 64) {
        // Into a caller's buffer of fixed size.
        static uint8_t storage[4096];
        void* buffer = storage;
        int capacity = sizeof storage;
        qv_loadDataAtPathIntoBuffer("/fuzz", type, prefix, &buffer, &capacity, nullptr);
    } else {
        int bodySize = 0, value = 0;
        void* buffer = qv_loadDataAtPath("/fuzz", type, &bodySize, prefix, &value);
        qv_free(buffer);
    }

    int w, h, z;
    qv_getImageFileInfo("/fuzz.qvi", &w, &h, &z);

    // The streaming reader over the bytes after the two headers.
    SDFileHandle* f = sd_open("/fuzz", kSDOpenRead | kSDOpenRaw);
    if (f != nullptr) {
        int compressed = 0;
        if (qv_checkHeader(f, 1, nullptr, &compressed, nullptr) == 0) {
            QVReader reader = {f, sd_read};
            int left = int(size) - 1 - 16;
            if (selector & 128) {
                if (qv_readcompressed_start(left) == 0) {
                    int n = 0;
                    while (qv_readfilecompressed(&reader, &n) != nullptr && n > 0) {
                    }
                    qv_readcompressed_endfile(f);
                }
            } else {
                qv_readfile_start(left);
                int n = 0;
                do qv_readfile(&reader, &n);
                while (n > 0);
            }
        }
        sd_close(f);
    }
    qvxversion = 0;
    qv_setShouldUseOldFontLayout(0);
    return 0;
}

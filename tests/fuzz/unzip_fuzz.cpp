// Feeds arbitrary archives to the unpacker: it may fail, but never writes
// outside its destination folder, and never touches the archive.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/gamelibrary/unzip.h"
#include "platform_double.h"

namespace fs = std::filesystem;

namespace {

char folderName[] = "/tmp/qv-unzip-fuzz.XXXXXX";

const fs::path& root()
{
    static const fs::path folder = [] {
        char* name = folderName;
        if (mkdtemp(name) == nullptr) abort();
        fs::create_directories(fs::path(name) / "disk");
        std::ofstream(fs::path(name) / "outside", std::ios::binary) << "untouched";
        qvtest::useDiskFolder((fs::path(name) / "disk").string());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folderName, ignored);
        });
        return fs::path(name);
    }();
    return folder;
}

// A nonzero answer from the progress callback lets the unpacking run on.
int keepGoing(uint64_t, const void*, int, void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& base = root();
    const fs::path disk = base / "disk";
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(disk / "a.zip", std::ios::binary | std::ios::trunc) << bytes;
    char top[256] = "";
    qv_unzip_with_progress("/a.zip", "/out/", top, keepGoing, nullptr, nullptr);
    if (strlen(top) > 255) abort();
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        fs::path p = entry.path();
        std::string rel = fs::relative(p, base).string();
        // The prefix keeps its trailing slash, so a sibling such as disk/outer still counts as
        // outside.
        if (rel == "outside" || rel == "disk" || rel == "disk/a.zip" || rel == "disk/out" || rel.rfind("disk/out/", 0) == 0) {
            continue;
        }
        abort();  // written outside the destination
    }
    std::ifstream in(base / "outside", std::ios::binary);
    std::string outside((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (outside != "untouched") abort();
    std::ifstream archive(disk / "a.zip", std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(archive)), std::istreambuf_iterator<char>());
    if (kept != bytes) abort();
    // Files left here would be mixed with the next input's output.
    fs::remove_all(disk / "out");
    return 0;
}

// The preview and thumbnail pipelines and the bundle metadata reader on
// random files. Input: a kind byte (0 image, 1 image table, 2 font, 3 game
// bundle; bit 7 set: the bytes are the whole file, no header put in front),
// a thumbnail size byte, four header flag bytes, then the file's body (for a
// bundle: its "qvxinfo", also written as its "c.qvi").
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "providers.h"
#include "preview_drawing.h"

namespace {

const std::string& workFolder()
{
    static std::string folder = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "qvpreview-fuzz-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) abort();
        return templ;
    }();
    return folder;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Draws a reply the way the programs do, when its context is of a size a
// fuzzing run can afford.
void drawReply(const qvpreview::PreviewReply* reply, bool encode)
{
    if (reply == nullptr) return;
    if (int64_t(reply->contextWidth) * reply->contextHeight > (int64_t(1) << 18)) return;
    qvpreview::RGBAImage context(reply->contextWidth, reply->contextHeight);
    reply->drawingBlock(context);
    if (encode) {
        std::vector<uint8_t> png;
        qvpreview::encodePNG(context, png, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) return 0;
    const int kind = data[0] & 3;
    const bool whole = (data[0] & 0x80) != 0;
    const int thumbSize = 1 + data[1];
    std::vector<uint8_t> file;
    if (!whole && kind < 3) {
        static const char* const tags[] = {" IMG", " IMT", " FNT"};
        static const char kMagic[] = "Quorvane";
        file.insert(file.end(), kMagic, kMagic + 8);
        file.insert(file.end(), tags[kind], tags[kind] + 4);
        file.insert(file.end(), data + 2, data + 6);
    }
    file.insert(file.end(), data + 6, data + size);

    const std::string& dir = workFolder();
    std::string path;
    if (kind == 3) {
        path = dir + "/Game.qvx";
        std::filesystem::create_directories(path);
        writeFile(path + "/qvxinfo", file);
        writeFile(path + "/c.qvi", file);
        std::map<std::string, std::string> info = qvpreview::GameInfo(path);
        (void)info;
    } else {
        static const char* const names[] = {"/f.qvi", "/f.qvt", "/f.qft"};
        path = dir + names[kind];
        writeFile(path, file);
    }

    qvpreview::PreviewProvider preview;
    preview.providePreviewForFileRequest(qvpreview::FileRequest{path},
        [](const qvpreview::PreviewReply* reply, const qvpreview::PreviewError*) { drawReply(reply, false); });
    qvpreview::ThumbnailProvider thumbnail;
    thumbnail.provideThumbnailForFileRequest(qvpreview::ThumbnailRequest{path, double(thumbSize), double(thumbSize)},
        [](const qvpreview::PreviewReply* reply, const qvpreview::PreviewError*) { drawReply(reply, true); });
    return 0;
}

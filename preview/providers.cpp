/*
 * Answers a file-browser request by choosing a kind from the path's ending, loading the file
 * through the runtime and handing back a drawing block. Both providers take the same route:
 * register the file table, check the path, load and convert the data, then call the handler with a
 * reply, an error or neither. The registration has to come before the loads, and the block shares
 * ownership of its picture, which outlives the provider's locals.
 */
#include "providers.h"

#include <math.h>

#include <algorithm>
#include <memory>
#include <new>

#include "api/datafile.h"
#include "base/filesys.h"
#include "base/mem.h"
#include "host_filesystem.h"
#include "preview_drawing.h"

namespace qvpreview {

namespace {

// The longest file-system path a request may carry (a 1,024-byte buffer).
constexpr size_t kMaxFileSystemPath = 1023;

// The host file table serves every file read. It opens a game's paths only
// inside the game's root folder; the root here is the file system's, and
// the runtime path "/" + an absolute path opens that file where it lies,
// also under a folder named like one of the device's own ("/System/" ...).
void registerFileTable()
{
    qv_registerFilesystem(&posix);
    qv_setRootPath("/");
}

std::string loadError(const char* what, const std::string& path)
{
    // Has to be read before the next load, since each load here first clears the stored reason to
    // keep an old one out of its message.
    const char* reason = qv_getLoadError();
    return std::string("cannot load ") + what + " " + path + ": " + (reason != nullptr ? reason : "unknown error");
}

struct FreeBitmap {
    void operator()(LCDBitmap* b) const { freeLCDBitmap(b); }
};
using BitmapPtr = std::unique_ptr<LCDBitmap, FreeBitmap>;

BitmapPtr loadImage(const std::string& runtimePath)
{
    qv_clearLoadError();
    auto* bitmap = static_cast<LCDBitmap*>(qv_loadDataAtPath(runtimePath.c_str(), kQVDataFileImage, nullptr, 0, nullptr));
    // The buffer is ours whatever the file's flags say: a "not owned" flag
    // read from the file would keep freeLCDBitmap from giving it back.
    if (bitmap != nullptr) bitmap->flags = uint16_t(bitmap->flags & ~kBitmapNotOwned);
    return BitmapPtr(bitmap);
}

// The picture of an image, table or font file, or the failure reason. A
// picture without size and no reason: the representation could not be made.
struct Drawn {
    Picture picture;
    bool failed = false;
    std::string reason;
};

Drawn fail(std::string reason)
{
    Drawn d;
    d.failed = true;
    d.reason = std::move(reason);
    return d;
}

// Loads through runtimePath but names path in messages. A kind other than Image or ImageTable is
// taken as a font, so callers must sort out None and GameBundle beforehand.
Drawn drawFile(FileKind kind, const std::string& path, const std::string& runtimePath)
{
    if (kind == FileKind::Image) {
        BitmapPtr bitmap = loadImage(runtimePath);
        if (!bitmap) return fail(loadError("image", path));
        int w = LCDBitmap_fullWidth(bitmap.get()), h = LCDBitmap_fullHeight(bitmap.get());
        if (w == 0 || h == 0) return fail("the image " + path + " is empty");
        if (w > kMaxPictureSide || h > kMaxPictureSide)
            return fail("the image " + path + " is larger than 8192 pixels a side");
        std::unique_ptr<ImageRep> rep = CreateImageRepWithBitmap(bitmap.get());
        // The bitmap is freed before the representation is used, so the representation must not
        // point into it.
        bitmap.reset();
        return Drawn{Picture::fromRep(std::move(rep)), false, std::string()};
    }
    if (kind == FileKind::ImageTable) {
        qv_clearLoadError();
        auto* table = static_cast<LCDBitmapTable*>(
            qv_loadDataAtPath(runtimePath.c_str(), kQVDataFileImageTable, nullptr, 0, nullptr));
        if (table == nullptr) return fail(loadError("image table", path));
        std::string reason;
        RGBAImage sheet = DrawImageTableSheet(table, &reason);
        if (sheet.empty()) return fail("no sheet for " + path + ": " + reason);
        return Drawn{Picture::fromRaster(std::move(sheet)), false, std::string()};
    }
    qv_clearLoadError();
    auto* font = static_cast<LCDFont*>(qv_loadDataAtPath(runtimePath.c_str(), kQVDataFileFont, nullptr, 0, nullptr));
    if (font == nullptr) return fail(loadError("font", path));
    std::string reason;
    RGBAImage sheet = DrawFontSheet(font, &reason);
    if (sheet.empty()) return fail("no sheet for " + path + ": " + reason);
    return Drawn{Picture::fromRaster(std::move(sheet)), false, std::string()};
}

// The path checks both answers start with; false with the failure error.
bool runtimePathOf(const std::string& path, std::string* runtimePath, std::string* reason)
{
    if (path.empty() || path.size() > kMaxFileSystemPath) {
        *reason = path.empty() ? "no file path" : "the file path is longer than 1023 bytes";
        return false;
    }
    *runtimePath = "/" + path;
    // The added slash counts: "/a" becomes "//a", three characters, and is refused, while "/ab"
    // becomes "//ab" and passes.
    if (runtimePath->size() < 4) {
        *reason = "the file path " + path + " is too short";
        return false;
    }
    return true;
}

// "/games/My.Game.qvx/" gives "My.Game": trailing slashes go first, or nothing would follow the
// last slash, and only the last dot cuts, so earlier dots stay in the title.
std::string bundleTitle(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// std::function needs a copyable closure, and a shared pointer can be copied whatever the picture
// holds; it also keeps the picture alive until the block has run.
std::shared_ptr<Picture> share(Picture picture) { return std::make_shared<Picture>(std::move(picture)); }

}  // namespace

FileKind fileKindOfPath(const std::string& path, bool withBundles)
{
    // Without this, size() - 4 would wrap round and substr would throw std::out_of_range, which
    // the providers do not catch.
    if (path.size() < 4) return FileKind::None;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (tail == ".qvi") return FileKind::Image;
    if (tail == ".qvt") return FileKind::ImageTable;
    if (tail == ".qft") return FileKind::Font;
    if (withBundles && tail == ".qvx") return FileKind::GameBundle;
    return FileKind::None;
}

void thumbnailContextSize(int width, int height, double maxWidth, double maxHeight, int* outWidth, int* outHeight)
{
    // The larger ratio wins, so both sides fit: 400 x 240 in 128 x 128 gives 3.125 and 1.875,
    // hence 128 x 77 (76.8 rounded). Smaller pictures are enlarged: 32 x 32 gives 0.25 and comes
    // out 128 x 128. A flat 1000 x 2 in 100 x 100 would round to height 0 and is held at 1.
    double s = std::max(double(width) / maxWidth, double(height) / maxHeight);
    *outWidth = std::max(1, int(lround(double(width) / s)));
    *outHeight = std::max(1, int(lround(double(height) / s)));
}

void PreviewProvider::providePreviewForFileRequest(const FileRequest& request, const CompletionHandler& completionHandler)
{
    std::unique_ptr<PreviewReply> reply;
    std::unique_ptr<PreviewError> error;
    try {
        registerFileTable();
        std::string runtimePath, reason;
        const FileKind kind = fileKindOfPath(request.fileURL, true);
        // The path check comes before the kind, so an empty or overlong path is an error even when
        // its ending has no preview.
        if (!runtimePathOf(request.fileURL, &runtimePath, &reason)) {
            error = std::make_unique<PreviewError>(PreviewError{reason});
        } else if (kind == FileKind::GameBundle) {
            std::map<std::string, std::string> info = GameInfo(request.fileURL);
            BitmapPtr card;
            auto image = info.find(kImagePath);
            // The stored image path gets the same leading slash that runtimePathOf() adds. A
            // missing entry or a failed load leaves card null, and the thumbnail is still asked
            // for, with no error reported.
            if (image != info.end()) card = loadImage("/" + image->second);
            auto name = info.find(kGameName);
            std::string title = name != info.end() ? name->second : bundleTitle(request.fileURL);
            auto picture = std::make_shared<RGBAImage>(CreateQVXThumbnail(title.c_str(), card.get()));
            card.reset();
            if (!picture->empty()) {
                reply = std::make_unique<PreviewReply>();
                reply->contextWidth = picture->width();
                reply->contextHeight = picture->height();
                // The context has the picture's own size, so drawing at (0, 0) covers it; no
                // background is filled, and transparent parts stay transparent.
                reply->drawingBlock = [picture](RGBAImage& context) {
                    context.drawOver(*picture, 0, 0);
                    return true;
                };
            }
        } else if (kind != FileKind::None) {
            Drawn drawn = drawFile(kind, request.fileURL, runtimePath);
            if (drawn.failed) {
                error = std::make_unique<PreviewError>(PreviewError{drawn.reason});
            } else if (drawn.picture.width > 0 && drawn.picture.height > 0) {
                auto picture = share(std::move(drawn.picture));
                reply = std::make_unique<PreviewReply>();
                reply->contextWidth = picture->width;
                reply->contextHeight = picture->height;
                reply->drawingBlock = [picture](RGBAImage& context) {
                    // The background goes down first, since a new context is transparent and
                    // whatever the picture leaves uncovered would stay so in the PNG.
                    context.fill(previewBackgroundColour());
                    drawPicture(*picture, context, Rect{0, 0, context.width(), context.height()});
                    return true;
                };
            }
        }
    } catch (const std::bad_alloc&) {
        // Memory can run out after the reply was made, for instance while the block is stored;
        // dropping it keeps the handler from getting both a reply and an error.
        reply.reset();
        error = std::make_unique<PreviewError>(PreviewError{"out of memory"});
    }
    // Called outside the try block, so an exception from the handler cannot lead to a second
    // answer. Both objects die on return, so the handler must not keep the pointers.
    completionHandler(reply.get(), error.get());
}

void ThumbnailProvider::provideThumbnailForFileRequest(const ThumbnailRequest& request,
                                                       const CompletionHandler& completionHandler)
{
    std::unique_ptr<PreviewReply> reply;
    std::unique_ptr<PreviewError> error;
    try {
        registerFileTable();
        std::string runtimePath, reason;
        // With bundles left out, ".qvx" comes back as None and ends with neither reply nor error,
        // so answer() writes no file.
        const FileKind kind = fileKindOfPath(request.fileURL, false);
        if (!runtimePathOf(request.fileURL, &runtimePath, &reason)) {
            error = std::make_unique<PreviewError>(PreviewError{reason});
        } else if (kind != FileKind::None) {
            Drawn drawn = drawFile(kind, request.fileURL, runtimePath);
            if (drawn.failed) {
                error = std::make_unique<PreviewError>(PreviewError{drawn.reason});
            } else if (drawn.picture.width > 0 && drawn.picture.height > 0) {
                auto picture = share(std::move(drawn.picture));
                reply = std::make_unique<PreviewReply>();
                // Only the context takes the thumbnail size; the picture keeps its own and is
                // scaled when the block draws it over the whole context.
                thumbnailContextSize(picture->width, picture->height, request.maximumWidth, request.maximumHeight,
                                     &reply->contextWidth, &reply->contextHeight);
                reply->drawingBlock = [picture](RGBAImage& context) {
                    context.fill(previewBackgroundColour());
                    drawPicture(*picture, context, Rect{0, 0, context.width(), context.height()});
                    return true;
                };
            }
        }
    } catch (const std::bad_alloc&) {
        reply.reset();
        error = std::make_unique<PreviewError>(PreviewError{"out of memory"});
    }
    completionHandler(reply.get(), error.get());
}

}  // namespace qvpreview

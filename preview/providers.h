// The two file-browser answers: the preview of a device file (an image, an
// image table, a font or a game bundle's card) and the thumbnail of an
// image, table or font scaled to the size asked for.
//
// Each request is answered through its completion handler exactly once,
// before the call returns, with a reply (a context size and the block that
// draws it), a failure error, or neither (no preview for this file). One
// request per process: the host file table's path buffers are never shared
// between requests.
#ifndef QV_PREVIEW_PROVIDERS_H
#define QV_PREVIEW_PROVIDERS_H

#include <functional>
#include <string>

#include "rgba_image.h"

namespace qvpreview {

enum class FileKind { None, Image, ImageTable, Font, GameBundle };
// By the last four characters of the path, case-insensitive: ".qvi",
// ".qvt", ".qft" and, when bundles are wanted, ".qvx".
FileKind fileKindOfPath(const std::string& path, bool withBundles);

struct FileRequest {
    std::string fileURL;  // a file-system path
};

struct ThumbnailRequest {
    std::string fileURL;
    double maximumWidth = 0;
    double maximumHeight = 0;
};

// The context to make and the block that draws into it.
struct PreviewReply {
    int contextWidth = 0;
    int contextHeight = 0;
    std::function<bool(RGBAImage& context)> drawingBlock;
};

// The failure answer, with the reason for standard error.
struct PreviewError {
    std::string reason;
};

using CompletionHandler = std::function<void(const PreviewReply* reply, const PreviewError* error)>;

class PreviewProvider {
public:
    void providePreviewForFileRequest(const FileRequest& request, const CompletionHandler& completionHandler);
};

class ThumbnailProvider {
public:
    void provideThumbnailForFileRequest(const ThumbnailRequest& request, const CompletionHandler& completionHandler);
};

// The context size of a thumbnail: the picture scaled, aspect kept, to touch
// the maximum box on one side, rounded to whole pixels (at least 1).
void thumbnailContextSize(int width, int height, double maxWidth, double maxHeight, int* outWidth, int* outHeight);

}  // namespace qvpreview

#endif

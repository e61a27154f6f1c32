// quorvane-thumbnailer -s SIZE INPUT OUTPUT.png
//
// The thumbnail of a compiled image (".qvi"), image table (".qvt") or font
// (".qft") for file browsers (started through "quorvane.thumbnailer"): the
// picture on grey, scaled without smoothing to fit SIZE x SIZE with its
// aspect kept. Exit status 0 with OUTPUT.png written; 0 without a file for
// other kinds (game bundles included); 1 with the reason on standard error
// when the file cannot be shown; 2 for bad usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "preview_drawing.h"
#include "program.h"
#include "providers.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: quorvane-thumbnailer -s SIZE INPUT OUTPUT.png\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || strcmp(argv[1], "-s") != 0) return usage();
    char* end = nullptr;
    long size = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || size < 1 || size > qvpreview::kMaxPictureSide) return usage();
    qvpreview::limitThisProcess();
    qvpreview::ThumbnailRequest request{qvpreview::fileSystemPath(argv[3]), double(size), double(size)};
    qvpreview::ThumbnailProvider provider;
    return qvpreview::answer(
        "quorvane-thumbnailer",
        [&](const qvpreview::CompletionHandler& handler) { provider.provideThumbnailForFileRequest(request, handler); },
        argv[4]);
}

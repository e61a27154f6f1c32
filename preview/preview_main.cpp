// quorvane-preview FILE OUTPUT.png
//
// The preview of a device file for file browsers: a compiled image
// (".qvi"), image table (".qvt") or font (".qft") on grey, or the card
// picture of a game bundle folder (".qvx"). Exit status 0 with OUTPUT.png
// written; 0 without a file when the kind has no preview; 1 with the reason
// on standard error when the file cannot be shown; 2 for bad usage.
#include <stdio.h>

#include "program.h"
#include "providers.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: quorvane-preview FILE OUTPUT.png\n");
        return 2;
    }
    qvpreview::limitThisProcess();
    qvpreview::FileRequest request{qvpreview::fileSystemPath(argv[1])};
    qvpreview::PreviewProvider provider;
    return qvpreview::answer(
        "quorvane-preview",
        [&](const qvpreview::CompletionHandler& handler) { provider.providePreviewForFileRequest(request, handler); },
        argv[2]);
}

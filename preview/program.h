// What the two programs share around a request: the limits each run sets
// itself, the path it is given, and turning the answer into an exit status
// and a PNG file.
#ifndef QV_PREVIEW_PROGRAM_H
#define QV_PREVIEW_PROGRAM_H

#include <functional>
#include <string>

#include "providers.h"

namespace qvpreview {

// Address space 512 MiB (left out under AddressSanitizer, whose shadow
// memory reserves far more) and 10 s of processor time: every input file is
// untrusted.
void limitThisProcess();

// The file-system path of a command-line argument: absolute (relative to
// the working folder), without trailing slashes.
std::string fileSystemPath(const std::string& argument);

// Asks for the answer and carries it out: a reply is drawn and written to
// the output as PNG (exit 0; a failed write is 1), the failure error prints
// its reason on standard error (exit 1), and neither writes nothing (exit 0).
int answer(const char* program, const std::function<void(const CompletionHandler&)>& ask, const std::string& output);

}  // namespace qvpreview

#endif

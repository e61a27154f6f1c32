/*
 * Caps the process's own resources, turns a command-line argument into an absolute path, and
 * carries a provider's answer through to a PNG file and an exit status. A program lowers its
 * limits first, so that loading and drawing both run under them, then passes answer() a callable
 * that starts the request. The handler given to that callable draws and writes at once, while the
 * reply is still alive.
 */
#include "program.h"

#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace qvpreview {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr rlim_t kAddressSpace = rlim_t(512) << 20;
constexpr rlim_t kProcessorSeconds = 10;

void lower(int resource, rlim_t value)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < value) value = limit.rlim_max;
    limit.rlim_cur = value;
    // The hard limit comes down too, so an unprivileged process cannot raise it again. One already
    // lower stays: 256 MiB against a value of 512 MiB sets the soft limit to 256 MiB.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > value) limit.rlim_max = value;
    setrlimit(resource, &limit);
}

}  // namespace

void limitThisProcess()
{
    if (!kAddressSanitizer) lower(RLIMIT_AS, kAddressSpace);
    lower(RLIMIT_CPU, kProcessorSeconds);
}

std::string fileSystemPath(const std::string& argument)
{
    std::string path = argument;
    if (!path.empty() && path[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) != nullptr) path = std::string(here) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The file browser hands over the path the user reached the file by,
    // links included; the runtime's file layer follows none, so it is given
    // the file's own path.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) path = real;
    return path;
}

int answer(const char* program, const std::function<void(const CompletionHandler&)>& ask, const std::string& output)
{
    int status = 0;
    int calls = 0;
    ask([&](const PreviewReply* reply, const PreviewError* error) {
        ++calls;
        if (error != nullptr) {
            fprintf(stderr, "%s: %s\n", program, error->reason.c_str());
            status = 1;
            return;
        }
        if (reply == nullptr) return;
        try {
            RGBAImage context(reply->contextWidth, reply->contextHeight);
            if (context.empty() || !reply->drawingBlock || !reply->drawingBlock(context)) {
                fprintf(stderr, "%s: nothing was drawn\n", program);
                status = 1;
                return;
            }
            std::string reason;
            if (!writePNG(context, output, &reason)) {
                fprintf(stderr, "%s: cannot write %s: %s\n", program, output.c_str(), reason.c_str());
                // Clears away a partly written file, along with anything that stood under that
                // name before.
                unlink(output.c_str());
                status = 1;
            }
        } catch (const std::bad_alloc&) {
            // An 8192 x 8192 context alone takes 256 MiB of the 512 MiB address space, so running
            // out here is reported like other failures.
            fprintf(stderr, "%s: out of memory\n", program);
            status = 1;
        }
    });
    // A handler never called, or called twice, overrides whatever status was recorded.
    if (calls != 1) {
        fprintf(stderr, "%s: the request was not answered once\n", program);
        return 1;
    }
    return status;
}

}  // namespace qvpreview

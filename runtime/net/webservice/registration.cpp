// The registration check: whether the service accepts the stored token.
#include "base/mem.h"
#include "net/webservice/core.h"

namespace {

struct VerifyRequest {
    QVVESKVerifyCallback callback;
};

void verifyCompleted(int status, const char* body, size_t length, void* userdata)
{
    VerifyRequest* request = static_cast<VerifyRequest*>(userdata);
    if (request->callback != nullptr) request->callback(status == 200, body, length);
    qv_free(request);
}

// A null candidate checks the stored token.
void verify(const char* candidate, QVVESKVerifyCallback callback)
{
    VerifyRequest* request = static_cast<VerifyRequest*>(qv_malloc(sizeof(VerifyRequest)));
    if (request == nullptr) {
        if (callback != nullptr) callback(0, nullptr, 0);
        return;
    }
    request->callback = callback;
    static const char* const pairs[] = {"verify", "registration", nullptr};
    // A failure to queue calls verifyCompleted at once, which frees the request.
    qv_sendVESKPostWithJSONAndToken("auth_echo/", pairs, candidate, verifyCompleted, request);
}

}  // namespace

extern "C" void qv_verifyVESKRegistration(QVVESKVerifyCallback callback) { verify(nullptr, callback); }

extern "C" void qv_verifyVESKRegistrationWithToken(const char* token, QVVESKVerifyCallback callback)
{
    if (token == nullptr) {
        if (callback != nullptr) callback(0, nullptr, 0);
        return;
    }
    verify(token, callback);
}

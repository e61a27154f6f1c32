// The host's web-service server override (getVESKServerOverride) for the
// headless tests: null until a test sets it.
#ifndef QV_TESTS_NET_SERVICE_OVERRIDE_DOUBLE_H
#define QV_TESTS_NET_SERVICE_OVERRIDE_DOUBLE_H

#include <string>

namespace qvtest {

// Empty clears the override.
void setServerOverride(const std::string& server);

}  // namespace qvtest

#endif

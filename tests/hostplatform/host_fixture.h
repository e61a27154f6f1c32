// Shared pieces of the host platform tests: a temporary folder, scoped
// environment variables, captured log lines and the system-game switch the
// sim_ layer would answer.
#ifndef QV_TESTS_HOSTPLATFORM_HOST_FIXTURE_H
#define QV_TESTS_HOSTPLATFORM_HOST_FIXTURE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "temp_dir.h"

namespace hosttest {

using qvtest::TempDir;

// Sets (or with nullopt unsets) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Installs a log callback that records every line while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::pair<int, std::string>> lines() const;
};

void setSystemGame(bool isSystem);

void makeFolder(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

}  // namespace hosttest

#endif

// A fresh temporary folder, removed with everything in it on destruction.
#ifndef QV_TESTS_TEMP_DIR_H
#define QV_TESTS_TEMP_DIR_H

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qvtest {

// The folder lives as long as the object: the constructor makes it or aborts the program, the
// destructor deletes it.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string.
        std::string templ = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
        char* made = mkdtemp(templ.data());
        if (made == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = made;
    }
    ~TempDir()
    {
        // With an error_code a file system failure doesn't throw, which would end the program in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

}  // namespace qvtest

#endif

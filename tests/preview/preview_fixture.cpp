/*
 * Runs the preview programs as child processes with their output captured in temporary files, and
 * turns files on disk into values that tests can compare. Everything that starts a program goes
 * through run, which returns the exit status, both output streams and the peak memory. A typical
 * test writes its input with writeBytes or buildBundle, runs a program on it, loads the result
 * with readPng, and then compares single pixels or the whole picture as art.
 */
#include "preview_fixture.h"

#include <fcntl.h>
#include <png.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace qvpreviewtest {

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string programFolder() { return fs::path(QV_PREVIEW_PROGRAM).parent_path().string(); }

}  // namespace

const Pixel kGrey{191, 191, 191, 255};
const Pixel kBlack{0, 0, 0, 255};
const Pixel kWhite{255, 255, 255, 255};
const Pixel kCardDark{49, 47, 40, 255};
const Pixel kCardLight{177, 175, 168, 255};

ProgramRun run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    qvtest::TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    ProgramRun result;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // The programs are found the way a file browser finds them.
        std::string path = programFolder() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        // The build's own folder comes first in PATH, so its programs win over installed ones of
        // the same name. The caller's variables are set afterwards and can therefore replace even
        // PATH.
        setenv("PATH", path.c_str(), 1);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails, so a program that cannot be started reads as status 127.
        // _exit keeps the child from running the exit handlers and flushing the stdio buffers it
        // inherited from the test process.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas getrusage would mix in earlier children.
    // A child killed by a signal leaves status at -1.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.peakKilobytes = usage.ru_maxrss;
    }
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

ProgramRun preview(const std::string& file, const std::string& output)
{
    return run({"quorvane-preview", file, output});
}

ProgramRun thumbnail(int size, const std::string& file, const std::string& output)
{
    return run({"quorvane-thumbnailer", "-s", std::to_string(size), file, output});
}

Pixel Png::at(int x, int y) const
{
    // x and y must lie inside the picture, as nothing checks them here. With width 10, pixel (3,
    // 2) starts at byte (2 * 10 + 3) * 4 = 92.
    const uint8_t* p = rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

bool readPng(const std::string& path, Png* png)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Asking for RGBA makes libpng convert whatever the file holds to four bytes a pixel, which
    // Png::at depends on. It must be set before PNG_IMAGE_SIZE, which is computed from the format.
    image.format = PNG_FORMAT_RGBA;
    png->width = int(image.width);
    png->height = int(image.height);
    png->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    bool ok = png_image_finish_read(&image, nullptr, png->rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::vector<std::string> artOf(const Png& png)
{
    std::vector<std::string> art;
    for (int y = 0; y < png.height; ++y) {
        std::string row;
        for (int x = 0; x < png.width; ++x) {
            Pixel p = png.at(x, y);
            row += p == kBlack ? '#' : p == kWhite ? '.' : p == kGrey ? 'g' : p.a == 0 ? ' ' : '?';
        }
        art.push_back(row);
    }
    return art;
}

qvtest::BitmapPtr paddedBitmap(const qvtest::Art& art, int left, int top, int right, int bottom, bool withMask)
{
    qvtest::BitmapPtr b = qvtest::bitmapFromArt(art, withMask);
    b->leftpad = uint16_t(left);
    b->toppad = uint16_t(top);
    b->rightpad = uint16_t(right);
    b->bottompad = uint16_t(bottom);
    return b;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Creating the parent folders lets callers name nested files such as "launcher/card.qvi"
    // directly.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const std::string& path, const std::string& text)
{
    writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void buildBundle(const std::string& bundle, const std::string& qvxinfo,
                 const std::map<std::string, std::vector<uint8_t>>& files)
{
    qvtest::TempDir source;
    writeText(source / "main.lua", "local shown = true\n");
    writeText(source / "qvxinfo", qvxinfo);
    for (const auto& [name, bytes] : files) writeBytes(source / name, bytes);
    ProgramRun built = run({QV_QVXBUILD, "-o", bundle, source.path()});
    // A failed assertion returns from this function only: the test is marked as failed, but its
    // body goes on after the call.
    ASSERT_EQ(built.status, 0) << built.err;
}

}  // namespace qvpreviewtest

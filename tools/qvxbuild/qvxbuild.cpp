// qvxbuild: builds a game bundle folder from a folder of Lua source and
// compiled assets.
//
//   qvxbuild [--qvxversion N | --no-qvxversion] [-z] -o Game.qvx source-folder
//
// The bundle gets
//   "qvxinfo"   the source folder's "qvxinfo" lines (without any qvxversion
//               line) followed by "qvxversion=N" (30000 unless given; left
//               out with --no-qvxversion);
//   "main.qvz"  the compiled game file: every .lua file of the folder (not
//               its subfolders) compiled by the runtime's own compiler into
//               one Lua segment named after the file without ".lua", in name
//               order with "main" last (the file's main function); -z
//               compresses the segments;
//   everything else of the folder (compiled assets, subfolders) copied as is.
// The bundle is made in a temporary folder beside it and renamed into place
// only once complete, so a failed build leaves no half-made bundle and keeps
// the one an earlier build made.
// Exit status 0 on success, 1 on a compile or write failure, 2 for bad usage.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include <zlib.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const int kDefaultVersion = 30000;

// The data-file header of a compiled game: "Quorvane", " QVZ", flags 0.
Bytes fileHeader()
{
    Bytes out(16, 0);
    memcpy(out.data(), "Quorvane", 8);
    memcpy(out.data() + 8, " QVZ", 4);
    return out;
}

Bytes deflateBytes(const Bytes& data)
{
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION) != Z_OK) return {};
    out.resize(size);
    return out;
}

int usage()
{
    fprintf(stderr, "usage: qvxbuild [--qvxversion N | --no-qvxversion] [-z] -o Game.qvx source-folder\n");
    return 2;
}

int appendDump(lua_State*, const void* p, size_t size, void* ud)
{
    auto* out = static_cast<Bytes*>(ud);
    const auto* bytes = static_cast<const uint8_t*>(p);
    out->insert(out->end(), bytes, bytes + size);
    return 0;
}

bool compile(lua_State* L, const fs::path& file, Bytes& out)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::string name = "@" + file.filename().string();
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "qvxbuild: cannot read %s\n", file.c_str());
        return false;
    }
    if (luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
        fprintf(stderr, "qvxbuild: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    out.clear();
    const int failed = lua_dump(L, appendDump, &out, 0);
    lua_pop(L, 1);
    return failed == 0;
}

void put24(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
}

void put32(Bytes& out, uint32_t v)
{
    put24(out, v);
    out.push_back(uint8_t(v >> 24));
}

// One Lua segment at the end of the file: kind, 24-bit length, name, padding
// to a multiple of 4 of the file offset, [uncompressed length], data.
bool appendSegment(Bytes& file, const std::string& name, const Bytes& chunk, bool compress)
{
    const Bytes data = compress ? deflateBytes(chunk) : chunk;
    const uint32_t length = uint32_t(data.size() + (compress ? 4 : 0));
    if (length > 0xFFFFFF || name.size() > 127) return false;
    file.push_back(uint8_t(1 | (compress ? 0x80 : 0)));
    put24(file, length);
    file.insert(file.end(), name.begin(), name.end());
    file.push_back(0);
    while (file.size() % 4 != 0) file.push_back(0);
    if (compress) put32(file, uint32_t(chunk.size()));
    file.insert(file.end(), data.begin(), data.end());
    return true;
}

std::string metadata(const fs::path& source, bool withVersion, long version)
{
    std::string out;
    std::ifstream in(source / "qvxinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("qvxversion", 0) != 0) out += line + "\n";
    if (withVersion) out += "qvxversion=" + std::to_string(version) + "\n";
    return out;
}

bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Everything of the bundle into the folder `work`; `target` is where the
// bundle goes (the source folder may hold it, and then it is not copied).
int buildInto(const fs::path& work, const fs::path& source, const fs::path& target, bool withVersion, long version,
              bool compress)
{
    std::error_code ec;
    std::vector<std::string> chunks;
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && entry.path().extension() == ".lua") {
            chunks.push_back(name.substr(0, name.size() - 4));
        } else if (name != "qvxinfo" && !sameFile(entry.path(), target) && !sameFile(entry.path(), work)) {
            fs::copy(entry.path(), work / name, fs::copy_options::recursive, ec);
            if (ec) {
                fprintf(stderr, "qvxbuild: cannot copy %s\n", name.c_str());
                return 1;
            }
        }
    }
    std::sort(chunks.begin(), chunks.end(), [](const std::string& a, const std::string& b) {
        if ((a == "main") != (b == "main")) return b == "main";
        return a < b;
    });

    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        fprintf(stderr, "qvxbuild: cannot create a Lua state\n");
        return 1;
    }
    Bytes file = fileHeader();
    int rc = 0;
    for (const std::string& name : chunks) {
        Bytes chunk;
        if (!compile(L, source / (name + ".lua"), chunk)) {
            rc = 1;
            break;
        }
        if (!appendSegment(file, name, chunk, compress)) {
            fprintf(stderr, "qvxbuild: %s.lua is too big for a segment\n", name.c_str());
            rc = 1;
            break;
        }
    }
    lua_close(L);
    if (rc != 0) return rc;

    std::ofstream qvz(work / "main.qvz", std::ios::binary);
    qvz.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    qvz.close();
    if (!qvz) {
        fprintf(stderr, "qvxbuild: cannot write main.qvz\n");
        return 1;
    }
    std::ofstream info(work / "qvxinfo", std::ios::binary);
    info << metadata(source, withVersion, version);
    info.close();
    if (!info) {
        fprintf(stderr, "qvxbuild: cannot write qvxinfo\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    long version = kDefaultVersion;
    bool withVersion = true;
    bool compress = false;
    const char* output = nullptr;
    const char* input = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--qvxversion") == 0) {
            if (++i >= argc) return usage();
            char* end = nullptr;
            version = strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0') return usage();
        } else if (strcmp(argv[i], "--no-qvxversion") == 0) {
            withVersion = false;
        } else if (strcmp(argv[i], "-z") == 0) {
            compress = true;
        } else if (strcmp(argv[i], "-o") == 0) {
            if (++i >= argc) return usage();
            output = argv[i];
        } else if (argv[i][0] == '-') {
            return usage();
        } else if (input == nullptr) {
            input = argv[i];
        } else {
            return usage();
        }
    }
    if (input == nullptr || output == nullptr) return usage();
    const fs::path source(input);
    const fs::path bundle(output);
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        fprintf(stderr, "qvxbuild: %s is not a folder\n", input);
        return 1;
    }
    // The temporary folder sits beside the bundle, so the final rename
    // stays on one file system.
    fs::path target = fs::absolute(bundle, ec).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    fs::create_directories(target.parent_path(), ec);
    fs::path work;
    for (int attempt = 0; attempt < 100 && work.empty(); ++attempt) {
        std::string suffix = ".building-";
        suffix += std::to_string(getpid());
        suffix += '-';
        suffix += std::to_string(attempt);
        fs::path candidate = target;
        candidate += suffix;
        if (fs::create_directory(candidate, ec) && !ec) work = candidate;
    }
    if (work.empty()) {
        fprintf(stderr, "qvxbuild: cannot make %s\n", output);
        return 1;
    }
    const int rc = buildInto(work, source, target, withVersion, version, compress);
    if (rc != 0) {
        fs::remove_all(work, ec);
        return rc;
    }
    // The earlier bundle steps aside until the new one is in place.
    fs::path old;
    if (fs::exists(fs::symlink_status(target, ec))) {
        old = work;
        old += ".old";
        fs::rename(target, old, ec);
        if (ec) {
            fprintf(stderr, "qvxbuild: cannot replace %s\n", output);
            fs::remove_all(work, ec);
            return 1;
        }
    }
    fs::rename(work, target, ec);
    if (ec) {
        fprintf(stderr, "qvxbuild: cannot rename the new bundle to %s\n", output);
        std::error_code ignored;
        if (!old.empty()) fs::rename(old, target, ignored);
        fs::remove_all(work, ignored);
        return 1;
    }
    if (!old.empty()) fs::remove_all(old, ec);
    return 0;
}

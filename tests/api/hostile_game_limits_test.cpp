// Games written to exhaust the simulator: a game that allocates without end
// meets the heap's ceiling and stops with "not enough memory"; compiled
// files whose segments declare sizes their data cannot hold, or whose
// segment tables are cut short or run past the file, are refused with a load
// error before anything of that size is allocated; the date functions take
// any integers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/mem.h"
#include "game_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using Bytes = std::vector<uint8_t>;

void putLE(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes header()
{
    Bytes b = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'Q', 'V', 'Z'};
    putLE(b, 0, 4);
    return b;
}

// One segment: kind, 24-bit length, name, padding, the words, the data. The
// length is what the words and data take unless given.
void segment(Bytes& b, uint8_t kind, const std::vector<uint32_t>& words, const Bytes& data, int64_t length = -1)
{
    b.push_back(kind);
    putLE(b, uint32_t(length >= 0 ? length : int64_t(4 * words.size() + data.size())), 3);
    b.push_back('a');
    b.push_back(0);
    while (b.size() % 4 != 0) b.push_back(0);
    for (uint32_t w : words) putLE(b, w, 4);
    b.insert(b.end(), data.begin(), data.end());
}

Bytes deflated(const Bytes& raw)
{
    uLongf n = compressBound(raw.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, raw.data(), raw.size(), 9), Z_OK);
    out.resize(n);
    return out;
}

Bytes noise(size_t n)
{
    std::mt19937 rng(7);
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
}

class HostileGameLimits : public GameFixture {
protected:
    void TearDown() override
    {
        setLogMemoryPoolAllocations(0);
        clearMallocLog();
        GameFixture::TearDown();
        qv_setHostHeapLimit(0);
    }

    // The "raises" bundle with its main file replaced.
    std::string installWithMain(const Bytes& qvz)
    {
        const std::string device = install("raises", "Hostile");
        std::ofstream(disk.path() + device + "/main.qvz", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(qvz.data()), std::streamsize(qvz.size()));
        return device;
    }

    // The largest request the allocation log saw, failed ones included.
    static uint64_t largestRequest()
    {
        AllocInstance* log = nullptr;
        const int n = getMemoryPoolAllocs(&log);
        uint64_t most = 0;
        for (int i = 0; i < n; ++i) most = std::max(most, log[i].size);
        return most;
    }
};

TEST_F(HostileGameLimits, AGameThatAllocatesPastTheCeilingGetsNotEnoughMemory)
{
    ASSERT_EQ(qv_loadQVX(install("raises", "Hog").c_str(), nullptr), 0) << error();
    ASSERT_NE(frame(), 0) << error();
    constexpr uint64_t kRoom = uint64_t{48} << 20;
    const uint64_t limit = qv_hostHeapInUse() + kRoom;
    qv_setHostHeapLimit(limit);
#if defined(__SANITIZE_ADDRESS__)
    const size_t before = __sanitizer_get_current_allocated_bytes();
#endif
    ASSERT_EQ(eval("((function() quorvane.update = function()\n"
                   "  local hoard, block = {}, string.rep('x', 65536)\n"
                   "  for i = 1, 1e9 do hoard[i] = block .. i end\n"
                   "end end)())"),
              "nil");
    EXPECT_EQ(frame(), 0) << "the game stops";
    EXPECT_NE(error().find("not enough memory"), std::string::npos) << error();
    EXPECT_LE(qv_hostHeapInUse(), limit);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(__sanitizer_get_current_allocated_bytes(), before + kRoom + (8u << 20));
#endif
    // The next game starts on a fresh heap under the same ceiling.
    ASSERT_EQ(qv_loadQVX(install("raises", "After").c_str(), nullptr), 0) << error();
    EXPECT_NE(frame(), 0) << error();
    EXPECT_LT(qv_hostHeapInUse(), limit);
}

struct SegmentCase {
    const char* name;
    Bytes file;
    const char* error;          // part of the load error
    uint64_t ceiling = 0;       // 0: the default
    int result = 6;             // a format error; 2 for a read that raised
};

std::vector<SegmentCase> segmentCases()
{
    std::vector<SegmentCase> cases;
    {
        // 39 bytes in all: 11 bytes of zlib data that claim 3.75 GB.
        Bytes b = header();
        segment(b, 0x82, {0xF0000000u}, Bytes{0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0, 0, 0});
        cases.push_back({"tiny file, huge image", b,
                         "readCompressedBlock failed, 4026531840 bytes cannot come from 11 compressed bytes",
                         uint64_t{8} << 30});
    }
    {
        Bytes b = header();
        segment(b, 0x85, {0x01005622u, 0xFFFFFFFFu}, Bytes(11, 0));
        cases.push_back({"compressed sample claiming 4 GiB", b, "4294967295 bytes cannot come from 11 compressed",
                         uint64_t{8} << 30});
    }
    {
        // A size the ratio allows, but the data inflates to far less: the
        // block grows only as far as the data goes.
        Bytes b = header();
        segment(b, 0x82, {32u << 20}, deflated(noise(64 * 1024)));
        cases.push_back({"image inflating short of its size", b, "inflate() failed, 65536 bytes for 33554432"});
    }
    {
        Bytes b = header();
        segment(b, 0x87, {32u << 20}, deflated(noise(64 * 1024)));
        cases.push_back({"font larger than the heap", b, "33554432 bytes are more than the game heap holds",
                         uint64_t{16} << 20});
    }
    {
        Bytes b = header();
        b.insert(b.end(), {0x02, 0x10, 0x00, 0x00, 'l', 'o', 'n', 'g'});  // the name never ends
        cases.push_back({"table cut inside a name", b, "_readByte: sd_read() failed", 0, 2});
    }
    {
        Bytes b = header();
        b.insert(b.end(), {0x82, 0x0F, 0x00, 0x00, 'a', 0, 0, 0, 0x10, 0x00});
        cases.push_back({"table cut inside the inflated size", b, "_readUInt32: sd_read() failed", 0, 2});
    }
    {
        Bytes b = header();
        segment(b, 0x02, {}, Bytes(10, 0), 0xFFFFFF);
        cases.push_back({"raw image running past the file", b, "runs past the end of the file"});
    }
    {
        Bytes b = header();
        segment(b, 0x82, {}, Bytes(4, 0), 3);
        cases.push_back({"compressed length shorter than its word", b, "segment too short"});
    }
    return cases;
}

TEST_F(HostileGameLimits, SegmentsDeclaringMoreThanTheirDataAreRefusedBeforeAllocating)
{
    for (const SegmentCase& c : segmentCases()) {
        SCOPED_TRACE(c.name);
        qv_setHostHeapLimit(c.ceiling);
        const std::string path = installWithMain(c.file);
        clearMallocLog();
        setLogMemoryPoolAllocations(1);
        EXPECT_EQ(qv_loadQVX(path.c_str(), nullptr), c.result);
        setLogMemoryPoolAllocations(0);
        EXPECT_NE(error().find(c.error), std::string::npos) << error();
        EXPECT_LT(largestRequest(), uint64_t{1} << 20) << "nothing of the declared size was asked for";
        clearMallocLog();
    }
}

TEST_F(HostileGameLimits, DateFunctionsTakeExtremeIntegers)
{
    ASSERT_EQ(qv_loadQVX(install("raises", "Dates").c_str(), nullptr), 0) << error();
    struct Case {
        const char* seconds;
        const char* ms;
        const char* year;         // null: any
        const char* millisecond;  // null: any
    } cases[] = {
        {"0", "999", "2000", "999"},
        {"0", "math.maxinteger", "2000", nullptr},
        {"0", "math.mininteger", "2000", nullptr},
        {"0", "2147483647", nullptr, nullptr},
        {"0", "-2147483648", nullptr, nullptr},
        {"0", "4294968", nullptr, nullptr},
        {"math.maxinteger", "0", nullptr, "0"},
        {"math.mininteger", "-1", nullptr, nullptr},
        {"-1", "0", "2136", "0"},
    };
    for (const char* fn : {"quorvane.timeFromEpoch", "quorvane.GMTTimeFromEpoch"}) {
        for (const Case& c : cases) {
            const std::string call = std::string(fn) + "(" + c.seconds + ", " + c.ms + ")";
            SCOPED_TRACE(call);
            const std::string ms = eval(call + ".millisecond");
            const std::string year = eval(call + ".year");
            ASSERT_EQ(ms.find("error"), std::string::npos) << ms;
            const long m = std::stol(ms);
            EXPECT_GE(m, 0);
            EXPECT_LE(m, 65535);
            if (c.millisecond != nullptr) EXPECT_EQ(ms, c.millisecond);
            if (c.year != nullptr) EXPECT_EQ(year, c.year);
        }
    }
}

}  // namespace

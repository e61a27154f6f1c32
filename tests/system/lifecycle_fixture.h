// A headless runtime with a disk in a temp folder, the fake interpreter and
// the recording fakes, and game bundles written on demand.
#ifndef QV_TESTS_LIFECYCLE_FIXTURE_H
#define QV_TESTS_LIFECYCLE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "system/buttons.h"
#include "system/gameload.h"
#include "api/lifecycle_hooks.h"
#include "system/quorvane.h"
#include "base/runloop.h"
#include "base/timer.h"
#include "gfx/font.h"
#include "gfx/framebuffer.h"
#include "platform_double.h"
#include "qvfont/qvfont.h"
#include "seams_double.h"

class LifecycleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvtest::resetPlatform();
        qvtest::resetSeams();
        qvtest::installFakeLua();
        qvtest::useDiskFolder(disk.path());
        qvtest::setSystemGame(false);
        qvtest::setCGameMode(0);
        qvtest::clearCGameEvents();
        LCD_init();
        SoundLib_init();
        qv_loadQVX(nullptr, nullptr);  // a clean runtime without a game
        resetRefreshRate();
        qv_setGCScaling(0.0f, 1.0f);
        qv_setMinimumLuaGCTime(1);
        qv_setMessageForYieldError(nullptr);
        qv_setCrankFlipped(0);
        qvtest::clearTrace();
    }

    void TearDown() override
    {
        qv_loadQVX(nullptr, nullptr);
        qvtest::closeCGame();
        qvtest::resetSeams();
    }

    // The 16-byte header of compiled game code with its flags word.
    static std::string qvzHeader(uint32_t flags = 0)
    {
        std::string header = "Quorvane QVZ";
        for (int i = 0; i < 4; ++i) header += char((flags >> (8 * i)) & 0xFF);
        return header;
    }

    // Writes "/Games/<name>.qvx" with the metadata text, a compiled game of
    // the body (after a 16-byte header) and, when asked, the test C game.
    std::string bundle(const std::string& name, const std::string& metadata, const std::string& body = "frames=1",
                       bool cgame = false)
    {
        std::string device = "/Games/" + name + ".qvx";
        std::filesystem::path folder = disk.path() + device;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "qvxinfo", std::ios::binary) << metadata;
        std::ofstream(folder / "main.qvz", std::ios::binary) << qvzHeader() << body;
        if (cgame) std::filesystem::copy_file(QV_TEST_QVEX, folder / "qvex.so");
        return device;
    }

    // The trace entries that match one of the names (prefix match).
    static std::vector<std::string> traced(const std::vector<std::string>& names)
    {
        std::vector<std::string> out;
        for (const std::string& entry : qvtest::trace())
            for (const std::string& n : names)
                if (entry.rfind(n, 0) == 0) {
                    out.push_back(entry);
                    break;
                }
        return out;
    }

    // A font laid out the way the data-file loader holds one: the 32-byte
    // record, then the body (the record is the start of the storage).
    static std::vector<uint64_t> fontStorage(const qvfont::Font& font)
    {
        std::vector<uint8_t> body;
        std::string why;
        EXPECT_TRUE(qvfont::writeBody(font, body, &why)) << why;
        std::vector<uint64_t> storage((kFontRecordSize + body.size() + 7) / 8, 0);
        auto* base = reinterpret_cast<uint8_t*>(storage.data());
        std::copy(body.begin(), body.end(), base + kFontRecordSize);
        auto* record = reinterpret_cast<LCDFont*>(base);
        record->state = kFontDataByAddress;
        record->data = base + kFontRecordSize;
        EXPECT_EQ(LCDFont_prepare(record, 0, uint32_t(kFontRecordSize + body.size())) & 0xFF, 1);
        return storage;
    }

    // A glyph drawn as a black column of the given height.
    static qvfont::Glyph columnGlyph(uint32_t codepoint, int advance, int height)
    {
        qvfont::Glyph g;
        g.codepoint = codepoint;
        g.advance = advance;
        g.image.width = 1;
        g.image.height = height;
        g.image.rows.assign(size_t(height), 0x00);
        return g;
    }

    static std::string error() { return qv_getError() != nullptr ? qv_getError() : "(none)"; }

    qvtest::TempDir disk;
};

#endif

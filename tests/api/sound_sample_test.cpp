// quorvane.sound.sample: empty samples for recording, loading, the length
// split of old games, and the WAV and ".qva" files games save.
#include <SDL2/SDL.h>

#include <filesystem>

#include "sound_fixture.h"

namespace {

// Samples come either from Lua's constructors or, with known bytes, from putSample(); the tests
// then compare the engine's struct, the saved files and Lua's answers with one another.
class SoundSampleTest : public SoundFixture {
protected:
    // Joins four bytes low byte first, whatever the host's byte order. It does not check the
    // range, so callers confirm the file's size before they read a field.
    static uint32_t le32(const std::vector<uint8_t>& b, size_t at)
    {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
};

TEST_F(SoundSampleTest, NewSampleCapacityFollowsSecondsAndFormat)
{
    struct Case {
        const char* args;
        uint32_t capacity;
        int format;
    };
    // Capacity is seconds * 44,100 * bytes per frame. One second in the default format 3, 16-bit
    // stereo, is 44,100 * 4 = 176,400 bytes, and half a second of 8-bit mono is 22,050. NaN counts
    // as no time at all.
    for (const Case& c : {Case{"1", 176400, 3}, Case{"0.5, quorvane.sound.kFormat8bitMono", 22050, 0},
                          Case{"0", 0, 3}, Case{"0/0", 0, 3}}) {
        ASSERT_EQ(run(std::string("s = quorvane.sound.sample.new(") + c.args + ")"), "") << c.args;
        AudioSample* s = globalSample("s");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->capacity, c.capacity) << c.args;
        // Capacity is just room to record or load into; a new sample holds no sound yet, so its
        // length is 0.
        EXPECT_EQ(s->length, 0u) << c.args;
        EXPECT_EQ(eval("s:getFormat()"), std::to_string(c.format)) << c.args;
        EXPECT_EQ(eval("s:getSampleRate()"), "44100");
    }
}

TEST_F(SoundSampleTest, NewRefusesSizesNoBlockCanHave)
{
    struct Case {
        const char* args;
        const char* error;
    };
    // The sign is tested before the size is worked out, so minus infinity reports a negative
    // length. Sizes too large for an int stop at 2,147,483,647: 1e9 seconds would need 176,400
    // times as many bytes, and the error names the limit.
    for (const Case& c : {Case{"-1", "sample length is negative"},
                          Case{"-5, quorvane.sound.kFormat16bitMono", "sample length is negative"},
                          Case{"-math.huge", "sample length is negative"},
                          Case{"math.huge", "failed to allocate 2147483647 bytes"},
                          Case{"1e9", "failed to allocate 2147483647 bytes"},
                          Case{"{}", "argument should be a file path or a number of bytes to allocate"},
                          Case{"1, 9", "unknown sample format"}}) {
        const std::string out = run(std::string("quorvane.sound.sample.new(") + c.args + ")");
        EXPECT_NE(out.find(c.error), std::string::npos) << c.args << ": " << out;
    }
    EXPECT_EQ(eval("select(2, quorvane.sound.sample.new('/nothing/here'))") != "nil", true);
    // An unreadable path gives nil and a second value with the reason, unlike the bad arguments
    // above, which raise.
    EXPECT_EQ(eval("quorvane.sound.sample.new('/nothing/here')"), "nil");
}

TEST_F(SoundSampleTest, LengthOfOldGamesIsMeasuredAtTheOutputRate)
{
    // 22,050 bytes of 8-bit mono at 22,050 Hz last one second. Measured at the output rate of
    // 44,100 they come to 0.5, which is what games before 20701 get.
    std::vector<uint8_t> bytes(22050, 0);
    for (int version : {20700, 20701}) {
        // A new game means a new Lua state, so the sample has to be made again on each pass.
        start(version);
        putSample("s", bytes.data(), bytes.size(), kSound8bitMono, 22050);
        EXPECT_EQ(eval("select(1, s:getLength())"), version < 20701 ? "0.5" : "1.0") << version;
        // The second value is 0.5 for both versions, so the split touches the first one alone.
        EXPECT_EQ(eval("select(2, s:getLength())"), "0.5");
    }
}

TEST_F(SoundSampleTest, EightBitWAVIsStoredUnsigned)
{
    std::vector<uint8_t> bytes(300);
    // Steps of 7 modulo 256 reach every byte value within the 300 bytes, so the conversion is
    // checked over its whole range.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    putSample("s", bytes.data(), bytes.size(), kSound8bitMono, 11025);
    EXPECT_EQ(eval("s:save('eight.wav')"), "true");
    const std::vector<uint8_t> file = readFile("eight.wav");
    ASSERT_EQ(file.size(), 344u);
    // The sizes follow from the 300 data bytes: 0x012C is 300, and 0x0150 is 336, the 344-byte
    // file less its first 8. The rate 0x2B11 (11,025) appears twice because a frame is one byte,
    // which makes the byte rate the same.
    const uint8_t header[44] = {'R', 'I', 'F', 'F', 0x50, 0x01, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16,  0,   0,   0,   1,    0,    1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0,
                                1,   0,   8,   0,   'd',  'a',  't', 'a', 0x2C, 0x01, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), std::vector<uint8_t>(header, header + 44));
    // Samples are signed in memory while 8-bit WAV is unsigned, so silence, 0, is stored as 128
    // and -128 as 0.
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(file[44 + i], uint8_t(bytes[i] + 128)) << i;
}

TEST_F(SoundSampleTest, SixteenBitWAVReadsBackWithSDL)
{
    std::vector<int16_t> frames(441);
    // A ramp from -15,000 to 15,800: it covers both signs and stays inside 16 bits, so no value
    // wraps.
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t(i * 70 - 15000);
    putSample("s", frames.data(), frames.size() * 2, kSound16bitMono, 22050);
    ASSERT_EQ(eval("s:save('mono.wav')"), "true");
    const std::vector<uint8_t> file = readFile("mono.wav");
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(le32(file, 28), 44100u);  // byte rate

    SDL_AudioSpec spec;
    Uint8* data = nullptr;
    Uint32 length = 0;
    // SDL is a reader independent of the code that wrote the file, so an error shared by our own
    // writer and loader would not go unnoticed.
    ASSERT_NE(SDL_LoadWAV(dataFile("mono.wav").c_str(), &spec, &data, &length), nullptr) << SDL_GetError();
    EXPECT_EQ(spec.freq, 22050);
    EXPECT_EQ(spec.format, AUDIO_S16LSB);
    EXPECT_EQ(spec.channels, 1);
    // The lengths must match before the memcmp, which reads that many bytes from both buffers.
    ASSERT_EQ(length, frames.size() * 2);
    EXPECT_EQ(memcmp(data, frames.data(), length), 0);
    SDL_FreeWAV(data);
}

// A mono ADPCM stream (block size 12) and the frames it decodes to.
std::vector<uint8_t> adpcmData()
{
    std::vector<uint8_t> d;
    // Stores the low byte first; a negative value goes in as two's complement, so -32000 (0x8300)
    // becomes 00 83.
    auto put16 = [&](int v) {
        d.push_back(uint8_t(v & 0xFF));
        d.push_back(uint8_t((v >> 8) & 0xFF));
    };
    // The stream opens with its block size, followed by the blocks. The first is full, 2 + 2 + 8 =
    // 12 bytes, and the second stops after 6, so the decoder must also cope with a short last
    // block.
    put16(12);
    put16(1000);
    put16(20);
    for (uint8_t b : {0x07, 0x8F, 0x31, 0xC4, 0x00, 0x77, 0xF8, 0x19}) d.push_back(b);
    put16(-32000);
    put16(88);
    d.push_back(0x8F);
    d.push_back(0x8F);
    return d;
}

TEST_F(SoundSampleTest, ADPCMSavedAsWAVHoldsTheDecodedFrames)
{
    const std::vector<uint8_t> adpcm = adpcmData();
    // Two samples get the same bytes: s is saved while compressed, and t is decompressed in place
    // to supply the frames expected in the file.
    putSample("s", adpcm.data(), adpcm.size(), kSoundADPCMMono, 22050);
    putSample("t", adpcm.data(), adpcm.size(), kSoundADPCMMono, 22050);
    ASSERT_EQ(eval("s:save('adpcm.wav')"), "true");
    ASSERT_EQ(eval("t:decompress()"), "true");
    AudioSample* decoded = globalSample("t");
    EXPECT_EQ(eval("s:getFormat()"), "4");  // the sample itself is left compressed

    SDL_AudioSpec spec;
    Uint8* data = nullptr;
    Uint32 length = 0;
    ASSERT_NE(SDL_LoadWAV(dataFile("adpcm.wav").c_str(), &spec, &data, &length), nullptr) << SDL_GetError();
    EXPECT_EQ(spec.format, AUDIO_S16LSB);
    EXPECT_EQ(spec.channels, 1);
    ASSERT_EQ(length, decoded->length);
    EXPECT_EQ(memcmp(data, AudioSample_dataPointer(decoded), length), 0);
    SDL_FreeWAV(data);
}

TEST_F(SoundSampleTest, QVAFileLoadsBackThroughTheDataLoader)
{
    std::vector<int16_t> frames = {1, -2, 300, -400, 5000, -6000};
    putSample("s", frames.data(), frames.size() * 2, kSound16bitStereo, 32000);
    ASSERT_EQ(eval("s:save('clip.qva')"), "true");
    const std::vector<uint8_t> file = readFile("clip.qva");
    // A 12-byte identifier, the 4-byte format and rate word, then the 12 data bytes as they are in
    // memory: three stereo frames of 4 bytes.
    ASSERT_EQ(file.size(), 16u + 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 12), "Quorvane AUD");
    EXPECT_EQ(le32(file, 12), (3u << 24) | 32000u);
    // The source name maps to the compiled file.
    ASSERT_EQ(run("r = assert(quorvane.sound.sample.new('clip.wav'))"), "");
    AudioSample* back = globalSample("r");
    EXPECT_EQ(eval("r:getFormat() .. ' ' .. r:getSampleRate()"), "3 32000");
    ASSERT_EQ(back->length, 12u);
    EXPECT_EQ(memcmp(AudioSample_dataPointer(back), frames.data(), 12), 0);
    // load fills an empty sample's own buffer, bounded by its capacity.
    ASSERT_EQ(run("e = quorvane.sound.sample.new(1) assert(e:load('clip'))"), "");
    EXPECT_EQ(globalSample("e")->length, 12u);
    // 0.0001 s is 4.41 frames of one byte, far less than the clip's 12. The refused load must
    // leave the sample as it was, hence the checks of length and format.
    ASSERT_EQ(run("small = quorvane.sound.sample.new(0.0001, quorvane.sound.kFormat8bitMono)"), "");
    EXPECT_EQ(eval("select(2, small:load('clip'))"), "buffer too small, 12 bytes needed");
    EXPECT_EQ(globalSample("small")->length, 0u);
    EXPECT_EQ(eval("small:getFormat()"), "0");
}

TEST_F(SoundSampleTest, SavingOverAFolderGivesFalse)
{
    // A folder already holds each name, so the file can't be opened for writing. Both extensions
    // are tried because they select different file formats.
    std::filesystem::create_directories(dataFile("blocked.wav"));
    std::filesystem::create_directories(dataFile("blocked.qva"));
    std::vector<uint8_t> bytes(10, 1);
    putSample("s", bytes.data(), bytes.size(), kSound8bitMono, 44100);
    EXPECT_EQ(eval("s:save('blocked.wav')"), "false");
    EXPECT_EQ(eval("s:save('blocked.qva')"), "false");
}

TEST_F(SoundSampleTest, SubsampleSharesItsParentsData)
{
    std::vector<int16_t> frames = {10, 20, 30, 40, 50};
    putSample("s", frames.data(), frames.size() * 2, kSound16bitMono, 44100);
    // The range counts frames from 0 and excludes its end: 1 to 3 is two frames, 4 bytes, starting
    // with the value 20. With s dropped and collected, the subsample must itself keep the parent's
    // data alive.
    ASSERT_EQ(run("sub = s:getSubsample(1, 3) s = nil collectgarbage() collectgarbage()"), "");
    AudioSample* sub = globalSample("sub");
    ASSERT_EQ(sub->length, 4u);
    EXPECT_EQ(reinterpret_cast<int16_t*>(AudioSample_dataPointer(sub))[0], 20);
    // The parent has five frames; a range that runs past them gives nil and isn't shortened to
    // fit.
    EXPECT_EQ(eval("sub:getSubsample(4, 9)"), "nil");
    // A subsample has no buffer of its own, so loading into it is an error.
    EXPECT_NE(run("sub:load('x')").find("can't load data into a sample pointer"), std::string::npos);
}

}  // namespace

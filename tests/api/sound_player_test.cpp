// quorvane.sound.sampleplayer and quorvane.sound.fileplayer from Lua: their
// constructors' errors, playing over the mixer, the file player's repeat
// rule, fades with their callback, and files closed when the game ends.
#include "sound_fixture.h"

namespace {

// Everything here runs on the test's own thread: render(n) moves the mixer on by n * 256 frames,
// about 5.8 ms a block, and deliver() then hands finished sounds and fades to Lua. Times are thus
// counted in blocks and don't depend on the clock.
class SoundPlayerTest : public SoundFixture {
protected:
    // A ".qva" file of the given seconds of 16-bit mono at 44,100 Hz.
    void writeQVA(const std::string& name, double seconds)
    {
        const size_t frames = size_t(seconds * 44100);
        std::vector<uint8_t> file = {'Q', 'u', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'A', 'U', 'D'};
        // The format sits in the top byte and the rate in the low 24 bits, stored low byte first:
        // 44,100 is 0xAC44, so the file holds 44 AC 00 02.
        const uint32_t word = (2u << 24) | 44100u;
        for (int i = 0; i < 4; ++i) file.push_back(uint8_t(word >> (8 * i)));
        for (size_t i = 0; i < frames; ++i) {
            // Every sample is 0x2000, a constant quarter of full scale.
            file.push_back(0x00);
            file.push_back(0x20);
        }
        // The game's data folder may not exist yet, and the stream would not create it.
        std::filesystem::create_directories(std::filesystem::path(dataFile(name)).parent_path());
        std::ofstream(dataFile(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }

    // Gives the engine's player behind a Lua global, or nullptr if the global holds no userdata.
    // The pointer outlives the pop because the global still refers to the object.
    static FilePlayer* globalFilePlayer(const char* name)
    {
        lua_getglobal(L, name);
        auto* obj = static_cast<LuaObject*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return obj != nullptr ? static_cast<FilePlayer*>(obj->ptr) : nullptr;
    }
};

TEST_F(SoundPlayerTest, SamplePlayerNewTakesASampleOrAPath)
{
    EXPECT_NE(run("quorvane.sound.sampleplayer.new(12)")
                  .find("argument to quorvane.sound.sampleplayer.new should be a file path or a "
                        "quorvane.sound.sample object"),
              std::string::npos);
    // An object of another sound type gets the same error as a number, so its pointer isn't taken
    // for a sample.
    EXPECT_NE(run("quorvane.sound.sampleplayer.new(quorvane.sound.fileplayer.new())").find("should be a file path"),
              std::string::npos);
    // A missing file is an ordinary result, nil, and raises no error.
    EXPECT_EQ(eval("quorvane.sound.sampleplayer.new('/missing')"), "nil");
    writeQVA("tone.qva", 0.1);
    ASSERT_EQ(run("p = assert(quorvane.sound.sampleplayer.new('tone'))"), "");
    // Compared in rounded hundredths, so the exact float printed for 0.1 s doesn't matter.
    EXPECT_EQ(eval("math.floor(p:getLength() * 100 + 0.5)"), "10");
    EXPECT_EQ(eval("p:getSample():getSampleRate()"), "44100");
    ASSERT_EQ(run("p:setVolume(0.5) p:setRate(2) q = p:copy()"), "");
    // One volume argument sets both channels, and the copy takes over volume and rate while
    // sharing the sample.
    EXPECT_EQ(eval("table.concat({q:getVolume()}, ',') .. ' ' .. q:getRate()"), "0.5,0.5 2.0");
    EXPECT_EQ(eval("q:getSample() == p:getSample()"), "true");
}

TEST_F(SoundPlayerTest, SamplePlaysAndIsListedWhilePlaying)
{
    writeQVA("tone.qva", 0.1);
    ASSERT_EQ(run("s = quorvane.sound.sample.new('tone') assert(s:play())"), "");
    EXPECT_EQ(eval("#quorvane.sound.playingSources()"), "1");
    // 20 blocks are 5,120 frames, past the file's 4,410, so the source has ended and left the
    // channel.
    render(20);
    deliver();
    EXPECT_EQ(eval("#quorvane.sound.playingSources()"), "0");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
}

TEST_F(SoundPlayerTest, PlayAtTimesBecomeFramesSaturating)
{
    writeQVA("tone.qva", 0.5);
    struct Case {
        const char* when;
        const char* playing;
    };
    // NaN and past times start at once; infinity and 1e30 become a frame so far ahead that one
    // block does not reach it.
    for (const Case& c : {Case{"0/0", "true"}, Case{"-1", "true"}, Case{"math.huge", "false"},
                          Case{"1e30", "false"}}) {
        ASSERT_EQ(run(std::string("p = quorvane.sound.sampleplayer.new('tone') assert(p:playAt(") + c.when +
                      ", 0.5))"),
                  "")
            << c.when;
        render(1);
        EXPECT_EQ(eval("p:isPlaying()"), c.playing) << c.when;
        ASSERT_EQ(run("p:stop()"), "");
        deliver();
    }
}

TEST_F(SoundPlayerTest, FilePlayerWithALoopRangeRepeatsForeverFromOffsetZero)
{
    writeQVA("loop.qva", 0.05);
    ASSERT_EQ(run("f = assert(quorvane.sound.fileplayer.new('loop')) f:setLoopRange(0) "
                  "n = 0 f:setFinishCallback(function() n = n + 1 end) assert(f:play())"),
              "");
    // A count of 0 means repeat without end; setting a loop range is enough for play() without an
    // argument to choose it.
    EXPECT_EQ(globalFilePlayer("f")->repeatCount, 0);
    render(200);  // about 23 passes
    deliver();
    EXPECT_EQ(eval("f:isPlaying()"), "true");
    // Going back to the loop's start is no finish, so the callback has not run after all those
    // passes.
    EXPECT_EQ(eval("n"), "0");
    // Without a loop range a play from the start plays once.
    ASSERT_EQ(run("g = assert(quorvane.sound.fileplayer.new('loop')) assert(g:play())"), "");
    EXPECT_EQ(globalFilePlayer("g")->repeatCount, 1);
}

TEST_F(SoundPlayerTest, FadeCallbackRunsOnceWhenTheFadeEnds)
{
    writeQVA("long.qva", 0.5);
    // The file lasts half a second and the fade a whole one, so the player has to loop to still be
    // playing when the fade ends.
    ASSERT_EQ(run("f = assert(quorvane.sound.fileplayer.new('long')) f:setLoopRange(0) assert(f:play()) "
                  "calls = {} f:setVolume(0, 0, 1, function(p, arg) calls[#calls + 1] = {p, arg} end)"),
              "");
    // 160 blocks are 40,960 frames, short of the fade's 44,100; the 20 after them reach 46,080.
    render(160);  // 0.93 s
    deliver();
    EXPECT_EQ(eval("#calls"), "0");
    render(20);  // past 1 s
    deliver();
    // A further stretch of looping shows that the finished fade is not reported again.
    render(200);
    deliver();
    EXPECT_EQ(eval("#calls"), "1");
    EXPECT_EQ(eval("calls[1][1] == f and calls[1][2] == nil"), "true");
    EXPECT_EQ(eval("table.concat({f:getVolume()}, ',')"), "0.0,0.0");
}

TEST_F(SoundPlayerTest, FilePlayerErrorsAndLengths)
{
    EXPECT_EQ(eval("select(2, quorvane.sound.fileplayer.new('none')):match('^Couldn\\'t load file at none') ~= nil"),
              "true");
    writeQVA("tone.qva", 0.25);
    ASSERT_EQ(run("f = assert(quorvane.sound.fileplayer.new('tone'))"), "");
    EXPECT_EQ(eval("f:getLength()"), "0.25");
    EXPECT_EQ(eval("f:getOffset()"), "0.0");
    ASSERT_EQ(run("assert(f:play())"), "");
    // The buffer size is refused with an error while the file plays, and accepted again after
    // stop().
    EXPECT_NE(run("f:setBufferSize(1)").find("may not be called while the file is playing"), std::string::npos);
    ASSERT_EQ(run("f:stop()"), "");
    EXPECT_EQ(eval("f:setBufferSize(1)"), "true");
}

TEST_F(SoundPlayerTest, FilePlayersCloseTheirFilesWhenTheGameEnds)
{
    writeQVA("tone.qva", 0.25);
    ASSERT_EQ(run("f = assert(quorvane.sound.fileplayer.new('tone')) assert(f:play()) f:pause() "
                  "g = assert(quorvane.sound.fileplayer.new('tone'))"),
              "");
    FilePlayer* f = globalFilePlayer("f");
    FilePlayer* g = globalFilePlayer("g");
    // At least one file must be open beforehand, or the null checks below would prove nothing.
    ASSERT_TRUE(f->file != nullptr || g->file != nullptr);
    // gameEnding() is called alone, without the rest of endGame(), because f and g are read
    // afterwards and need the Lua state that owns them. TearDown calls it a second time.
    txsound::gameEnding();
    EXPECT_EQ(f->file, nullptr);
    EXPECT_EQ(g->file, nullptr);
}

// Silent MPEG-1 Layer III frames (mono, 128 kbit/s, 44.1 kHz, empty side
// information): an MP3 file any decoder plays as silence.
void writeSilentMP3(const std::string& path, int frames)
{
    // A frame at these settings is 144 * 128000 / 44100 = 417.96 bytes, cut to 417 as no padding
    // byte is used.
    std::vector<uint8_t> frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0xC0;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < frames; ++i)
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
}

// Players the collector takes while they loop keep playing, but a game
// holds at most kMaxMP3Decoders decoders (their state is host memory, off
// the heap's count), and the game's end frees every one of them.
TEST_F(SoundPlayerTest, CollectedMP3PlayersAreCappedAndFreedWithTheGame)
{
    writeSilentMP3(dataFile("loop.mp3"), 40);
    ASSERT_EQ(MP3DecoderCount(), 0);
    // Creating a player succeeds even beyond the cap; it is play() that needs a decoder and
    // returns false with a reason. The argument 0 loops forever, so the players that did start are
    // still playing when the collector runs.
    ASSERT_EQ(run("refused, why = 0, nil "
                  "for i = 1, 100 do "
                  "  local p = assert(quorvane.sound.fileplayer.new('loop.mp3')) "
                  "  local ok, err = p:play(0) "
                  "  if not ok then refused = refused + 1 why = err end "
                  "end "
                  "collectgarbage() collectgarbage()"),
              "");
    // Collection takes the refused players, yet the playing ones keep their decoders, so the count
    // stays exactly at the cap.
    EXPECT_EQ(MP3DecoderCount(), kMaxMP3Decoders);
    EXPECT_EQ(eval("refused"), std::to_string(100 - kMaxMP3Decoders));
    EXPECT_EQ(eval("why"), "too many MP3 players");
    render(40);  // the collected players go on looping
    EXPECT_EQ(MP3DecoderCount(), kMaxMP3Decoders);
    endGame();
    EXPECT_EQ(MP3DecoderCount(), 0);

    // A player dropped while it plays frees its decoder once it has ended
    // and the collector takes it.
    start();
    ASSERT_EQ(run("local p = assert(quorvane.sound.fileplayer.new('loop.mp3')) assert(p:play(1)) "
                  "p = nil collectgarbage() collectgarbage()"),
              "");
    EXPECT_EQ(MP3DecoderCount(), 1);
    // 40 MP3 frames of 1,152 samples are about 180 blocks, or 18 passes; the limit of 100 keeps a
    // player that does not end from hanging the test.
    for (int i = 0; i < 100 && sourcesInDefaultChannel() > 0; ++i) render(10);
    deliver();
    // The earlier collection had to spare the playing decoder, so a new one is needed now that the
    // source is gone.
    ASSERT_EQ(run("collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(MP3DecoderCount(), 0);
}

}  // namespace

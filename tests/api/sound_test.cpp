// The sound module's shared machinery: the notification queue and its
// delivery order, the playing table and channel clean-up, note names, the
// version gates of the module's names.
#include "sound_fixture.h"

namespace {

// 64 frames of 16-bit mono: a player over it finishes within one block.
void putShortSample()
{
    // 64 frames of two bytes make the 128 bytes passed on below.
    std::vector<int16_t> frames(64, 1000);
    SoundFixture::putSample("short", frames.data(), frames.size() * 2, kSound16bitMono, 44100);
}

class SoundQueueTest : public SoundFixture {
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        putShortSample();
        // order logs the callbacks as they run. players holds its values weakly, so it can watch a
        // player without keeping it alive.
        ASSERT_EQ(run("order = {} players = setmetatable({}, {__mode = 'v'})"), "");
    }

    // p plays, finishes and is played again from its finish callback.
    static void playRestartingFromItsFinish()
    {
        // Only the first finish restarts the player, because the check wants exactly one entry in
        // order; otherwise it would restart for ever. On return the log holds one 'f' and p is
        // playing its second run.
        ASSERT_EQ(run("p = quorvane.sound.sampleplayer.new(short) players[1] = p "
                      "p:setFinishCallback(function(self) order[#order + 1] = 'f' "
                      "if #order == 1 then self:play() end end) p:play()"),
                  "");
        render(1);
        deliver();
    }

    // Returns how many watched players are still alive after two full collections, so 0 means that
    // all of them are gone.
    static int collected()
    {
        return std::stoi(eval("(function() collectgarbage() collectgarbage() local n = 0 "
                              "for _ in pairs(players) do n = n + 1 end return n end)()"));
    }
};

TEST_F(SoundQueueTest, FinishesBeyondTheQueueComeOnTheNextFrameInPostingOrder)
{
    // Each player's only strong variable is the loop's local, so while it plays it is kept alive
    // by the sound module and not by the script. The argument i gives the callback its place in
    // the order.
    ASSERT_EQ(run("for i = 1, 40 do local p = quorvane.sound.sampleplayer.new(short) "
                  "p:setFinishCallback(function(_, n) order[#order + 1] = n end, i) players[i] = p "
                  "assert(p:play()) end"),
              "");
    render(1);
    EXPECT_EQ(deliver(), 0);
    // One delivery hands over 31 of the 40 finishes. The other 9 wait for the next one, and their
    // sources stay in the channel until then.
    EXPECT_EQ(eval("#order"), "31");
    EXPECT_EQ(eval("table.concat(order, ',', 1, 31)"),
              "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31");
    EXPECT_EQ(sourcesInDefaultChannel(), 9);
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(eval("table.concat(order, ',', 32)"), "32,33,34,35,36,37,38,39,40");
    // A third delivery adds nothing, so no finish is handed over twice.
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(eval("#order"), "40");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
    EXPECT_EQ(eval("#quorvane.sound.playingSources()"), "0");
    // The playing table let go of every player: the weak table empties.
    EXPECT_EQ(collected(), 0);
}

TEST_F(SoundQueueTest, RestartFromItsOwnFinishKeepsPlayingInItsChannel)
{
    playRestartingFromItsFinish();
    EXPECT_EQ(eval("#order"), "1");
    EXPECT_EQ(eval("p:isPlaying()"), "true");
    // Cleaning up after the finish must not take out the source that the callback has just started
    // again.
    EXPECT_EQ(sourcesInDefaultChannel(), 1);
    // Only the game's own reference holds it now.
    ASSERT_EQ(run("p = nil"), "");
    EXPECT_EQ(collected(), 0);
}

TEST_F(SoundQueueTest, PlayingAgainBeforeDeliveryDropsTheEarlierFinish)
{
    ASSERT_EQ(run("p = quorvane.sound.sampleplayer.new(short) "
                  "p:setFinishCallback(function() order[#order + 1] = 'f' end) p:play()"),
              "");
    render(1);
    // The first run's finish is already queued here. Playing again makes it stale, so the delivery
    // below must skip it and leave the player in its channel.
    ASSERT_EQ(run("p:play()"), "");
    deliver();
    EXPECT_EQ(eval("#order"), "0");
    EXPECT_EQ(eval("p:isPlaying()"), "true");
    render(1);
    deliver();
    // One entry, not two: only the second run's finish arrives.
    EXPECT_EQ(eval("#order"), "1");
}

TEST_F(SoundQueueTest, CollectingAPlayerWithAFinishPendingLeavesNothingBehind)
{
    // Restarted from its finish, the player is held by the game alone; its
    // second finish is pending when the game drops it.
    playRestartingFromItsFinish();
    // This ends the second run and queues its finish, which is still undelivered when the player
    // is collected.
    render(1);
    ASSERT_EQ(run("p = nil"), "");
    EXPECT_EQ(collected(), 0);
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(eval("#order"), "1");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
}

TEST_F(SoundQueueTest, APlayerCollectedWhilePlayingLeavesItsChannelWhenItEnds)
{
    // The restart asks for 4 passes, so loop callbacks would be due in the second run. The first
    // run has a single pass and no loop, which keeps loops at 0 up to the collection.
    ASSERT_EQ(run("loops = 0 p = quorvane.sound.sampleplayer.new(short) players[1] = p "
                  "p:setLoopCallback(function() loops = loops + 1 end) "
                  "p:setFinishCallback(function(self) order[#order + 1] = 'f' if #order == 1 then self:play(4) end end) "
                  "p:play()"),
              "");
    render(1);
    deliver();
    ASSERT_EQ(run("p = nil"), "");
    EXPECT_EQ(collected(), 0);
    // The Lua object is gone, but its source stays in the channel until the sound has ended and
    // the end has been delivered.
    EXPECT_EQ(sourcesInDefaultChannel(), 1);
    render(2);
    EXPECT_EQ(deliver(), 0);
    // Neither the loop callback nor a second finish may run once the player is collected: loops
    // stays 0 and order keeps its one entry.
    EXPECT_EQ(eval("loops .. ' ' .. #order"), "0 1");
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
}

TEST_F(SoundQueueTest, AHandlerRestartingALaterEntryOfItsDrainDropsThatEntry)
{
    // Both players end in the same block, with a's finish queued first. Its handler restarts b
    // while b's own finish waits in the same delivery, so that entry has become stale and must be
    // skipped.
    ASSERT_EQ(run("a = quorvane.sound.sampleplayer.new(short) b = quorvane.sound.sampleplayer.new(short) "
                  "a:setFinishCallback(function() order[#order + 1] = 'a' b:play() end) "
                  "b:setFinishCallback(function() order[#order + 1] = 'b' end) a:play() b:play()"),
              "");
    render(1);
    deliver();
    EXPECT_EQ(eval("table.concat(order, ',')"), "a");
    EXPECT_EQ(eval("b:isPlaying()"), "true");
    render(1);
    deliver();
    // b's second run then ends normally and reports once.
    EXPECT_EQ(eval("table.concat(order, ',')"), "a,b");
}

TEST_F(SoundQueueTest, AnErrorInACallbackIsKeptAndDeliveryGoesOn)
{
    ASSERT_EQ(run("a = quorvane.sound.sampleplayer.new(short) b = quorvane.sound.sampleplayer.new(short) "
                  "a:setFinishCallback(function() error('boom') end) "
                  "b:setFinishCallback(function() order[#order + 1] = 'b' end) a:play() b:play()"),
              "");
    render(1);
    // The delivery returns 0 although a handler raised an error. The error is kept apart, and b's
    // callback still runs.
    EXPECT_EQ(deliver(), 0);
    EXPECT_EQ(eval("table.concat(order, ',')"), "b");
    EXPECT_NE(error().find("boom"), std::string::npos) << error();
    EXPECT_EQ(sourcesInDefaultChannel(), 0);
}

TEST_F(SoundQueueTest, LoopCallbacksGetTheirArgument)
{
    ASSERT_EQ(run("p = quorvane.sound.sampleplayer.new(short) "
                  "p:setLoopCallback(function(self, x) order[#order + 1] = x end, 'loop') p:play(3)"),
              "");
    render(1);
    deliver();
    // Three passes of 64 frames are 192, so they all fit in one block. A loop is reported between
    // passes, which makes two; the third pass ends in a finish instead.
    EXPECT_EQ(eval("table.concat(order, ',')"), "loop,loop");
}

class SoundNoteTest : public SoundFixture {};

TEST_F(SoundNoteTest, NoteNames)
{
    struct Case {
        const char* text;
        float note;
    };
    // The note is 12 * (octave + 1) plus the semitone: A4 is 12 * 5 + 9 = 69, and B10 is 12 * 11 +
    // 11 = 143. Without an octave the name falls in octave 3, so "C" is 48. Case doesn't matter,
    // and the octave may be -1.
    for (const Case& c : {Case{"A4", 69}, Case{"Db4", 61}, Case{"C#4", 61}, Case{"C", 48}, Case{"c-1", 0},
                          Case{"g", 55}, Case{"B10", 143}}) {
        EXPECT_EQ(stringToNote(L, c.text), c.note) << c.text;
    }
    // A bad name raises a Lua error, so the call needs a C function under lua_pcall; raised
    // outside a protected call, it would end the program.
    lua_pushcfunction(L, [](lua_State* s) -> int {
        stringToNote(s, "H4");
        return 0;
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "couldn't parse note \"H4\"");
    lua_pop(L, 1);
}

class SoundModuleTest : public SoundFixture {};

TEST_F(SoundModuleTest, HeadphoneStateIsFalseFalseInTheSimulator)
{
    EXPECT_EQ(eval("select('#', quorvane.sound.getHeadphoneState())"), "2");
    // tostring uses just the first of the two results, so select fetches the second separately.
    // The argument may be a function or nil.
    EXPECT_EQ(eval("table.concat({tostring(quorvane.sound.getHeadphoneState(function() end))}, ',') .. ',' .. "
                   "tostring(select(2, quorvane.sound.getHeadphoneState(nil)))"),
              "false,false");
}

TEST_F(SoundModuleTest, NamesAppearFromTheirVersion)
{
    struct Case {
        const char* name;
        int from;
    };
    for (const Case& c : {Case{"quorvane.sound.getHeadphoneState", 10007},
                          Case{"quorvane.sound.setOutputsActive", 10007},
                          Case{"quorvane.sound.fileplayer.setPaused", 30100},
                          Case{"quorvane.sound.micinput.requestAccess", 30100},
                          Case{"quorvane.sound.channel.getOutputAsSource", 30100},
                          Case{"quorvane.sound.channel.getWetLevelSignal", 20600},
                          Case{"quorvane.sound.bitcrusher.setExponential", 30100}}) {
        // Each name is tried one version below its first and at it, with a new state each time.
        for (int version : {c.from - 1, c.from}) {
            start(version);
            EXPECT_EQ(eval(std::string("type(") + c.name + ")"), version >= c.from ? "function" : "nil")
                << c.name << " at " << version;
        }
    }
}

TEST_F(SoundModuleTest, SystemSoundsOnlyForSystemGames)
{
    EXPECT_EQ(eval("quorvane.sound.playSystemSound"), "nil");
    EXPECT_EQ(eval("quorvane.sound.kSoundMenuClose"), "nil");
    // The setting alone doesn't change the running state: the names appear after the start that
    // follows.
    qvtest::setSystemGame(true);
    start();
    // The first two constants are both 0 and are joined without a space, which gives the "00"
    // below.
    EXPECT_EQ(eval("type(quorvane.sound.playSystemSound)"), "function");
    EXPECT_EQ(eval("quorvane.sound.kSoundSelectPrevious .. quorvane.sound.kSoundMenuClose .. ' ' .. "
                   "quorvane.sound.kSoundVolume10 .. ' ' .. quorvane.sound.kSoundScreenshot"),
              "00 18 19");
}

TEST_F(SoundModuleTest, EffectArgumentsAreRefused)
{
    EXPECT_NE(run("quorvane.sound.addEffect({})").find(
                  "argument to add/removeEffect must be a quorvane.sound.effect object"),
              std::string::npos);
    putShortSample();
    EXPECT_NE(run("quorvane.sound.sampleplayer.new(short):setRateMod({})")
                  .find("signal type (lfo, envelope or controlsignal) or signal value"),
              std::string::npos);
}

}  // namespace

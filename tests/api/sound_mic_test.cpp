// quorvane.sound.micinput: recording into a sample fed from another thread
// as the host's audio thread feeds it, the level while listening, and
// capture the platform refuses.
#include <atomic>
#include <thread>

#include "sound_fixture.h"
#include "system/access.h"

namespace {

// Each test here plays both sides: Lua chunks give the game's commands, and qvtest::feedMicrophone
// hands over blocks of 16-bit mono input, returning false once nothing is capturing.
class SoundMicTest : public SoundFixture {
protected:
    void SetUp() override
    {
        // The base SetUp already starts a game at version 30100; start() ends that game before it
        // builds the next, so calling it again replaces the state.
        SoundFixture::SetUp();
        // Games older than the access prompt have the microphone.
        start(30000);
    }
};

TEST_F(SoundMicTest, RecordingFillsTheSampleAndCallsBackOnce)
{
    ASSERT_EQ(run("s = quorvane.sound.sample.new(1, quorvane.sound.kFormat16bitMono) calls = 0 "
                  "ok = quorvane.sound.micinput.recordToSample(s, function(x) calls = calls + 1 got = x end)"),
              "");
    ASSERT_EQ(eval("ok"), "true");
    std::atomic<bool> done{false};
    // One second needs 44,100 frames, so block 173 fills the sample (172 * 256 = 44,032) and the
    // loop leaves on a refused feed well before 400.
    std::thread audio([&] {
        std::vector<int16_t> block(256);
        for (int b = 0; b < 400; ++b) {
            // The value is the running frame number cut to 16 bits, so a lost or repeated block
            // shifts what follows: frame 44,099 must read back as -21,437.
            for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(b * 256 + int(i));
            if (!qvtest::feedMicrophone(block.data(), int(block.size()))) break;
        }
        done = true;
    });
    // The game reads the sample and runs its frames while it records.
    while (!done) {
        // The second length stays at one second however much has been recorded, so it can be
        // checked in mid-recording; the first one is still changing and is just read.
        EXPECT_EQ(eval("select(2, s:getLength())"), "1.0");
        eval("s:getLength()");
        deliver();
    }
    // The join comes before the sample's bytes are examined, and the deliver() after it picks up a
    // finish posted after the loop's last one.
    audio.join();
    deliver();
    EXPECT_EQ(eval("calls"), "1");
    EXPECT_EQ(eval("got == s"), "true");
    AudioSample* s = globalSample("s");
    // 44,100 frames of two bytes; the rest of the block that filled the sample is dropped.
    ASSERT_EQ(s->length, 88200u);
    const auto* frames = reinterpret_cast<const int16_t*>(AudioSample_dataPointer(s));
    for (int i : {0, 1, 255, 256, 44099}) EXPECT_EQ(frames[i], int16_t(i)) << i;
    EXPECT_EQ(eval("s:getLength()"), "1.0");
    EXPECT_GE(qvtest::microphoneStops(), 1);
    // The callback ran once; later frames bring nothing more.
    deliver();
    EXPECT_EQ(eval("calls"), "1");
}

TEST_F(SoundMicTest, StoppingFinishesTheRecordingAtOnce)
{
    ASSERT_EQ(run("s = quorvane.sound.sample.new(1, quorvane.sound.kFormat8bitStereo) calls = 0 "
                  "assert(quorvane.sound.micinput.recordToSample(s, function() calls = calls + 1 end))"),
              "");
    // 100 mono frames become 200 bytes: the high byte 0x12 is kept and written to both channels.
    std::vector<int16_t> block(100, int16_t(0x1234));
    ASSERT_TRUE(qvtest::feedMicrophone(block.data(), int(block.size())));
    ASSERT_EQ(run("quorvane.sound.micinput.stopRecording()"), "");
    // There is no deliver() before this check, so stopRecording() itself has to run the callback.
    EXPECT_EQ(eval("calls"), "1");
    AudioSample* s = globalSample("s");
    ASSERT_EQ(s->length, 200u);
    EXPECT_EQ(AudioSample_dataPointer(s)[0], 0x12);
    EXPECT_EQ(AudioSample_dataPointer(s)[199], 0x12);
    EXPECT_FALSE(qvtest::feedMicrophone(block.data(), int(block.size())));
}

TEST_F(SoundMicTest, ListeningMeasuresTheLevel)
{
    ASSERT_EQ(run("ok, where = quorvane.sound.micinput.startListening()"), "");
    EXPECT_EQ(eval("tostring(ok) .. ' ' .. where"), "true device");
    std::vector<int16_t> block(256);
    // Half of full scale with alternating sign: the magnitude gives 16384 / 32768 = 0.5, while a
    // plain signed average would give 0.
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(i % 2 ? 16384 : -16384);
    ASSERT_TRUE(qvtest::feedMicrophone(block.data(), int(block.size())));
    EXPECT_EQ(eval("quorvane.sound.micinput.getLevel()"), "0.5");
    EXPECT_EQ(eval("quorvane.sound.micinput.getSource()"), "device");
    ASSERT_EQ(run("quorvane.sound.micinput.stopListening()"), "");
    EXPECT_EQ(eval("quorvane.sound.micinput.getLevel()"), "0.0");
    EXPECT_FALSE(qvtest::feedMicrophone(block.data(), int(block.size())));
}

TEST_F(SoundMicTest, CaptureThePlatformRefusesGivesFalse)
{
    qvtest::setMicrophoneAnswer(0);
    EXPECT_EQ(eval("quorvane.sound.micinput.startListening()"), "false");
    EXPECT_EQ(eval("quorvane.sound.micinput.recordToSample(quorvane.sound.sample.new(1), function() end)"), "false");
    // A wrong callback raises an error even while capture is refused, so the arguments are checked
    // before the microphone is tried.
    EXPECT_NE(run("quorvane.sound.micinput.recordToSample(quorvane.sound.sample.new(1), 5)")
                  .find("The second argument to recordToSample() should be a completion callback function"),
              std::string::npos);
}

TEST_F(SoundMicTest, DecidedAccessAnswersWithoutAPrompt)
{
    struct Case {
        int decision;
        const char* answer;
    };
    for (const Case& c : {Case{kAccessAllowed, "true"}, Case{kAccessDenied, "false"}}) {
        qvtest::setSystemGame(true);
        qv_setDefaultAccess(c.decision << 2);
        qvtest::setSystemGame(false);
        // Version 30100 replaces the 30000 of SetUp, because the older game would have the
        // microphone without asking.
        start(30100);
        EXPECT_EQ(eval("quorvane.sound.micinput.requestAccess('to sing')"), c.answer);
        EXPECT_EQ(eval("quorvane.sound.micinput.recordToSample(quorvane.sound.sample.new(1), function() end)"),
                  c.answer);
        ASSERT_EQ(run("quorvane.sound.micinput.stopRecording()"), "");
    }
    // The default access outlives a game's state, as the loop above relies on, so it is put back
    // to 0 for the tests that follow.
    qvtest::setSystemGame(true);
    qv_setDefaultAccess(0);
    qvtest::setSystemGame(false);
}

}  // namespace

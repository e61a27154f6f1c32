// The sampler window as part of the main window: made hidden at start,
// the "Time Sampler" button shows and hides it, closing it only hides it
// and stops sampling, and the main window's close takes it down.
#include <wx/tglbtn.h>

#include "mainwindow_fixture.h"

namespace {

TEST_F(MainWindowTest, TheSamplerButtonShowsAndHidesTheSamplerWindow) {
  Open(InputGame());
  SamplerFrame* sampler = frame->samplerFrame;
  ASSERT_NE(sampler, nullptr);
  EXPECT_FALSE(sampler->IsShown());
  EXPECT_EQ(frame->deviceConnection->traceHandler, sampler);

  Click(frame->samplerButton);
  EXPECT_TRUE(sampler->IsShown());
  EXPECT_TRUE(frame->samplerButton->_state);

  // Sampling the running game, then closing by the title bar: hidden,
  // stopped, and still there.
  sampler->StartSampling();
  ASSERT_NE(sampler->samplerThread, nullptr);
  sampler->Close();
  Settle();
  EXPECT_EQ(frame->samplerFrame, sampler);
  EXPECT_FALSE(sampler->IsShown());
  EXPECT_EQ(sampler->samplerThread, nullptr);
  EXPECT_FALSE(sampler->sampleButton->GetValue());
  EXPECT_FALSE(frame->samplerButton->_state);

  Click(frame->samplerButton);
  EXPECT_TRUE(sampler->IsShown());
  Click(frame->samplerButton);
  EXPECT_FALSE(sampler->IsShown());

  CloseWindow();
  EXPECT_EQ(mainFrame, nullptr);
}

}  // namespace

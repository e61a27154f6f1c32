// The main window's start records one "Launch" signal, which reaches a
// loopback ingest server; after the close no analytics worker is left.
#include <gtest/gtest.h>

#include "../analytics/ingest_server.h"
#include "mainwindow_fixture.h"

namespace {

TEST_F(MainWindowTest, TheStartSendsOneLaunchSignalWithTheWindowsState) {
  analyticstest::IngestServer server;
  Open(InputGame());
  const std::vector<analyticstest::Received> got = server.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  const Json::Value& signal = got[0].signal;
  EXPECT_EQ(signal["type"].asString(), "Launch");
  EXPECT_EQ(signal["appID"].asString(), QWX::Analytics::ApplicationID());
  const std::string user = qvhost::settings::AnalyticsUUID.Read().utf8_string();
  EXPECT_EQ(signal["clientUser"].asString(), QWX::Analytics::TelemetrySHA256(user));
  const Json::Value& payload = signal["payload"];
  EXPECT_EQ(payload["Zoom"].asString(), std::to_string(frame->zoom));
  for (const char* window : {"Console Visible", "Memory Visible", "Sampler Visible"})
    EXPECT_EQ(payload[window].asString(), "No") << window;
  EXPECT_EQ(payload["appVersion"].asString(), "3.1.1");
  EXPECT_EQ(payload["buildNumber"].asString(), "210171");

  CloseWindow();
  EXPECT_FALSE(QWX::Analytics::telemetryDeck.Busy());
}

}  // namespace

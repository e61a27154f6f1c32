// The SDK's demo game on a temporary disk of its own, with the system fonts,
// loaded into the runtime the way the simulator loads it: for the benchmarks
// that time what the demo draws. QV_DEMO_BUNDLE and QV_SYSTEM_FONTS name the
// built bundle and fonts.
#ifndef QV_BENCH_DEMO_GAME_H
#define QV_BENCH_DEMO_GAME_H

#include <filesystem>

#include "audio/soundlib.h"
#include "gfx/lcd.h"
#include "platform_double.h"
#include "seams_double.h"
#include "system/gameload.h"
#include "temp_dir.h"

// True when the demo loaded from a fresh copy on `disk`.
inline bool loadDemoGame(const qvtest::TempDir& disk) {
  qvtest::resetPlatform();
  qvtest::resetSeams();
  qvtest::useDiskFolder(disk.path());
  qvtest::setSystemGame(false);
  const std::filesystem::path target = disk.path() + "/Games/Demo.qvx";
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy(QV_DEMO_BUNDLE, target, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(disk.path() + "/System");
  std::filesystem::copy(QV_SYSTEM_FONTS, disk.path() + "/System/Fonts", std::filesystem::copy_options::recursive);
  LCD_init();
  SoundLib_init();
  return qv_loadQVX("/Games/Demo.qvx", nullptr) == 0;
}

#endif

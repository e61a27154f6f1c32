// The recording GIF writer: its header and loop block, the changed box of
// each frame, the graphic control block, the LZW stream through dictionary
// restarts (read back by giflib pixel for pixel), and writes that fall
// short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gif_decode.h"
#include "gif_encoder.h"
#include "temp_dir.h"

namespace {

const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Fills the frame buffer from a function of (x, y).
template <typename F>
void Fill(ge_GIF* gif, F f) {
  for (int y = 0; y < gif->h; ++y)
    for (int x = 0; x < gif->w; ++x) gif->frame[size_t(y) * gif->w + x] = uint8_t(f(x, y));
}

// The LZW codes of one image's data, read with a decoder's code-size
// rule: the clear codes seen and whether the stop code ended the stream.
struct CodeStream {
  int clears = 0;
  int codes = 0;
  bool stopped = false;
};

CodeStream ReadCodes(const std::vector<uint8_t>& file, size_t at) {
  CodeStream s;
  const int minSize = file[at++];
  std::vector<uint8_t> data;
  while (at < file.size() && file[at] != 0) {
    const size_t n = file[at++];
    data.insert(data.end(), file.begin() + long(at), file.begin() + long(at + n));
    at += n;
  }
  const int clear = 1 << minSize, stop = clear + 1;
  int size = minSize + 1, next = clear + 2;
  bool afterClear = true;
  size_t bit = 0;
  while (bit + size_t(size) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < size; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    ++s.codes;
    if (code == clear) {
      ++s.clears;
      size = minSize + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (code == stop) {
      s.stopped = true;
      break;
    }
    if (!afterClear && next < 4096) {
      ++next;
      if (next == (1 << size) && size < 12) ++size;
    }
    afterClear = false;
  }
  return s;
}

class GifEncoderTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return dir / name; }
  qvtest::TempDir dir;
};

TEST_F(GifEncoderTest, HeaderColourTableLoopBlockAndTrailer) {
  const std::string path = Path("a.gif");
  ge_GIF* gif = ge_new_gif(path.c_str(), 400, 240, kBlackWhite, 1, -1, 0);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->depth, 2) << "the stored depth is at least 2";
  Fill(gif, [](int x, int y) { return (x + y) & 1; });
  EXPECT_EQ(ge_add_frame(gif, 3), 0);
  EXPECT_EQ(ge_close_gif(gif), 0);

  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::vector<uint8_t> head = {'G', 'I', 'F', '8', '9', 'a', 0x90, 0x01, 0xF0, 0x00, 0xF0, 0xFF, 0x00,
                                     0, 0, 0, 255, 255, 255,
                                     0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                     0x03, 0x01, 0x00, 0x00, 0x00};
  ASSERT_GT(bytes.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(head.size())), head);
  EXPECT_EQ(bytes.back(), 0x3B);

  const giftest::Gif decoded = giftest::Decode(path);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.loop, 0);
  ASSERT_EQ(decoded.palette.size(), 2u);
}

TEST_F(GifEncoderTest, ALoopOutsideTheRangeWritesNoLoopBlock) {
  const std::string path = Path("a.gif");
  ge_GIF* gif = ge_new_gif(path.c_str(), 4, 4, kBlackWhite, 1, -1, -1);
  ASSERT_NE(gif, nullptr);
  ge_add_frame(gif, 0);
  ASSERT_EQ(ge_close_gif(gif), 0);
  const giftest::Gif decoded = giftest::Decode(path);
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.loop, -1);
}

// Which frames carry a graphic control block, and with what.
TEST_F(GifEncoderTest, GraphicControlBlockFollowsDelayAndBackground) {
  struct Case {
    int delay, bgindex;
    bool hasControl;
    int disposal, transparent;
  };
  const Case cases[] = {
      {0, -1, false, 0, -1},                     // no delay, no background: none
      {7, -1, true, DISPOSE_DO_NOT, 255},        // leave in place; index 255 is unused
      {0, 1, true, DISPOSE_BACKGROUND, 1},       // a background index always writes one
      {65535, 0, true, DISPOSE_BACKGROUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " bgindex " << c.bgindex);
    const std::string path = Path("c.gif");
    ge_GIF* gif = ge_new_gif(path.c_str(), 8, 8, kBlackWhite, 1, c.bgindex, 0);
    ASSERT_NE(gif, nullptr);
    Fill(gif, [](int x, int) { return x & 1; });
    ASSERT_EQ(ge_add_frame(gif, uint16_t(c.delay)), 0);
    ASSERT_EQ(ge_close_gif(gif), 0);
    const giftest::Gif decoded = giftest::Decode(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), 1u);
    const giftest::Frame& f = decoded.frames[0];
    EXPECT_EQ(f.hasControl, c.hasControl);
    if (c.hasControl) {
      EXPECT_EQ(f.delay, c.delay);
      EXPECT_EQ(f.disposal, c.disposal);
      EXPECT_EQ(f.transparent, c.transparent);
    }
  }
}

// The box each later frame is written in.
TEST_F(GifEncoderTest, LaterFramesWriteOnlyTheirChangedBox) {
  struct Case {
    const char* name;
    int bgindex;
    std::vector<std::pair<int, int>> set;  // pixels of the second frame set to 1
    struct {
      int left, top, width, height;
    } box;
  };
  const Case cases[] = {
      {"identical", -1, {}, {0, 0, 1, 1}},
      {"two pixels", -1, {{3, 4}, {10, 7}}, {3, 4, 8, 4}},
      {"corner", -1, {{19, 11}}, {19, 11, 1, 1}},
      {"against the background", 0, {{2, 9}, {5, 1}}, {2, 1, 4, 9}},
      {"all background", 0, {}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("b.gif");
    ge_GIF* gif = ge_new_gif(path.c_str(), 20, 12, kBlackWhite, 1, c.bgindex, 0);
    ASSERT_NE(gif, nullptr);
    Fill(gif, [](int, int) { return 0; });
    ASSERT_EQ(ge_add_frame(gif, 5), 0);
    Fill(gif, [](int, int) { return 0; });
    for (auto [x, y] : c.set) gif->frame[y * 20 + x] = 1;
    ASSERT_EQ(ge_add_frame(gif, 9), 0);
    ASSERT_EQ(ge_close_gif(gif), 0);

    const giftest::Gif decoded = giftest::Decode(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[0].width, 20);
    EXPECT_EQ(decoded.frames[0].height, 12);
    const giftest::Frame& f = decoded.frames[1];
    EXPECT_EQ(f.left, c.box.left);
    EXPECT_EQ(f.top, c.box.top);
    EXPECT_EQ(f.width, c.box.width);
    EXPECT_EQ(f.height, c.box.height);
    EXPECT_EQ(f.delay, 9) << "the frame carries its delay";
    if (c.bgindex < 0) {
      std::vector<uint8_t> want(20 * 12, 0);
      for (auto [x, y] : c.set) want[y * 20 + x] = 1;
      EXPECT_EQ(giftest::Canvas(decoded, 1), want);
    }
  }
}

// Fixed-seed noise fills the dictionary many times over; the decoder reads
// back every frame of every depth pixel for pixel, indexes masked to the
// depth.
TEST_F(GifEncoderTest, NoiseFillsTheDictionaryAndDecodesPixelForPixel) {
  for (int depth : {1, 3, 8}) {
    SCOPED_TRACE(depth);
    const int stored = depth < 2 ? 2 : depth;
    const std::string path = Path("n.gif");
    std::vector<uint8_t> palette(3u << depth);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
    ge_GIF* gif = ge_new_gif(path.c_str(), 400, 240, palette.data(), depth, -1, 0);
    ASSERT_NE(gif, nullptr);

    std::mt19937 random(1234 + depth);
    std::vector<std::vector<uint8_t>> want;
    std::vector<uint8_t> canvas(400 * 240);
    const int values = 1 << depth;
    // Frame 0: noise everywhere. Frame 1: new noise in a box. Frame 2: the
    // same again. Values above the depth come out masked.
    auto load = [&] {
      std::copy(canvas.begin(), canvas.end(), gif->frame);
      gif->frame[5] = uint8_t(gif->frame[5] | (1 << stored));  // a stray high bit
    };
    for (auto& v : canvas) v = uint8_t(random() % values);
    want.push_back(canvas);
    load();
    ASSERT_EQ(ge_add_frame(gif, 2), 0);
    for (int y = 50; y < 170; ++y)
      for (int x = 33; x < 301; ++x) canvas[size_t(y) * 400 + x] = uint8_t(random() % values);
    want.push_back(canvas);
    load();
    ASSERT_EQ(ge_add_frame(gif, 3), 0);
    load();
    ASSERT_EQ(ge_add_frame(gif, 4), 0);
    want.push_back(canvas);
    ASSERT_EQ(ge_close_gif(gif), 0);

    const giftest::Gif decoded = giftest::Decode(path);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(giftest::Canvas(decoded, i) == want[i], true);
      EXPECT_EQ(decoded.frames[i].delay, int(i) + 2);
    }
    const giftest::Frame& box = decoded.frames[1];
    EXPECT_GE(box.left, 33);
    EXPECT_GE(box.top, 50);
    EXPECT_LE(box.left + box.width, 301);
    EXPECT_LE(box.top + box.height, 170);
    EXPECT_EQ(decoded.frames[2].width, 1);

    // The first image's code stream: after the descriptor of the whole
    // canvas comes the minimum code size, then restarts at every full
    // dictionary, then the stop code.
    const std::vector<uint8_t> bytes = ReadFile(path);
    const size_t header = 13 + (3u << depth) + 19;
    ASSERT_EQ(bytes[header + 8], 0x2C);
    ASSERT_EQ(bytes[header + 18], stored);
    const CodeStream codes = ReadCodes(bytes, header + 18);
    EXPECT_GE(codes.clears, 3) << "the first clear and restarts after full dictionaries";
    EXPECT_TRUE(codes.stopped);
  }
}

TEST_F(GifEncoderTest, BadArgumentsAndUncreatableFilesGiveNull) {
  const std::string path = Path("x.gif");
  EXPECT_EQ(ge_new_gif(path.c_str(), 0, 10, kBlackWhite, 1, -1, 0), nullptr);
  EXPECT_EQ(ge_new_gif(path.c_str(), 10, 0, kBlackWhite, 1, -1, 0), nullptr);
  EXPECT_EQ(ge_new_gif(path.c_str(), 10, 10, kBlackWhite, 0, -1, 0), nullptr);
  EXPECT_EQ(ge_new_gif(path.c_str(), 10, 10, kBlackWhite, 9, -1, 0), nullptr);
  EXPECT_EQ(ge_new_gif(path.c_str(), 10, 10, nullptr, 1, -1, 0), nullptr);
  EXPECT_EQ(ge_new_gif((dir / "no/such/folder.gif").c_str(), 10, 10, kBlackWhite, 1, -1, 0), nullptr);
  EXPECT_EQ(ge_add_frame(nullptr, 1), -1);
  EXPECT_EQ(ge_close_gif(nullptr), -1);
}

TEST_F(GifEncoderTest, AFullDiskFailsTheHeader) {
  EXPECT_EQ(ge_new_gif("/dev/full", 400, 240, kBlackWhite, 1, -1, 0), nullptr);
}

// A file that may not grow past a limit takes the header, then a frame's
// write falls short: the frame and the close report it.
TEST_F(GifEncoderTest, AShortWriteAfterTheHeaderIsReported) {
  const std::string path = Path("short.gif");
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  limit.rlim_cur = 600;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  ge_GIF* gif = ge_new_gif(path.c_str(), 400, 240, kBlackWhite, 1, -1, 0);
  int added = 0, closed = 0;
  if (gif != nullptr) {
    std::mt19937 random(7);
    Fill(gif, [&](int, int) { return random() & 1; });
    added = ge_add_frame(gif, 1);
    Fill(gif, [&](int, int) { return 0; });
    const int second = ge_add_frame(gif, 1);
    EXPECT_EQ(second, -1) << "a failure stays reported";
    closed = ge_close_gif(gif);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  ASSERT_NE(gif, nullptr) << "the header fits the limit";
  EXPECT_EQ(added, -1);
  EXPECT_EQ(closed, -1);
  EXPECT_LE(ReadFile(path).size(), 600u);
}

}  // namespace

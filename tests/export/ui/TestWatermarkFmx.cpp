#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "controls/foundation/UQtMainQueue.h"
#include "export/UExportSettings.h"
#include "export/ui/UWatermarkFmx.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Waits for what a worker does; generous, since a loaded machine under the sanitizers is slow,
// and over as soon as it holds.
bool Until(const std::function<bool()>& done) { return test::Pump(done, 60000); }

using Bytes = std::vector<std::uint8_t>;

struct TMask {
  Bytes Pixels;
  std::int32_t Width = 0, Height = 0;
};

TMask Draw(const std::string& text, int size, bool bold = false, const std::string& family = "DejaVu Sans") {
  TMask m;
  m.Pixels = RasterizeText(text, family, bold, false, size, m.Width, m.Height);
  return m;
}

// The smallest box holding every inked pixel: left, top, right, bottom (inclusive).
std::array<int, 4> InkBox(const TMask& m) {
  std::array<int, 4> box{m.Width, m.Height, -1, -1};
  for (int y = 0; y < m.Height; ++y)
    for (int x = 0; x < m.Width; ++x)
      if (m.Pixels[static_cast<std::size_t>(y) * m.Width + x] != 0) {
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
      }
  return box;
}

TEST(WatermarkText, MaskWithPadding) {
  struct TCase {
    int size, pad;
  };
  // The padding is size div 8 above 23 and 3 up to 23.
  for (const TCase c : {TCase{160, 20}, TCase{40, 5}, TCase{24, 3}, TCase{23, 3}, TCase{12, 3}}) {
    const TMask m = Draw("Orvid", c.size);
    ASSERT_FALSE(m.Pixels.empty()) << c.size;
    ASSERT_EQ(m.Pixels.size(), static_cast<std::size_t>(m.Width) * m.Height);
    const auto box = InkBox(m);
    ASSERT_GE(box[2], 0) << c.size;
    // Ink stays inside the padding, and fills the text's box closely enough that the padding
    // is what surrounds it.
    EXPECT_GE(box[0], c.pad) << c.size;
    EXPECT_GE(box[1], c.pad) << c.size;
    EXPECT_LT(box[2], m.Width - c.pad) << c.size;
    EXPECT_LT(box[3], m.Height - c.pad) << c.size;
    EXPECT_LE(box[0], c.pad + c.size / 4) << c.size;
    EXPECT_GE(box[2], m.Width - c.pad - 1 - c.size / 4) << c.size;
    // The line is as high as the font's size and a little more.
    EXPECT_GE(m.Height - 2 * c.pad, c.size) << c.size;
    EXPECT_LE(m.Height - 2 * c.pad, c.size * 3 / 2 + 2) << c.size;
    // Edges are antialiased: some alpha between 0 and 255.
    EXPECT_TRUE(std::any_of(m.Pixels.begin(), m.Pixels.end(), [](std::uint8_t v) { return v > 0 && v < 255; }));
    EXPECT_TRUE(std::any_of(m.Pixels.begin(), m.Pixels.end(), [](std::uint8_t v) { return v == 255; }));
  }
}

TEST(WatermarkText, StylesAndFamilies) {
  const TMask regular = Draw("Orvid watermark", 60);
  const TMask bold = Draw("Orvid watermark", 60, true);
  ASSERT_FALSE(regular.Pixels.empty());
  EXPECT_GT(bold.Width, regular.Width);
  // A family that is not installed gets a stand-in from fontconfig.
  EXPECT_FALSE(Draw("Orvid", 60, false, "Segoe UI").Pixels.empty());
  TMask italic;
  italic.Pixels = RasterizeText("Orvid", "DejaVu Sans", false, true, 60, italic.Width, italic.Height);
  EXPECT_FALSE(italic.Pixels.empty());
  EXPECT_NE(italic.Pixels, Draw("Orvid", 60).Pixels);
  // Two lines are higher than one and as wide as the longer.
  const TMask two = Draw("Orvid\nwatermark", 60);
  EXPECT_GT(two.Height, regular.Height * 3 / 2);
  EXPECT_EQ(two.Width, Draw("watermark", 60).Width);
}

TEST(WatermarkText, NothingToDraw) {
  for (const TMask& m : {Draw("", 40), Draw("Orvid", 0), Draw("Orvid", -5)}) {
    EXPECT_TRUE(m.Pixels.empty());
    EXPECT_EQ(m.Width, 0);
    EXPECT_EQ(m.Height, 0);
  }
  // Off the main thread the drawing itself refuses: only the rasterizer may send it there.
  TMask m;
  std::thread([&] { m.Pixels = RasterizeText("Orvid", "DejaVu Sans", false, false, 40, m.Width, m.Height); }).join();
  EXPECT_TRUE(m.Pixels.empty());
}

// A worker's call is drawn on the main thread and gives exactly the main thread's mask.
TEST(WatermarkText, WorkerGetsTheMainThreadMask) {
  TQtMainQueue queue;
  SetMainQueue(&queue);
  const TTextRasterizer rasterize = FmxTextRasterizer();
  TMask main;
  main.Pixels = rasterize("Orvid", "DejaVu Sans", true, false, 90, main.Width, main.Height);
  ASSERT_FALSE(main.Pixels.empty());
  TMask worker;
  auto done = std::async(std::launch::async, [&] {
    worker.Pixels = rasterize("Orvid", "DejaVu Sans", true, false, 90, worker.Width, worker.Height);
  });
  EXPECT_TRUE(Until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  done.get();
  SetMainQueue(nullptr);
  EXPECT_EQ(worker.Width, main.Width);
  EXPECT_EQ(worker.Height, main.Height);
  EXPECT_EQ(worker.Pixels, main.Pixels);
}

// A cancel ends a wait that the main thread does not serve, and the late request that runs
// afterwards finds its shared state alive (the sanitizer watches) and draws nothing.
TEST(WatermarkText, CancelEndsTheWait) {
  TManualMainQueue queue;
  SetMainQueue(&queue);
  auto cancel = std::make_shared<TTextRasterCancel>();
  TMask m{{1}, 7, 7};
  std::thread worker([&, rasterize = FmxTextRasterizer(cancel)] {
    m.Pixels = rasterize("Orvid", "DejaVu Sans", false, false, 40, m.Width, m.Height);
  });
  ASSERT_TRUE(Until([&] { return queue.PendingCount() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  cancel->Cancel();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(m.Pixels.empty());
  EXPECT_EQ(m.Width, 0);
  EXPECT_EQ(queue.RunDue(), 1);
  // Once cancelled, a worker's call does not even post.
  std::thread([&, rasterize = FmxTextRasterizer(cancel)] {
    m.Pixels = rasterize("Orvid", "DejaVu Sans", false, false, 40, m.Width, m.Height);
  }).join();
  EXPECT_TRUE(m.Pixels.empty());
  EXPECT_EQ(queue.PendingCount(), 0u);
  SetMainQueue(nullptr);
}

// What the eye checks: the mask of a default-looking mark, saved as a picture.
TEST(WatermarkTextLook, PlainAndBoldItalic) {
  struct TCase {
    const char* name;
    const char* text;
    bool bold, italic;
  };
  for (const TCase c : {TCase{"watermark-text", "© Orvid 2026", false, false},
                        TCase{"watermark-text-bold-italic", "Orvid", true, true}}) {
    TMask m;
    m.Pixels = RasterizeText(c.text, kWatermarkDefaultFont, c.bold, c.italic, 160, m.Width, m.Height);
    ASSERT_FALSE(m.Pixels.empty());
    QImage image(m.Width, m.Height, QImage::Format_RGB32);
    for (int y = 0; y < m.Height; ++y)
      for (int x = 0; x < m.Width; ++x) {
        const int a = m.Pixels[static_cast<std::size_t>(y) * m.Width + x];
        // white ink over a dark grey ground, the padding outlined in red
        const int g = 0x30 + (0xFF - 0x30) * a / 255;
        image.setPixel(x, y, qRgb(g, g, g));
      }
    const int pad = 160 / 8;
    for (int x = pad; x < m.Width - pad; ++x) {
      image.setPixel(x, pad, qRgb(200, 40, 40));
      image.setPixel(x, m.Height - pad - 1, qRgb(200, 40, 40));
    }
    for (int y = pad; y < m.Height - pad; ++y) {
      image.setPixel(pad, y, qRgb(200, 40, 40));
      image.setPixel(m.Width - pad - 1, y, qRgb(200, 40, 40));
    }
    QLabel label;
    label.setPixmap(QPixmap::fromImage(image));
    label.setFixedSize(m.Width, m.Height);
    ASSERT_TRUE(test::ShowActive(&label));
    test::Shoot(&label, c.name);
  }
}

}  // namespace
}  // namespace orvid

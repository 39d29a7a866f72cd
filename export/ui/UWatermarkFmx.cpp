/*
 * Turns text into an alpha mask, whichever thread asks. RasterizeText lays the text out, paints it
 * into an image and keeps the alpha channel. The function made by FmxTextRasterizer calls it
 * directly on the main thread; elsewhere it posts a closure and sleeps until the closure reports
 * Done or the cancel object is cancelled. Caller and closure share one TTextRasterWait, whose
 * result is guarded by the lock of the TTextRasterCancel.
 */
#include "export/ui/UWatermarkFmx.h"

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>

#include "controls/foundation/UQtString.h"
#include "core/UMainQueue.h"

namespace orvid {
namespace {

// The layout's room: wider or higher text is cut.
constexpr double kMaxTextWidth = 100000;
constexpr double kMaxTextHeight = 10000;
// A mask beyond this many pixels is not drawn (a 16384-square): the bitmap could not be had.
constexpr std::int64_t kMaxMaskPixels = std::int64_t{16384} * 16384;

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

// One request handed to the main thread; shared with the posted closure so that a late run
// writes into memory that still lives.
struct TTextRasterWait {
  std::string Text, Family;
  bool Bold = false, Italic = false;
  std::int32_t Size = 0;
  bool Done = false;  // under the cancel's lock
  std::vector<std::uint8_t> Mask;
  std::int32_t Width = 0, Height = 0;

  // TTextRasterCancel names this struct as its friend, so these helpers lend its private lock,
  // condition and flag to the lambdas below.
  static std::mutex& Lock(TTextRasterCancel& c) { return c.lock_; }
  static std::condition_variable& Wake(TTextRasterCancel& c) { return c.wake_; }
  // The caller must already hold the lock; Cancelled() would lock the same mutex a second time.
  static bool CancelledLocked(const TTextRasterCancel& c) { return c.cancelled_; }
};

std::vector<std::uint8_t> RasterizeText(const std::string& text, const std::string& family, bool bold, bool italic,
                                        std::int32_t size, std::int32_t& width, std::int32_t& height) {
  width = 0;
  height = 0;
  if (size <= 0 || text.empty() || !OnMainThread()) return {};
  QFont font(QStr(family));  // fontconfig stands in a near family for one that is not installed
  font.setPixelSize(size);
  font.setBold(bold);
  font.setItalic(italic);
  QString s = QStr(text);
  // The pair goes first: otherwise "\r\n" would become two separators and add an empty line.
  s.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  s.replace(QLatin1Char('\n'), QChar::LineSeparator);
  s.replace(QLatin1Char('\r'), QChar::LineSeparator);

  QTextLayout layout(s, font);
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  double textWidth = 0, textHeight = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(kMaxTextWidth);
    line.setPosition(QPointF(0, textHeight));
    textHeight += line.height();
    textWidth = std::max(textWidth, line.naturalTextWidth());
  }
  layout.endLayout();
  // The limit is applied before the conversion, so the value fits an int.
  const int tw = static_cast<int>(std::ceil(std::min(textWidth, kMaxTextWidth)));
  const int th = static_cast<int>(std::ceil(std::min(textHeight, kMaxTextHeight)));
  if (tw <= 0 || th <= 0) return {};

  // Size 24 gives 24 / 8 = 3, so the padding has no jump at the border. Size 80 gives 10 and adds
  // 20 to both width and height.
  const int pad = size > 23 ? size / 8 : 3;
  const int w = tw + 2 * pad, h = th + 2 * pad;
  // Multiplied in 64 bits, because a huge font size makes the padding alone large enough to
  // overflow an int.
  if (static_cast<std::int64_t>(w) * h > kMaxMaskPixels) return {};
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255, 255));
    layout.draw(&painter, QPointF(pad, pad));
  }
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rows are fetched one by one because an image line may be longer than its pixels, while the
    // mask is packed at w bytes a row.
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    std::uint8_t* out = mask.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(qAlpha(row[x]));
  }
  width = w;
  height = h;
  return mask;
}

// The flag changes under the lock, so a waiter cannot miss it between testing its condition and
// falling asleep. Several workers may wait on one object, hence notify_all.
void TTextRasterCancel::Cancel() {
  {
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

bool TTextRasterCancel::Cancelled() const {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_;
}

TTextRasterizer FmxTextRasterizer(std::shared_ptr<TTextRasterCancel> cancel) {
  // Without a caller's object the waits get a private one that no one outside can cancel.
  if (!cancel) cancel = std::make_shared<TTextRasterCancel>();
  return [cancel](const std::string& text, const std::string& family, bool bold, bool italic, std::int32_t size,
                  std::int32_t& width, std::int32_t& height) -> std::vector<std::uint8_t> {
    width = 0;
    height = 0;
    // Posting from here and then waiting would block the very thread that has to run the closure.
    if (OnMainThread()) return RasterizeText(text, family, bold, italic, size, width, height);
    IMainQueue* queue = MainQueue();
    if (queue == nullptr || cancel->Cancelled()) return {};
    auto wait = std::make_shared<TTextRasterWait>();
    wait->Text = text;
    wait->Family = family;
    wait->Bold = bold;
    wait->Italic = italic;
    wait->Size = size;
    queue->Post([cancel, wait] {
      std::vector<std::uint8_t> mask;
      std::int32_t w = 0, h = 0;
      if (!cancel->Cancelled()) {
        try {
          mask = RasterizeText(wait->Text, wait->Family, wait->Bold, wait->Italic, wait->Size, w, h);
        } catch (const std::exception&) {
          mask.clear();  // out of memory: nothing drawn, the caller still gets its answer
          w = h = 0;
        }
      }
      {
        // The drawing is done before the lock is taken, so Cancel and other waiters are not held
        // up by it. The result and Done are published together.
        std::lock_guard<std::mutex> g(TTextRasterWait::Lock(*cancel));
        wait->Mask = std::move(mask);
        wait->Width = w;
        wait->Height = h;
        wait->Done = true;
      }
      TTextRasterWait::Wake(*cancel).notify_all();
    });
    std::unique_lock<std::mutex> g(TTextRasterWait::Lock(*cancel));
    // The condition is shared by the requests of one cancel object, so a wake-up may be meant for
    // another; each waiter tests its own Done.
    TTextRasterWait::Wake(*cancel).wait(
        g, [&] { return wait->Done || TTextRasterWait::CancelledLocked(*cancel); });
    // A mask that was finished is returned even if the cancel came meanwhile. On the empty path
    // width and height stay 0.
    if (!wait->Done || wait->Mask.empty()) return {};
    width = wait->Width;
    height = wait->Height;
    return std::move(wait->Mask);
  };
}

}  // namespace orvid

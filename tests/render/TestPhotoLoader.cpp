#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "develop/UPixelBufferPool.h"
#include "render/UPhotoLoader.h"
#include "fixtures/FakeLibRaw.h"
#include "fixtures/FakePicture.h"
#include "fixtures/FileFaults.h"
#include "fixtures/MemoryRoom.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RawLayoutBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

using namespace std::chrono_literals;

// ---- pictures as the RAW library hands them out, freed by a stand-in of its entry points ----

TRawPicture MakePicture(bool jpeg, int w, int h, int colors, int bits, std::vector<std::uint8_t> data = {}) {
  if (data.empty() && !jpeg) data.assign(std::size_t(w) * h * colors * (bits / 8), 0);
  for (std::size_t i = 0; i < data.size(); ++i)
    if (!jpeg) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return test::MakeProcessedPicture(jpeg, w, h, colors, bits, data);
}

// ---- a stand-in for the photo files ----

enum class TPreview { None, Jpeg, Bitmap8, Bitmap16, Fails, Upright };
enum class TDevelop { Linear16, Bitmap8, UntilCancelled, IgnoresCancel };
enum class TOpen { Ok, Unavailable, Fails, Cancelled, Throws };

struct TFakePhoto {
  TRawMetadata Meta;
  TOpen Open = TOpen::Ok;
  TPreview Preview = TPreview::Jpeg;
  TDevelop Develop = TDevelop::Linear16;
  int DevelopW = 40, DevelopH = 30;
  std::chrono::milliseconds PreviewTakes{0};  // how long the preview extraction lasts
  // Raster files: the file's size; unreadable at the given call (1 preview, 2 develop; 0 never).
  int RasterW = 0, RasterH = 0;
  int RasterFailsAt = 0;
};

struct TLog {
  std::mutex Lock;
  std::vector<std::string> Opened;
  std::vector<std::string> Developed;  // develops started
  std::vector<IRawCancelToken> Tokens;
  std::vector<bool> AllowDevelop;
  std::vector<TRawDevelopOptions> Options;
  std::vector<int> RasterSides;
  std::vector<std::chrono::steady_clock::time_point> DevelopAt;  // when each develop started
  std::atomic<bool> DevelopRunning{false};
  std::atomic<int> Closed{0};  // files freed: their requests have ended
  std::map<std::string, int> RasterCalls;
  std::vector<ILinearImage> Rasters;  // every picture decoded, in order
};

class TFakeRaw final : public IRawPhoto {
 public:
  TFakeRaw(const TFakePhoto& photo, std::string key, IRawCancelToken token, TLog& log)
      : photo_(photo), key_(std::move(key)), token_(std::move(token)), log_(log) {}
  ~TFakeRaw() override { ++log_.Closed; }
  const TRawMetadata& Metadata() const override { return photo_.Meta; }
  TRawPicture ScreenPicture(int, bool, bool allowDevelop, bool& upright) override {
    {
      std::lock_guard<std::mutex> g(log_.Lock);
      log_.AllowDevelop.push_back(allowDevelop);
    }
    std::this_thread::sleep_for(photo_.PreviewTakes);
    upright = false;
    switch (photo_.Preview) {
      case TPreview::None:
        throw ERawError(-5, "No thumbnail");
      case TPreview::Jpeg:
        return MakePicture(true, 0, 0, 0, 0, {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9});
      case TPreview::Bitmap8:
        return MakePicture(false, 2, 1, 3, 8);
      case TPreview::Bitmap16:
        return MakePicture(false, 2, 1, 3, 16);
      case TPreview::Fails:
        throw ERawError(-2, "Damaged preview");
      case TPreview::Upright:
        upright = true;
        return MakePicture(false, 4, 2, 3, 8);
    }
    return nullptr;
  }
  TRawPicture Develop(const TRawDevelopOptions& options) override {
    {
      std::lock_guard<std::mutex> g(log_.Lock);
      log_.Developed.push_back(key_);
      log_.DevelopAt.push_back(std::chrono::steady_clock::now());
      log_.Options.push_back(options);
    }
    log_.DevelopRunning = true;
    if (photo_.Develop == TDevelop::UntilCancelled || photo_.Develop == TDevelop::IgnoresCancel) {
      while (!token_->GetCancelled()) std::this_thread::sleep_for(1ms);
      if (photo_.Develop == TDevelop::UntilCancelled) throw ERawError(ERawError::kCancelledCode, "Cancelled");
    }
    if (photo_.Develop == TDevelop::Bitmap8) return MakePicture(false, photo_.DevelopW, photo_.DevelopH, 3, 8);
    return MakePicture(false, photo_.DevelopW, photo_.DevelopH, 3, 16);
  }

 private:
  TFakePhoto photo_;
  std::string key_;
  IRawCancelToken token_;
  TLog& log_;
};

class TFakeReader final : public IPhotoReader {
 public:
  std::map<std::string, TFakePhoto> Photos;
  mutable TLog Log;

  bool IsRaster(const std::string& key) const override { return key.ends_with(".jpg"); }
  std::unique_ptr<IRawPhoto> OpenRaw(const std::string& key, const IRawCancelToken& token) const override {
    const TFakePhoto& photo = Photos.at(key);
    {
      std::lock_guard<std::mutex> g(Log.Lock);
      Log.Opened.push_back(key);
      Log.Tokens.push_back(token);
    }
    switch (photo.Open) {
      case TOpen::Ok:
        break;
      case TOpen::Unavailable:
        throw ELibRawUnavailable(TLibRawProblem::lrpWrongVersion, "0.19.5", "LibRaw 0.19.5 found, 0.20.x needed");
      case TOpen::Fails:
        throw ERawError(-2, "Unsupported file format or not RAW file");
      case TOpen::Cancelled:
        throw ERawError(ERawError::kCancelledCode, "Cancelled");
      case TOpen::Throws:
        throw std::runtime_error("Out of something");
    }
    return std::make_unique<TFakeRaw>(photo, key, token, Log);
  }
  ILinearImage LoadRaster(const std::string& key, int maxSide, TRasterInfo& info) const override {
    const TFakePhoto& photo = Photos.at(key);
    std::lock_guard<std::mutex> g(Log.Lock);
    Log.RasterSides.push_back(maxSide);
    info = TRasterInfo{};
    if (++Log.RasterCalls[key] == photo.RasterFailsAt) return nullptr;
    int w = photo.RasterW, h = photo.RasterH;
    if (maxSide > 0 && std::max(w, h) > maxSide) {
      const double k = double(maxSide) / std::max(w, h);
      w = std::max(1, int(w * k));
      h = std::max(1, int(h * k));
    }
    auto img = TLinearImage::Create(w, h, photo.RasterW, photo.RasterH);
    for (std::int64_t i = 0; i < std::int64_t{w} * h * 3; ++i) img->Pixels()[i] = static_cast<std::uint16_t>(i * 977);
    info.Width = photo.RasterW;
    info.Height = photo.RasterH;
    info.Profile = "sRGB";
    Log.Rasters.push_back(img);
    return img;
  }
  TRawMetadata RasterSummary(const std::string&, const TRasterInfo& info) const override {
    TRawMetadata m;
    m.Width = info.Width;
    m.Height = info.Height;
    m.DecoderName = info.Profile;
    return m;
  }
};

// The loader, its queue and what reached the handler.
struct TBench {
  TManualMainQueue Queue;
  std::shared_ptr<TFakeReader> Reader = std::make_shared<TFakeReader>();
  std::unique_ptr<TPhotoLoader> Loader;
  std::vector<TPhotoResult> Results;

  // Over the stand-in reader, or over the one given.
  explicit TBench(int delayMs = 0, std::shared_ptr<const IPhotoReader> reader = nullptr) {
    Loader = std::make_unique<TPhotoLoader>(&Queue, reader ? std::move(reader) : Reader);
    Loader->SetDevelopDelayMs(delayMs);
    Loader->SetOnResult([this](TPhotoResult& r) { Results.push_back(std::move(r)); });
  }
  // Runs the queue until the condition holds (or a minute passes).
  bool RunUntil(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      Queue.RunDue();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool RunUntilResults(std::size_t count) {
    return RunUntil([&] { return Results.size() >= count; });
  }
  void RunFor(std::chrono::milliseconds span) {
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
      Queue.RunDue();
      std::this_thread::sleep_for(1ms);
    }
    Queue.RunDue();
  }
  // Loads and collects `count` results, then makes sure no more arrive.
  void Collect(const std::string& key, bool develop, bool half, bool skip, std::size_t count) {
    Loader->Load(key, develop, half, skip);
    EXPECT_TRUE(RunUntil([&] { return Results.size() >= count; })) << key;
    RunFor(30ms);
    EXPECT_EQ(Results.size(), count) << key;
  }
};

TFakePhoto Raw(TPreview preview, TDevelop develop = TDevelop::Linear16) {
  TFakePhoto p;
  p.Meta.Make = "Fake";
  p.Meta.Width = 80;
  p.Meta.Height = 60;
  p.Meta.Rotation = 90;
  p.Preview = preview;
  p.Develop = develop;
  return p;
}

TEST(PhotoLoader, ThreeQuickRequestsDevelopOnlyTheLast) {
  TBench b(60);
  for (const char* k : {"a.nef", "b.nef", "c.nef"}) b.Reader->Photos[k] = Raw(TPreview::Jpeg);
  b.Loader->Load("a.nef", true, true, false);
  // The first preview is queued (and the first request waits) when the other two come.
  while (b.Queue.PendingCount() == 0) std::this_thread::sleep_for(1ms);
  b.Loader->Load("b.nef", true, true, false);
  b.Loader->Load("c.nef", true, true, false);
  ASSERT_TRUE(b.RunUntil([&] { return b.Results.size() >= 2; }));
  b.RunFor(150ms);
  ASSERT_EQ(b.Results.size(), 2u);
  EXPECT_EQ(b.Results[0].Path, "c.nef");
  EXPECT_EQ(b.Results[0].Stage, TPhotoStage::psPreview);
  EXPECT_EQ(b.Results[1].Path, "c.nef");
  EXPECT_EQ(b.Results[1].Stage, TPhotoStage::psDeveloped);
  std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
  EXPECT_EQ(b.Reader->Log.Developed, std::vector<std::string>{"c.nef"});
  // Every request but the last had its token cancelled.
  for (std::size_t i = 0; i < b.Reader->Log.Opened.size(); ++i)
    EXPECT_EQ(b.Reader->Log.Tokens[i]->GetCancelled(), b.Reader->Log.Opened[i] != "c.nef") << i;
}

TEST(PhotoLoader, CancelDuringTheWaitDevelopsNothing) {
  TBench b(300);
  b.Reader->Photos["a.nef"] = Raw(TPreview::Jpeg);
  b.Reader->Photos["r.jpg"] = TFakePhoto{};
  b.Reader->Photos["r.jpg"].RasterW = 30;
  b.Reader->Photos["r.jpg"].RasterH = 20;
  for (const char* key : {"a.nef", "r.jpg"}) {
    b.Results.clear();
    b.Loader->Load(key, true, false, false);
    ASSERT_TRUE(b.RunUntil([&] { return !b.Results.empty(); })) << key;
    b.Loader->Cancel();
    b.RunFor(450ms);
    ASSERT_EQ(b.Results.size(), 1u) << key;
    EXPECT_EQ(b.Results[0].Stage, TPhotoStage::psPreview);
  }
  std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
  EXPECT_TRUE(b.Reader->Log.Developed.empty());
  EXPECT_EQ(b.Reader->Log.RasterSides, std::vector<int>{2048});  // no second decode of the raster file

  // A cancel before anything arrived drops what is already queued.
  TBench c(0);
  c.Reader->Photos["a.nef"] = Raw(TPreview::Jpeg);
  c.Loader->Load("a.nef", false, false, false);
  while (c.Queue.PendingCount() == 0) std::this_thread::sleep_for(1ms);
  c.Loader->Cancel();
  c.RunFor(50ms);
  EXPECT_TRUE(c.Results.empty());
}

// The wait before a develop lasts the delay after the preview, and whatever makes the request
// stale ends it at once.
TEST(PhotoLoader, TheWaitBeforeADevelop) {
  using TClock = std::chrono::steady_clock;
  auto developAt = [](TBench& b) {
    std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
    return b.Reader->Log.DevelopAt.empty() ? TClock::time_point{} : b.Reader->Log.DevelopAt.back();
  };
  {
    SCOPED_TRACE("never before the delay has passed");
    TBench b(200);
    b.Reader->Photos["a.nef"] = Raw(TPreview::Jpeg);
    const auto made = TClock::now();
    b.Loader->Load("a.nef", true, true, false);
    ASSERT_TRUE(b.RunUntilResults(2));
    EXPECT_GE(developAt(b) - made, 200ms);
  }
  {
    SCOPED_TRACE("the delay follows the preview");
    TBench b(200);
    b.Reader->Photos["a.nef"] = Raw(TPreview::Jpeg);
    b.Reader->Photos["a.nef"].PreviewTakes = 300ms;
    const auto made = TClock::now();
    b.Loader->Load("a.nef", true, true, false);
    ASSERT_TRUE(b.RunUntilResults(2));
    EXPECT_GE(developAt(b) - made, 500ms);
  }
  // With a wait of a minute, each way of ending it must do so at once.
  enum class TEnd { NewerRequest, Cancel, LoaderFreed };
  for (TEnd end : {TEnd::NewerRequest, TEnd::Cancel, TEnd::LoaderFreed}) {
    SCOPED_TRACE(static_cast<int>(end));
    TBench b(60000);
    for (const char* k : {"a.nef", "b.nef"}) b.Reader->Photos[k] = Raw(TPreview::Jpeg);
    b.Loader->Load("a.nef", true, true, false);
    ASSERT_TRUE(b.RunUntilResults(1));  // the preview: the worker now waits
    const auto start = TClock::now();
    if (end == TEnd::NewerRequest) b.Loader->Load("b.nef", false, false, true);
    if (end == TEnd::Cancel) b.Loader->Cancel();
    if (end == TEnd::LoaderFreed) b.Loader.reset();  // returns once the worker has ended
    ASSERT_TRUE(b.RunUntil([&] { return b.Reader->Log.Closed.load() >= 1; }));
    EXPECT_LT(TClock::now() - start, 10s);
    std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
    EXPECT_TRUE(b.Reader->Log.Developed.empty());
  }
}

TEST(PhotoLoader, DestroyingDuringADevelopCallsNoHandler) {
  for (TDevelop develop : {TDevelop::UntilCancelled, TDevelop::IgnoresCancel}) {
    TBench b(0);
    b.Reader->Photos["a.nef"] = Raw(TPreview::Jpeg, develop);
    int calls = 0;
    b.Loader->SetOnResult([&calls](TPhotoResult&) { ++calls; });
    b.Loader->Load("a.nef", true, false, true);
    ASSERT_TRUE(b.RunUntil([&] { return b.Reader->Log.DevelopRunning.load(); }));
    b.Loader.reset();  // returns only once the worker has ended: the token stopped the develop
    const bool finished = develop == TDevelop::IgnoresCancel;
    EXPECT_EQ(b.Queue.PendingCount(), finished ? 1u : 0u);  // the finished develop is still queued
    b.Queue.RunDue();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(b.Queue.PendingCount(), 0u);
  }
}

TEST(PhotoLoader, RawResults) {
  struct TCase {
    const char* name;
    TFakePhoto photo;
    bool develop, half, skip;
    std::vector<TPhotoStage> stages;
    std::function<void(const std::vector<TPhotoResult>&)> check;
  };
  auto halfPortrait = Raw(TPreview::Jpeg);
  auto noMetaSize = Raw(TPreview::Jpeg);
  noMetaSize.Meta.Width = 0;
  auto landscape = Raw(TPreview::Jpeg);
  landscape.Meta.Rotation = 180;
  auto unavailable = Raw(TPreview::Jpeg);
  unavailable.Open = TOpen::Unavailable;
  auto fails = Raw(TPreview::Jpeg);
  fails.Open = TOpen::Fails;
  auto cancelled = Raw(TPreview::Jpeg);
  cancelled.Open = TOpen::Cancelled;
  auto throws = Raw(TPreview::Jpeg);
  throws.Open = TOpen::Throws;
  using S = TPhotoStage;
  const TCase cases[] = {
      {"embedded JPEG, turned by the receiver", Raw(TPreview::Jpeg), false, false, false, {S::psPreview},
       [](auto& r) {
         EXPECT_EQ(r[0].JpegData, (std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}));
         EXPECT_EQ(r[0].Width, 0);
         EXPECT_TRUE(r[0].Bgra.empty());
         EXPECT_EQ(r[0].Rotation, 90);
         EXPECT_TRUE(r[0].HasMetadata);
         EXPECT_EQ(r[0].Metadata.Make, "Fake");
       }},
      {"8-bit bitmap preview", Raw(TPreview::Bitmap8), false, false, false, {S::psPreview},
       [](auto& r) {
         // Data bytes i * 7 + 3: R, G, B = 3, 10, 17 then 24, 31, 38.
         EXPECT_EQ(r[0].Bgra, (std::vector<std::uint8_t>{17, 10, 3, 255, 38, 31, 24, 255}));
         EXPECT_EQ(r[0].Width, 2);
         EXPECT_EQ(r[0].Height, 1);
       }},
      {"quick develop comes upright", Raw(TPreview::Upright), false, false, false, {S::psPreview},
       [](auto& r) {
         EXPECT_EQ(r[0].Rotation, 0);
         EXPECT_EQ(r[0].Bgra.size(), 4u * 2 * 4);
       }},
      {"no preview: metadata only, then the develop", Raw(TPreview::None), true, false, false,
       {S::psPreview, S::psDeveloped},
       [](auto& r) {
         EXPECT_TRUE(r[0].JpegData.empty() && r[0].Bgra.empty());
         EXPECT_TRUE(r[0].HasMetadata);
         EXPECT_EQ(r[0].Rotation, 90);
       }},
      {"damaged preview before a develop is dropped", Raw(TPreview::Fails), true, false, false,
       {S::psPreview, S::psDeveloped}, [](auto& r) { EXPECT_TRUE(r[0].JpegData.empty() && r[0].Bgra.empty()); }},
      {"in the library, a screen picture that cannot be made fails the photo", Raw(TPreview::Fails), false, false,
       false, {S::psFailed}, [](auto& r) { EXPECT_EQ(r[0].ErrorMessage, "Damaged preview"); }},
      {"16-bit preview cannot be shown", Raw(TPreview::Bitmap16), false, false, false, {S::psPreview},
       [](auto& r) {
         EXPECT_TRUE(r[0].Bgra.empty());
         EXPECT_EQ(r[0].Width, 0);
       }},
      {"half-size develop of a portrait photo", halfPortrait, true, true, true, {S::psDeveloped},
       [](auto& r) {
         ASSERT_TRUE(r[0].Linear);
         EXPECT_EQ(r[0].Linear->Width(), 40);
         EXPECT_EQ(r[0].Linear->Height(), 30);
         EXPECT_EQ(r[0].Linear->NativeWidth(), 60);  // metadata height
         EXPECT_EQ(r[0].Linear->NativeHeight(), 80);
         EXPECT_TRUE(r[0].HalfSize);
         EXPECT_EQ(r[0].Rotation, 0);
         EXPECT_EQ(r[0].Width, 40);
         EXPECT_TRUE(r[0].HasMetadata);
       }},
      {"half size without metadata size", noMetaSize, true, true, true, {S::psDeveloped},
       [](auto& r) {
         EXPECT_EQ(r[0].Linear->NativeWidth(), 80);
         EXPECT_EQ(r[0].Linear->NativeHeight(), 60);
       }},
      {"half size of a photo turned 180", landscape, true, true, true, {S::psDeveloped},
       [](auto& r) { EXPECT_EQ(r[0].Linear->NativeWidth(), 80); }},
      {"full size", Raw(TPreview::Jpeg), true, false, true, {S::psDeveloped},
       [](auto& r) {
         EXPECT_EQ(r[0].Linear->NativeWidth(), 40);
         EXPECT_FALSE(r[0].HalfSize);
       }},
      {"develop that is not 16-bit RGB", Raw(TPreview::Jpeg, TDevelop::Bitmap8), true, false, false,
       {S::psPreview, S::psFailed},
       [](auto& r) { EXPECT_EQ(r[1].ErrorMessage, "The develop did not give a 16-bit RGB image"); }},
      {"library unavailable", unavailable, true, false, false, {S::psFailed},
       [](auto& r) {
         EXPECT_TRUE(r[0].Unavailable);
         EXPECT_EQ(r[0].Problem, TLibRawProblem::lrpWrongVersion);
         EXPECT_EQ(r[0].FoundVersion, "0.19.5");
         EXPECT_EQ(r[0].ErrorMessage, "LibRaw 0.19.5 found, 0.20.x needed");
       }},
      {"unreadable file", fails, true, false, false, {S::psFailed},
       [](auto& r) {
         EXPECT_FALSE(r[0].Unavailable);
         EXPECT_EQ(r[0].ErrorMessage, "Unsupported file format or not RAW file");
       }},
      {"cancelled open delivers nothing", cancelled, true, false, false, {}, [](auto&) {}},
      {"any other failure", throws, false, false, false, {S::psFailed},
       [](auto& r) { EXPECT_EQ(r[0].ErrorMessage, "Out of something"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBench b(0);
    b.Reader->Photos["p.nef"] = c.photo;
    if (c.stages.empty()) {
      b.Loader->Load("p.nef", c.develop, c.half, c.skip);
      ASSERT_TRUE(b.RunUntil([&] {
        std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
        return !b.Reader->Log.Opened.empty();
      }));
      b.RunFor(30ms);
      EXPECT_TRUE(b.Results.empty());
      continue;
    }
    b.Collect("p.nef", c.develop, c.half, c.skip, c.stages.size());
    ASSERT_EQ(b.Results.size(), c.stages.size());
    for (std::size_t i = 0; i < c.stages.size(); ++i) {
      EXPECT_EQ(b.Results[i].Stage, c.stages[i]) << i;
      EXPECT_EQ(b.Results[i].Path, "p.nef");
    }
    c.check(b.Results);
    std::lock_guard<std::mutex> g(b.Reader->Log.Lock);
    // A quick develop stands in for a missing preview only when no develop follows.
    for (bool allowed : b.Reader->Log.AllowDevelop) EXPECT_EQ(allowed, !c.develop);
    for (const TRawDevelopOptions& o : b.Reader->Log.Options) {
      EXPECT_EQ(o.Bits, 16);
      EXPECT_TRUE(o.Linear);
      EXPECT_EQ(o.OutputColor, 4);
      EXPECT_EQ(o.HalfSize, c.half);
      EXPECT_EQ(o.Demosaic, TRawDevelopOptions::Default().Demosaic);
      EXPECT_TRUE(o.UseCameraWB);
    }
  }
}

TEST(PhotoLoader, RasterResults) {
  struct TCase {
    const char* name;
    int failsAt;
    bool develop, half, skip;
    std::vector<TPhotoStage> stages;
    std::vector<int> sides;  // the sizes asked of the decoder
    bool halfResult;
  };
  using S = TPhotoStage;
  const TCase cases[] = {
      {"preview, then half size", 0, true, true, false, {S::psPreview, S::psDeveloped}, {2048, 1500}, true},
      {"preview, then full size", 0, true, false, false, {S::psPreview, S::psDeveloped}, {2048, 0}, false},
      {"half size without preview decodes at full size", 0, true, true, true, {S::psDeveloped}, {0}, false},
      {"unreadable file", 1, true, true, false, {S::psFailed}, {2048}, false},
      {"develop decode fails", 2, true, false, false, {S::psPreview, S::psFailed}, {2048, 0}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBench b(0);
    TFakePhoto photo;
    photo.RasterW = 3000;
    photo.RasterH = 1500;
    photo.RasterFailsAt = c.failsAt;
    b.Reader->Photos["p.jpg"] = photo;
    b.Collect("p.jpg", c.develop, c.half, c.skip, c.stages.size());
    ASSERT_EQ(b.Results.size(), c.stages.size());
    for (std::size_t i = 0; i < c.stages.size(); ++i) EXPECT_EQ(b.Results[i].Stage, c.stages[i]) << i;
    EXPECT_EQ(b.Reader->Log.RasterSides, c.sides);
    for (const TPhotoResult& r : b.Results) {
      if (r.Stage == S::psFailed) {
        EXPECT_EQ(r.ErrorMessage, "The picture could not be read");
        continue;
      }
      EXPECT_TRUE(r.HasMetadata);
      EXPECT_EQ(r.Metadata.Width, 3000);
      EXPECT_EQ(r.Rotation, 0);
      if (r.Stage == S::psPreview) {
        // The preview is the first picture decoded (the develop's may follow before this result is
        // handled), drawn one pixel per pixel with the sRGB display.
        ASSERT_FALSE(b.Reader->Log.Rasters.empty());
        const ILinearImage preview = b.Reader->Log.Rasters.front();
        ASSERT_TRUE(preview);
        ASSERT_EQ(r.Width, 2048);
        ASSERT_EQ(r.Height, 1024);
        std::vector<std::uint8_t> expected(std::size_t(2048) * 1024 * 4);
        RenderLinearView(preview, 2048.0 / 3000, 0, 0, expected.data(), 2048 * 4, 2048, 1024, 0xFF000000u);
        EXPECT_TRUE(r.Bgra == expected);
      } else {
        ASSERT_TRUE(r.Linear);
        EXPECT_EQ(r.HalfSize, c.halfResult);
        EXPECT_EQ(r.Width, r.Linear->Width());
        EXPECT_EQ(r.Linear->Width(), c.halfResult ? 1500 : 3000);
      }
    }
  }
}

TEST(PhotoLoader, PicturesToBgraAreChecked) {
  EXPECT_EQ(ProcessedToBgra(*MakePicture(false, 1, 1, 3, 8)), (std::vector<std::uint8_t>{17, 10, 3, 255}));
  struct TCase {
    const char* name;
    TRawPicture picture;
  };
  TCase bad[] = {
      {"16 bits", MakePicture(false, 2, 2, 3, 16)},
      {"4 colours", MakePicture(false, 2, 2, 4, 8)},
      {"a JPEG", MakePicture(true, 2, 2, 3, 8, {0xFF, 0xD8})},
      {"less data than the size says", MakePicture(false, 50, 50, 3, 8, std::vector<std::uint8_t>(100, 1))},
  };
  for (const TCase& c : bad) EXPECT_THROW(ProcessedToBgra(*c.picture), ERawError) << c.name;
}

// The real files: a generated DNG through the RAW library, a JPEG through the raster decoder.
TEST(PhotoLoader, RealFiles) {
  test::TTempDir dir;
  test::TDngOptions dng;
  dng.width = 64;
  dng.height = 48;
  dng.previews = {{true, 1024, 768}};
  const std::string raw = dir.File("photo.dng");
  test::WriteFile(raw, test::BuildDng(dng));
  test::TJpegSpec spec;
  spec.width = 30;
  spec.height = 20;
  spec.samples.assign(30 * 20 * 3, 200);
  const std::string jpeg = dir.File("picture.jpg");
  test::WriteFile(jpeg, test::BuildJpeg(spec));

  TBench b(0, FilePhotoReader());
  std::vector<TPhotoResult>& results = b.Results;
  b.Loader->Load(raw, true, false, false);
  ASSERT_TRUE(b.RunUntilResults(2));
  EXPECT_EQ(results[0].Stage, TPhotoStage::psPreview);
  int w = 0, h = 0;
  EXPECT_TRUE(JpegSize(results[0].JpegData.data(), results[0].JpegData.size(), w, h));
  EXPECT_EQ(w, 1024);
  ASSERT_EQ(results[1].Stage, TPhotoStage::psDeveloped) << results[1].ErrorMessage;
  ASSERT_TRUE(results[1].Linear);
  EXPECT_EQ(results[1].Linear->Width(), 64);
  EXPECT_EQ(results[1].Linear->NativeWidth(), 64);

  results.clear();
  b.Loader->Load(jpeg, true, true, false);
  ASSERT_TRUE(b.RunUntilResults(2));
  EXPECT_EQ(results[0].Width, 30);
  EXPECT_EQ(results[0].Bgra.size(), 30u * 20 * 4);
  EXPECT_EQ(results[0].Bgra[3], 255);
  EXPECT_NEAR(results[0].Bgra[1], 200, 2);  // grey 200 comes back as itself
  EXPECT_TRUE(results[1].HalfSize);
  EXPECT_EQ(results[1].Linear->Width(), 15);

  // Failures carry the file and the cause to the viewer, whatever the kind of photo: a file that
  // is not there, a folder where it is expected, one the system refuses to open (as it refuses a
  // file without permission); a RAW file whose picture data are cut out (which the library would
  // develop to black); a few bytes of text named as a RAW, which is no RAW photo rather than one
  // cut short, or named as a JPEG, which is no picture.
  dng.dataCutOut = true;
  test::WriteFile(dir.File("cut.dng"), test::BuildDng(dng));
  test::WriteFile(dir.File("leer.cr2"), "leer!!\n");
  test::WriteFile(dir.File("leer.jpg"), "leer!!\n");
  for (const char* folder : {"folder.jpg", "folder.dng"}) std::filesystem::create_directory(dir.File(folder));
  const std::pair<std::string, TErrorCause> failures[] = {
      {dir.File("missing.jpg"), TErrorCause::System(ENOENT)},
      {dir.File("missing.png"), TErrorCause::System(ENOENT)},
      {dir.File("missing.tif"), TErrorCause::System(ENOENT)},
      {dir.File("missing.dng"), TErrorCause::System(ENOENT)},
      {dir.File("folder.jpg"), TErrorCause::System(EISDIR)},
      {dir.File("folder.dng"), TErrorCause::System(EISDIR)},
      {jpeg, TErrorCause::System(EACCES)},
      {raw, TErrorCause::System(EACCES)},
      {dir.File("cut.dng"), TErrorCause::RawLibrary(kRawCodeDataEnd)},
      {dir.File("leer.cr2"), TErrorCause::RawLibrary(LIBRAW_FILE_UNSUPPORTED)},
      {dir.File("leer.jpg"), TErrorCause::Unreadable()},
  };
  for (const bool develop : {true, false})
    for (const auto& [file, cause] : failures) {
      SCOPED_TRACE(testing::Message() << file << (develop ? ", develop" : ", library"));
      results.clear();
      {
        const test::TFileFault refused(fcOpen, cause == TErrorCause::System(EACCES) ? EACCES : 0, file);
        b.Loader->Load(file, develop, false, false);
        ASSERT_TRUE(b.RunUntilResults(1));
      }
      EXPECT_EQ(results[0].Stage, TPhotoStage::psFailed);
      EXPECT_EQ(results[0].Failure.Cause, cause) << results[0].ErrorMessage;
      EXPECT_EQ(results[0].Failure.File, file);
    }

  // Damaged picture data, which the decode finds (opening a file reads none of them): the develop
  // fails with the cause after the embedded picture came; in the library (no develop) the quick
  // develop that stands in for a too small embedded picture fails the photo the same way.
  const std::string damaged = dir.File("damaged.dng");
  for (const test::TDngDamage damage : {test::TDngDamage::ZerosInData, test::TDngDamage::ScanMarkerGone}) {
    test::WriteFile(damaged, test::DamagedLosslessDng(damage));
    for (const bool develop : {true, false}) {
      SCOPED_TRACE(testing::Message() << (damage == test::TDngDamage::ZerosInData ? "zeros, " : "no marker, ")
                                      << (develop ? "develop" : "library"));
      results.clear();
      b.Loader->Load(damaged, develop, true, false);
      const std::size_t count = develop ? 2 : 1;
      ASSERT_TRUE(b.RunUntilResults(count));
      const TPhotoResult& last = results[count - 1];
      EXPECT_EQ(last.Stage, TPhotoStage::psFailed);
      EXPECT_EQ(last.Failure.Cause, TErrorCause::RawLibrary(kRawCodeDamaged)) << last.ErrorMessage;
      EXPECT_EQ(last.Failure.File, damaged);
    }
  }
}

// An image file whose picture the process has no memory for: its preview still comes, and its
// develop fails as a RAW file's does, saying the picture's size (turned by its orientation).
TEST(PhotoLoader, AnImageFileTooLargeForTheMemorySaysItsSize) {
  test::TTempDir dir;
  const int w = 3000, h = 2000;  // 36 MB as a linear picture
  test::TPngSpec png = test::PngSpec(w, h, 8, 3, std::vector<std::uint16_t>(std::size_t{w} * h * 3, 90));
  test::WriteFile(dir.File("wide.png"), test::BuildPng(png));
  test::TTiffSpec tiff;
  tiff.width = w;
  tiff.height = h;
  tiff.orientation = 6;
  tiff.samples.assign(std::size_t{w} * h * 3, 90);
  test::WriteTiffFile(dir.File("turned.tif"), tiff);
  PixelBufferPool().Clear();
  const test::TScopedMemoryRoom room(std::int64_t{8} << 20);
  TBench b(0, FilePhotoReader());
  for (const auto& [file, cause] : {std::pair{dir.File("wide.png"), TErrorCause::TooLarge(w, h)},
                                    std::pair{dir.File("turned.tif"), TErrorCause::TooLarge(h, w)}}) {
    SCOPED_TRACE(file);
    b.Results.clear();
    b.Loader->Load(file, true, false, false);
    ASSERT_TRUE(b.RunUntilResults(2));
    EXPECT_EQ(b.Results[0].Stage, TPhotoStage::psPreview);
    const TPhotoResult& last = b.Results[1];
    ASSERT_EQ(last.Stage, TPhotoStage::psFailed);
    EXPECT_EQ(last.Failure.Cause, cause);
    EXPECT_EQ(last.Failure.File, file);
    EXPECT_EQ(last.ErrorMessage, TooLargeMessage(cause.Width, cause.Height));
  }
}

// Every layout cameras store under Compression = 1 reaches the viewer as its developed picture:
// an even grey in the file (the same value at every sensor site) develops to an even colour at
// its full size.
TEST(PhotoLoader, EveryRawLayoutDevelopsToItsPicture) {
  test::TTempDir dir;
  TBench b(0, FilePhotoReader());
  constexpr int kWidth = 640, kHeight = 480;
  for (const test::TRawLayout layout : test::AllRawLayouts()) {
    const test::TRawLayoutFacts& facts = test::LayoutFacts(layout);
    SCOPED_TRACE(facts.Name);
    const std::vector<std::uint16_t> grey(kWidth * kHeight, static_cast<std::uint16_t>(1u << (facts.ValueBits - 3)));
    const std::string path = dir.File(std::string(facts.Name) + ".raw");
    test::WriteFile(path, test::BuildLayoutRaw(layout, kWidth, kHeight, test::LayoutData(layout, kWidth, kHeight, grey)));
    b.Results.clear();
    b.Loader->Load(path, true, false, true);
    ASSERT_TRUE(b.RunUntilResults(1));
    const TPhotoResult& r = b.Results[0];
    ASSERT_EQ(r.Stage, TPhotoStage::psDeveloped) << r.ErrorMessage;
    ASSERT_TRUE(r.Linear);
    EXPECT_EQ(r.Linear->Width(), kWidth);
    EXPECT_EQ(r.Linear->Height(), kHeight);
    for (int c = 0; c < 3; ++c) {
      int lo = 65535, hi = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const int v = r.Linear->Row(y)[x * 3 + c];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      EXPECT_GT(lo, 0) << "channel " << c;
      EXPECT_LE(hi - lo, std::max(4, hi / 100)) << "channel " << c << ": " << lo << ".." << hi;
    }
  }
}

// A RAW without an embedded picture whose picture cannot be made: in the library, where a quick
// develop stands in for the embedded picture, the photo fails with what the develop met; in the
// develop module it fails at its develop, after the preview brought its facts.
TEST(PhotoLoader, APictureThatCannotBeMadeIsThePhotosFailure) {
  const test::TFakeLibRaw& fake = test::FakeLibRaw();
  TBench b(0, FilePhotoReader(*fake.Api, 100ms));
  for (const bool develop : {false, true}) {
    SCOPED_TRACE(develop ? "develop" : "library");
    b.Results.clear();
    b.Loader->Load("/photos/unsupported.nef", develop, false, false);
    const std::size_t count = develop ? 2 : 1;
    ASSERT_TRUE(b.RunUntilResults(count));
    const TPhotoResult& last = b.Results[count - 1];
    EXPECT_EQ(last.Stage, TPhotoStage::psFailed);
    EXPECT_EQ(last.Failure.Cause, TErrorCause::RawLibrary(LIBRAW_FILE_UNSUPPORTED)) << last.ErrorMessage;
    EXPECT_EQ(last.Failure.File, "/photos/unsupported.nef");
    // The camera's facts come with the preview, or with the failure where there is none.
    const TPhotoResult& facts = b.Results[0];
    EXPECT_TRUE(facts.HasMetadata);
    EXPECT_EQ(facts.Metadata.Make, "Fake");
  }
}

// The library loops for ever inside its open on some damaged files: that photo fails once the
// deadline passes, and the next photos load as usual.
TEST(PhotoLoader, AFileThatNeverOpensFailsAndLaterPhotosLoad) {
  const test::TFakeLibRaw& fake = test::FakeLibRaw();
  const int handlesBefore = fake.LiveHandles();
  {
    TBench b(0, FilePhotoReader(*fake.Api, 100ms));
    std::vector<TPhotoResult>& results = b.Results;
    b.Loader->Load("/photos/blocks.iiq", true, false, false);
    ASSERT_TRUE(b.RunUntilResults(1));
    EXPECT_EQ(results[0].Path, "/photos/blocks.iiq");
    EXPECT_EQ(results[0].Stage, TPhotoStage::psFailed);
    EXPECT_EQ(results[0].ErrorMessage, kRawOpenTimedOutText);
    EXPECT_EQ(fake.Blocked(), 1);

    b.Loader->Load("/photos/next.nef", true, false, false);
    ASSERT_TRUE(b.RunUntilResults(3));
    EXPECT_EQ(results[1].Stage, TPhotoStage::psPreview);
    EXPECT_EQ(results[1].Metadata.Make, "Fake");
    ASSERT_EQ(results[2].Stage, TPhotoStage::psDeveloped) << results[2].ErrorMessage;
    EXPECT_EQ(results[2].Linear->Width(), 8);

    // Damage the library reports only through its callback ends as a failure, not as a picture.
    b.Loader->Load("/photos/corrupt.nef", true, false, true);
    ASSERT_TRUE(b.RunUntilResults(4));
    EXPECT_EQ(results[3].Stage, TPhotoStage::psFailed);
    EXPECT_EQ(results[3].ErrorMessage, kRawDataDamagedText);
    b.RunFor(20ms);
    EXPECT_EQ(results.size(), 4u);

    // Closing a loader while it waits for an open that never ends returns at once: the
    // request's cancel reaches the wait.
    TBench closing(0, FilePhotoReader(*fake.Api, std::chrono::hours(1)));
    closing.Loader->Load("/photos/blocks-again.iiq", false, false, false);
    ASSERT_TRUE(closing.RunUntil([&] { return fake.Blocked() == 2; }));
    closing.Loader.reset();
    closing.Queue.RunDue();
    EXPECT_TRUE(closing.Results.empty());
  }
  fake.Release();
  // The given-up opens end when the library returns, and close their handles.
  TBench idle;
  EXPECT_TRUE(idle.RunUntil([&] { return StuckRawOpens() == 0 && fake.LiveHandles() == handlesBefore; }));
}

// A develop cancelled at any of its steps leaves nothing behind for the next develop on the same
// thread. The viewer's full-size develop of one photo is cancelled, at each step it takes, by the
// request for a photo of another size, as when the user moves on; that photo then comes out in
// each of the program's modes (half size in the working space, the Library's quick picture, full
// size) exactly as it does on its own.
TEST(PhotoLoader, ACancelAtAnyStepLeavesNothingForTheNextDevelop) {
  test::TTempDir dir;
  const auto dng = [&](const char* name, int w, int h, int orientation, bool colours) {
    test::TDngOptions o;
    o.width = w;
    o.height = h;
    o.orientation = orientation;
    o.blackLevel = 256;
    o.whiteLevel = 15000;
    // Without a colour matrix our colour step brings the library's picture into the working space.
    if (colours)
      o.colorMatrix1 = {0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    else
      o.colorMatrix1 = {};
    o.pixels = test::DngNoisyGradient(w, h, 13);
    const std::string path = dir.File(name);
    test::WriteFile(path, test::BuildDng(o));
    return path;
  };
  // A Bayer photo (our develop) and one the library develops (our copy of its picture).
  const std::string kodak = dir.File("kodak.raw");
  test::WriteFile(kodak, test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw"));
  const std::string firsts[] = {dng("first.dng", 300, 200, 1, true), kodak};
  const std::string next = dng("next.dng", 160, 246, 6, true);

  TManualMainQueue queue;
  auto link = std::make_shared<TLoaderLink>();
  std::vector<TPhotoResult> results;
  link->Handler = [&](TPhotoResult& r) { results.push_back(std::move(r)); };
  const auto runUntil = [&](std::size_t count) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      queue.RunDue();
      if (results.size() >= count) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  // The observer sees every step of every file the worker opens; armed, it asks for the next photo
  // at one step of the first, which cancels the first's develop there.
  std::mutex lock;
  std::vector<std::string> seen;
  std::string cancelAt;
  std::function<void()> onCancel;
  const auto name = [](const TRawStep& step) {
    return step.Ours != nullptr ? std::string("ours ") + step.Ours : "library " + std::to_string(step.LibraryStage);
  };
  const TRawStepObserver observer = [&](const TRawStep& step) {
    std::function<void()> act;
    {
      std::lock_guard<std::mutex> guard(lock);
      const std::string n = name(step);
      if (std::find(seen.begin(), seen.end(), n) == seen.end()) seen.push_back(n);
      if (!cancelAt.empty() && n == cancelAt) {
        cancelAt.clear();
        act = std::move(onCancel);
      }
    }
    if (act) act();
  };
  TPhotoWorker worker(link, &queue, FilePhotoReader(LibRawApi(), kRawOpenDeadline, observer), 0);

  struct TMode {
    const char* Name;
    bool Develop, Half;
  };
  const TMode modes[] = {{"half size in the working space", true, true},
                         {"the Library's quick picture", false, false},
                         {"full size", true, false}};
  const auto request = [](const std::string& path, const TMode& m) {
    TPhotoRequest r;
    r.Path = path;
    r.Develop = m.Develop;
    r.HalfSize = m.Half;
    r.SkipPreview = m.Develop;
    r.Token = std::make_shared<TRawCancelToken>();
    return r;
  };
  const TMode viewerFullSize{"", true, false};
  // What the second photo gives alone, in each mode; and every step of the first's develop.
  const auto picture = [](const TPhotoResult& r) {
    if (r.Linear) {
      std::vector<std::uint16_t> v;
      for (int y = 0; y < r.Linear->Height(); ++y)
        v.insert(v.end(), r.Linear->Row(y), r.Linear->Row(y) + r.Linear->Width() * 3);
      return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                       reinterpret_cast<const std::uint8_t*>(v.data() + v.size()));
    }
    return r.Bgra;
  };
  std::vector<TPhotoResult> alone;
  for (const TMode& m : modes) {
    results.clear();
    worker.Submit(request(next, m));
    ASSERT_TRUE(runUntil(1)) << m.Name;
    ASSERT_NE(results[0].Stage, TPhotoStage::psFailed) << m.Name << ": " << results[0].ErrorMessage;
    ASSERT_GT(results[0].Width, 0) << m.Name;
    alone.push_back(std::move(results[0]));
  }
  EXPECT_EQ(alone[2].Width, 246);  // turned upright
  EXPECT_EQ(alone[2].Height, 160);
  for (const std::string& first : firsts) {
    results.clear();
    {
      std::lock_guard<std::mutex> guard(lock);
      seen.clear();
    }
    // The library reports some stages only now and then (its demosaic's, by the clock): the table
    // takes the steps of three develops.
    std::vector<std::string> steps;
    for (int run = 0; run < 3; ++run) {
      results.clear();
      worker.Submit(request(first, viewerFullSize));
      ASSERT_TRUE(runUntil(1));
      ASSERT_EQ(results[0].Stage, TPhotoStage::psDeveloped) << results[0].ErrorMessage;
      std::lock_guard<std::mutex> guard(lock);
      for (const std::string& n : seen)
        if (std::find(steps.begin(), steps.end(), n) == steps.end()) steps.push_back(n);
      seen.clear();
    }
    ASSERT_GE(steps.size(), 3u);
    EXPECT_NE(std::find(steps.begin(), steps.end(), first == kodak ? "ours copy" : "ours develop"), steps.end());

    for (const std::string& step : steps)
      for (std::size_t m = 0; m < std::size(modes); ++m) {
        SCOPED_TRACE(first + ": " + step + ", then " + modes[m].Name);
        results.clear();
        {
          std::lock_guard<std::mutex> guard(lock);
          cancelAt = step;
          onCancel = [&, m] { worker.Submit(request(next, modes[m])); };
        }
        worker.Submit(request(first, viewerFullSize));
        ASSERT_TRUE(runUntil(1));
        bool reached = false;
        {
          std::lock_guard<std::mutex> guard(lock);
          reached = cancelAt.empty();
          cancelAt.clear();
        }
        if (!reached) {
          // The step did not come this time: the first photo developed whole, and the next follows it.
          EXPECT_EQ(results[0].Path, first);
          EXPECT_EQ(results[0].Stage, TPhotoStage::psDeveloped) << results[0].ErrorMessage;
          results.clear();
          worker.Submit(request(next, modes[m]));
          ASSERT_TRUE(runUntil(1));
        }
        queue.RunDue();
        // A cancelled develop gives nothing.
        ASSERT_EQ(results.size(), 1u);
        const TPhotoResult& r = results[0];
        EXPECT_EQ(r.Path, next);
        ASSERT_EQ(r.Stage, alone[m].Stage) << r.ErrorMessage;
        EXPECT_EQ(r.Width, alone[m].Width);
        EXPECT_EQ(r.Height, alone[m].Height);
        EXPECT_TRUE(picture(r) == picture(alone[m]));
      }
  }
}

}  // namespace
}  // namespace orvid

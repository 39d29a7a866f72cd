#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvid {

// A stretch of the file read in one go: from where the reader moved to, up to where it was when
// it moved away.
struct TReadSpan {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
};

// The file the RAW library reads through, in place of its own file stream, so that we can stop it:
// once told to stop, every read, seek and byte it asks for throws the library's own "cancelled"
// exception, which its open and unpack catch and turn into an error code. An open that is given up
// on (a damaged file that sends the library round a loop that reads) thus ends, and its thread
// with it. It also counts the bytes asked for past the end of the file.
//
// The library calls it through the virtual functions of its abstract data stream, which this class
// repeats in the same order with the same signatures (its base holds no data of its own): so the
// library's object layout is met without our code linking the library. Only the library calls
// these functions; they are named as the library names them.
class TRawStream {
 public:
  // jpegSource: the library's own jpeg_src of its abstract stream (it reads through read()); null
  // when it is not there.
  TRawStream(const std::string& path, int (*jpegSource)(void* self, void* decompressor));
  virtual ~TRawStream();
  TRawStream(const TRawStream&) = delete;
  TRawStream& operator=(const TRawStream&) = delete;

  virtual int valid();
  virtual int read(void* data, std::size_t size, std::size_t count);
  virtual int seek(std::int64_t offset, int whence);
  virtual std::int64_t tell();
  virtual std::int64_t size();
  virtual int get_char();
  virtual char* gets(char* text, int size);
  virtual int scanf_one(const char* format, void* value);
  virtual int eof();
  virtual void* make_jas_stream();
  virtual int jpeg_src(void* decompressor);
  virtual void buffering_off();
  virtual int lock();
  virtual void unlock();
  virtual const char* fname();

  // From any thread: every later call of the library throws.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  bool Stopped() const { return stop_.load(std::memory_order_relaxed); }
  // Bytes asked for past the end of the file since the last reset.
  std::uint64_t PastEnd() const { return pastEnd_.load(std::memory_order_relaxed); }
  // Whether, since the last reset, the library asked for bytes past the end of the file or asked
  // whether it was at the end while it was.
  bool ReachedEnd() const { return PastEnd() > 0 || endSeen_.load(std::memory_order_relaxed); }
  void ResetPastEnd() {
    pastEnd_.store(0, std::memory_order_relaxed);
    endSeen_.store(false, std::memory_order_relaxed);
  }
  // The system's error number when the file could not be opened (0 when it was).
  int OpenError() const { return openError_; }
  // From now on (forgetting earlier ones), or no longer, keep the stretches the library reads: a
  // decoder's reading is told by where it started and stopped. Kept on the library's thread.
  void RecordSpans(bool on);
  // The stretches read since recording began, the current one included; empty when there were
  // more than kMaxReadSpans (recording then stops).
  std::vector<TReadSpan> Spans() const;
  static constexpr std::size_t kMaxReadSpans = std::size_t(1) << 18;

 private:
  void CheckStop() const;
  // Bytes at pos into the block buffer; false at or past the end of the file.
  bool Fill(std::uint64_t pos);
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t count);

  std::string path_;
  int (*jpegSource_)(void*, void*);
  int fd_ = -1;
  int openError_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> block_;
  std::uint64_t blockAt_ = 0;
  std::size_t blockLength_ = 0;
  void MoveTo(std::uint64_t pos);

  bool recording_ = false;
  std::uint64_t spanStart_ = 0;
  std::vector<TReadSpan> spans_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> pastEnd_{0};
  std::atomic<bool> endSeen_{false};
};

}  // namespace orvid

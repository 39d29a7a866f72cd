#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace orvid {

// A regular expression of the preset readers (8-bit, no UTF, ASCII \w and \s, case-sensitive),
// compiled once. Matching has match, depth and heap limits; a text that reaches one raises
// EReadError instead of running for hours or overflowing the stack.
class TTextPattern {
 public:
  enum : std::uint32_t { DotAll = 1 };

  explicit TTextPattern(std::string_view pattern, std::uint32_t flags = 0);
  ~TTextPattern();
  TTextPattern(const TTextPattern&) = delete;
  TTextPattern& operator=(const TTextPattern&) = delete;

  // One match: the whole match is group 0; a group that took no part is empty.
  class TMatch {
   public:
    std::string_view Group(int i) const;
    std::size_t Begin() const { return begin_; }
    std::size_t End() const { return end_; }

   private:
    friend class TTextPattern;
    std::string_view subject_;
    std::vector<std::size_t> offsets_;  // begin and end of each group
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
  };

  // The first match at or after `start`; false when there is none.
  bool First(std::string_view subject, TMatch& match, std::size_t start = 0) const;
  // Every match from left to right, each search starting where the previous match ended.
  void ForEach(std::string_view subject, const std::function<void(const TMatch&)>& visit) const;

 private:
  bool Run(std::string_view subject, std::size_t start, void* matchData, TMatch& match) const;
  void* code_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace orvid

#include "presets/UTextPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/UErrors.h"

namespace orvid {

namespace {

// Generous for the linear patterns of the readers, small enough to end a runaway match quickly.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

pcre2_code* Code(void* p) { return static_cast<pcre2_code*>(p); }

struct TMatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using TMatchData = std::unique_ptr<pcre2_match_data, TMatchDataFree>;

}  // namespace

TTextPattern::TTextPattern(std::string_view pattern, std::uint32_t flags) {
  std::uint32_t options = PCRE2_NEVER_UTF | PCRE2_NEVER_UCP;
  if (flags & DotAll) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                        nullptr);
  if (code_ == nullptr) throw std::logic_error("bad pattern: " + std::string(pattern));
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  pcre2_set_depth_limit(context, kDepthLimit);
  pcre2_set_heap_limit(context, kHeapLimitKiB);
  context_ = context;
}

TTextPattern::~TTextPattern() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_code_free(Code(code_));
}

std::string_view TTextPattern::TMatch::Group(int i) const {
  if (i < 0 || 2 * static_cast<std::size_t>(i) + 1 >= offsets_.size()) return {};
  const std::size_t b = offsets_[2 * i], e = offsets_[2 * i + 1];
  if (b == PCRE2_UNSET || e < b) return {};
  return subject_.substr(b, e - b);
}

bool TTextPattern::Run(std::string_view subject, std::size_t start, void* matchData, TMatch& match) const {
  auto* data = static_cast<pcre2_match_data*>(matchData);
  const int rc = pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                             data, static_cast<pcre2_match_context*>(context_));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_NOMEMORY)
      throw EReadError("the text is too complex to read");
    throw EReadError("the text could not be searched (" + std::to_string(rc) + ")");
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  match.subject_ = subject;
  match.offsets_.assign(ovector, ovector + 2 * static_cast<std::size_t>(rc));
  match.begin_ = ovector[0];
  match.end_ = ovector[1];
  return true;
}

bool TTextPattern::First(std::string_view subject, TMatch& match, std::size_t start) const {
  if (start > subject.size()) return false;
  TMatchData data(pcre2_match_data_create_from_pattern(Code(code_), nullptr));
  if (!data) throw std::bad_alloc();
  return Run(subject, start, data.get(), match);
}

void TTextPattern::ForEach(std::string_view subject, const std::function<void(const TMatch&)>& visit) const {
  TMatchData data(pcre2_match_data_create_from_pattern(Code(code_), nullptr));
  if (!data) throw std::bad_alloc();
  std::size_t start = 0;
  TMatch m;
  while (start <= subject.size() && Run(subject, start, data.get(), m)) {
    visit(m);
    // An empty match moves on by one, as a search for all matches does.
    start = m.end_ > m.begin_ ? m.end_ : m.end_ + 1;
  }
}

}  // namespace orvid

#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// A JSON document read into one flat array of values, for texts too large to build a document
// model of (a mask list holds hundreds of thousands of numbers): no allocation per value.
// It accepts exactly the texts ParseJson accepts with the same depth and reads the same values
// from them; numbers become finite doubles as JsonToDouble reads them.

enum class TJsonKind : std::uint8_t { jkNull, jkFalse, jkTrue, jkNumber, jkString, jkArray, jkObject };

class TJsonTape;

// One value of a tape; a default node stands for an absent value and is none of the kinds.
class TJsonNode {
 public:
  TJsonNode() = default;
  TJsonNode(const TJsonTape* tape, std::size_t index) : tape_(tape), index_(index) {}

  explicit operator bool() const { return tape_ != nullptr; }
  bool Is(TJsonKind kind) const;  // false for an absent node
  bool IsNumber() const { return Is(TJsonKind::jkNumber); }
  bool IsString() const { return Is(TJsonKind::jkString); }
  bool IsArray() const { return Is(TJsonKind::jkArray); }
  bool IsObject() const { return Is(TJsonKind::jkObject); }
  // The number; nothing for every other kind.
  std::optional<double> Number() const;
  // The text of a string; empty for every other kind.
  std::string_view Text() const;
  // Elements of an array, members of an object; 0 for every other kind.
  std::size_t Count() const;
  // The value of the member with this key; the last one when the key repeats (as in a parsed
  // document); absent when there is none or this is no object.
  TJsonNode Member(std::string_view key) const;

  // The elements of an array in order (nothing for every other kind).
  class TIterator {
   public:
    TIterator(const TJsonTape* tape, std::size_t index) : tape_(tape), index_(index) {}
    TJsonNode operator*() const { return {tape_, index_}; }
    TIterator& operator++();
    bool operator!=(const TIterator& other) const { return index_ != other.index_; }

   private:
    const TJsonTape* tape_;
    std::size_t index_;
  };
  struct TRange {
    TIterator First, Last;
    TIterator begin() const { return First; }
    TIterator end() const { return Last; }
  };
  TRange Elements() const;

 private:
  const TJsonTape* tape_ = nullptr;
  std::size_t index_ = 0;
};

class TJsonTape {
 public:
  // False, and an empty tape, when ParseJson would refuse the text. Strings without escapes stay
  // views of the text, which must outlive the tape.
  bool Parse(std::string_view text, int maxDepth = 64);
  // The document's value; absent after a failed parse.
  TJsonNode Root() const { return items_.empty() ? TJsonNode() : TJsonNode(this, 0); }

 private:
  friend class TJsonNode;
  friend class TJsonTapeReader;
  // 16 bytes, so that a list of numbers costs little more than the numbers.
  struct TItem {
    // Kind in the top byte; below it, for an array or object the index after its last value,
    // for a string where its bytes start.
    std::uint64_t Word = 0;
    union {
      double Num;          // number
      std::uint64_t Size;  // string: bytes; array or object: values
    };
    TJsonKind Kind() const { return static_cast<TJsonKind>(Word >> 56 & 0x7F); }
    bool Decoded() const { return (Word >> 63) != 0; }  // string: bytes in decoded_, not in the text
    std::uint64_t At() const { return Word & kAtMask; }
  };
  static constexpr std::uint64_t kAtMask = (std::uint64_t{1} << 56) - 1;
  static std::uint64_t MakeWord(TJsonKind kind, std::uint64_t at = 0, bool decoded = false) {
    return (decoded ? std::uint64_t{1} << 63 : 0) | std::uint64_t(kind) << 56 | (at & kAtMask);
  }
  // The index after value i and everything inside it.
  std::size_t Next(std::size_t i) const {
    const TItem& it = items_[i];
    const TJsonKind k = it.Kind();
    return k == TJsonKind::jkArray || k == TJsonKind::jkObject ? static_cast<std::size_t>(it.At()) : i + 1;
  }
  std::string_view TextOf(const TItem& it) const;

  std::string_view text_;
  std::vector<TItem> items_;
  std::string decoded_;
};

// Inline: a mask list walks hundreds of thousands of numbers through these.
inline bool TJsonNode::Is(TJsonKind kind) const { return tape_ != nullptr && tape_->items_[index_].Kind() == kind; }

inline std::optional<double> TJsonNode::Number() const {
  if (!IsNumber()) return std::nullopt;
  return tape_->items_[index_].Num;
}

inline TJsonNode::TIterator& TJsonNode::TIterator::operator++() {
  index_ = tape_->Next(index_);
  return *this;
}

}  // namespace orvid

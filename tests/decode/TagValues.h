/*
 * Each builder starts from a default TTagValue, sets Kind and fills the members that go with it.
 */
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode/UExifTags.h"

// Tag values as the directory walker hands them to the vocabularies, for the decode tests.
namespace orvid::test {

inline TTagValue Ints(std::vector<std::int64_t> v) {
  TTagValue t;
  t.Kind = tvInt;
  t.Ints = std::move(v);
  return t;
}

inline TTagValue Rats(std::vector<std::pair<std::int64_t, std::int64_t>> v) {
  TTagValue t;
  t.Kind = tvRational;
  // Pairs split by index, neither reduced nor checked: {{10, 200}, {0, 0}} gives Ints {10, 0} and
  // Dens {200, 0}.
  for (auto [n, d] : v) {
    t.Ints.push_back(n);
    t.Dens.push_back(d);
  }
  return t;
}

inline TTagValue Floats(std::vector<double> v) {
  TTagValue t;
  t.Kind = tvFloat;
  t.Floats = std::move(v);
  return t;
}

inline TTagValue Text(std::string s) {
  TTagValue t;
  t.Kind = tvText;
  t.Text = std::move(s);
  return t;
}

inline TTagValue Bytes(const std::string& s) {
  TTagValue t;
  t.Kind = tvBytes;
  // Zero bytes inside s are kept, but a plain literal argument already ends at its first zero.
  t.Bytes.assign(s.begin(), s.end());
  return t;
}

}  // namespace orvid::test

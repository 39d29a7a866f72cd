// The row readers the lane kernels read their neighbours through, at each width: every column
// once, every neighbour where it is, and nothing read outside what a column at a time reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/ULanes.h"

namespace orvid {
namespace {

// A row whose value at x is x itself, which notes the columns it was asked for.
struct TNotingRow {
  std::ptrdiff_t* lowest;
  std::ptrdiff_t* highest;
  template <typename V>
  [[gnu::always_inline]] V Of(std::ptrdiff_t x) const {
    *lowest = std::min(*lowest, x);
    *highest = std::max(*highest, x + kWidth<V> - 1);
    V v{};
    if constexpr (kWidth<V> == 1)
      v = static_cast<float>(x);
    else
      for (int i = 0; i < kWidth<V>; ++i) v[i] = static_cast<float>(x + i);
    return v;
  }
};

struct TRun {
  int c0, c1;
  std::vector<int> seen;  // how many times each column of c0 .. c1 - 1 was stepped over
  std::ptrdiff_t lowest, highest;
  std::string fault;
};

// Steps over c0 .. c1 as a kernel does, reading the neighbours -Left .. R of each step.
template <typename V, int Left, int R, bool Shuffled>
TRun Walk(int c0, int c1) {
  TRun run{c0, c1, std::vector<int>(static_cast<std::size_t>(c1 - c0)), 1 << 30, -(1 << 30), {}};
  for (const TStepRun steps : StepRuns<V>(c0, c1)) {
    TRow<V, Left, R, TNotingRow, Shuffled> row(TNotingRow{&run.lowest, &run.highest}, steps.From);
    for (std::ptrdiff_t c = steps.From; c < steps.To; c += kWidth<V>) {
      row.Step(c);
      const auto check = [&](int t, V got) {
        for (int i = 0; i < kWidth<V>; ++i) {
          float lane;
          if constexpr (kWidth<V> == 1)
            lane = got;
          else
            lane = got[i];
          if (lane != static_cast<float>(c + i + t) && run.fault.empty())
            run.fault = "step " + std::to_string(c) + " neighbour " + std::to_string(t) + " lane " + std::to_string(i) +
                        " reads column " + std::to_string(lane);
        }
      };
      [&]<int... T>(std::integer_sequence<int, T...>) {
        (check(T - Left, At<T - Left>(row)), ...);
      }(std::make_integer_sequence<int, Left + R + 1>{});
      for (int i = 0; i < kWidth<V>; ++i) {
        if (c + i >= c0 && c + i < c1)
          ++run.seen[static_cast<std::size_t>(c + i - c0)];
        else if (run.fault.empty())
          run.fault = "step " + std::to_string(c) + " passes the row's end";
      }
    }
  }
  return run;
}

template <typename V, int Left, int R, bool Shuffled>
void ExpectRowsRead(const char* name) {
  constexpr int N = kWidth<V>;
  // Rows of one step, of whole steps and of steps and a part, from even and odd columns.
  for (const int c0 : {0, 3, 5})
    for (const int length : {N, 2 * N, 3 * N - 1, 4 * N + 1, 7 * N + 5}) {
      SCOPED_TRACE(std::string(name) + ": columns " + std::to_string(c0) + " .. " + std::to_string(c0 + length));
      const TRun run = Walk<V, Left, R, Shuffled>(c0, c0 + length);
      EXPECT_EQ(run.fault, "");
      EXPECT_TRUE(std::all_of(run.seen.begin(), run.seen.end(), [](int n) { return n >= 1; }))
          << "a column no step covers";
      // A column at a time reads from c0 - Left to c1 - 1 + R.
      EXPECT_EQ(run.lowest, c0 - Left);
      EXPECT_EQ(run.highest, c0 + length - 1 + R);
    }
}

TEST(Lanes, RowReadersGiveEveryNeighbourAndReadNothingMore) {
  ExpectRowsRead<float, 2, 2, false>("a column, -2 .. 2");
  ExpectRowsRead<float, 1, 1, false>("a column, -1 .. 1");
  ExpectRowsRead<TLanes<8>, 2, 2, false>("eight lanes loaded, -2 .. 2");
  ExpectRowsRead<TLanes<8>, 1, 1, true>("eight lanes shuffled, -1 .. 1");
  ExpectRowsRead<TLanes<8>, 1, 0, true>("eight lanes shuffled, -1 .. 0");
  ExpectRowsRead<TLanes<16>, 2, 2, true>("sixteen lanes shuffled, -2 .. 2");
  ExpectRowsRead<TLanes<16>, 0, 1, true>("sixteen lanes shuffled, 0 .. 1");
  ExpectRowsRead<TLanes<16>, 1, 1, true>("sixteen lanes shuffled, -1 .. 1");
}

// Pixels interleaved by StoreInterleaved come out in order, channel by channel.
TEST(Lanes, InterleavedStoresPutEachChannelInItsPlace) {
  const auto expect = [](auto lanes) {
    using V = decltype(lanes);
    constexpr int N = kWidth<V>;
    V r{}, g{}, b{};
    for (int i = 0; i < N; ++i) {
      r[i] = static_cast<float>(3 * i);
      g[i] = static_cast<float>(3 * i + 1);
      b[i] = static_cast<float>(3 * i + 2);
    }
    std::vector<float> out(3 * N + 1, -1.0f);
    StoreInterleaved(out.data(), r, g, b);
    for (int e = 0; e < 3 * N; ++e) EXPECT_EQ(out[e], static_cast<float>(e)) << N << " lanes, value " << e;
    EXPECT_EQ(out[3 * N], -1.0f) << N << " lanes write past their pixels";
  };
  expect(TLanes<8>{});
  expect(TLanes<16>{});
  float one[3];
  StoreInterleaved(one, 0.0f, 1.0f, 2.0f);
  EXPECT_EQ(one[0], 0.0f);
  EXPECT_EQ(one[1], 1.0f);
  EXPECT_EQ(one[2], 2.0f);
}

}  // namespace
}  // namespace orvid

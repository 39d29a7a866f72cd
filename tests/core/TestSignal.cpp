/*
 * Exercises TSignal where lifetimes and firing overlap: a listener or a source that dies first,
 * handlers that disconnect, connect or destroy the source during a call, and links that are moved.
 * TSource and TListener supply the two ends of the lifetime tests, while later tests connect
 * lambdas directly and hold each TConnection themselves. In all tests but the last, handlers
 * append to a local vector, whose content shows who was called and in what order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/USignal.h"

namespace orvid {
namespace {

// An object that tells, and one that listens with its own links.
struct TSource {
  TSignal<void(int)> OnChange;
};

struct TListener {
  std::vector<int>& seen;
  TConnections links;
  TListener(TSource& source, std::vector<int>& seenBy) : seen(seenBy) {
    // The lambda captures this, so the listener must stay at its address while linked. Keeping the
    // connection in links ends it together with the listener.
    links += source.OnChange.Connect([this](int v) { seen.push_back(v); });
  }
};

}  // namespace

TEST(Signal, AListenerDestroyedFirstIsNeverCalledAgain) {
  TSource source;
  std::vector<int> seen;
  {
    TListener listener(source, seen);
    source.OnChange(1);
    EXPECT_TRUE(static_cast<bool>(source.OnChange));
  }
  source.OnChange(2);
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_FALSE(static_cast<bool>(source.OnChange));
}

TEST(Signal, ASourceDestroyedFirstLeavesItsLinksWithNothingToRemove) {
  std::vector<int> seen;
  auto source = std::make_unique<TSource>();
  TListener listener(*source, seen);
  TConnection extra = source->OnChange.Connect([&](int v) { seen.push_back(-v); });
  source->OnChange(3);
  EXPECT_TRUE(extra.Connected());
  // Both links now outlive their signal, so Connected must turn false and ending them must not
  // reach into freed memory.
  source.reset();
  EXPECT_FALSE(extra.Connected());
  extra.Disconnect();
  listener.links.Clear();  // nothing left to touch
  EXPECT_EQ(seen, (std::vector<int>{3, -3}));
}

TEST(Signal, AHandlerMayRemoveItselfOrOthersWhileCalled) {
  TSource source;
  std::vector<std::string> calls;
  // Declared before any handler because the first lambda captures first and third by reference,
  // and third is assigned only later.
  TConnection first, second, third;
  first = source.OnChange.Connect([&](int) {
    calls.push_back("first");
    first.Disconnect();   // itself: its captures live until it returns
    third.Disconnect();   // one not yet called: skipped in this firing too
    calls.push_back("first still runs");
  });
  second = source.OnChange.Connect([&](int) { calls.push_back("second"); });
  third = source.OnChange.Connect([&](int) { calls.push_back("third"); });
  source.OnChange(0);
  source.OnChange(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "first still runs", "second", "second"}));
  EXPECT_EQ(source.OnChange.Count(), 1u);
}

TEST(Signal, AHandlerMayConnectOthersOrEndTheSource) {
  auto source = std::make_unique<TSource>();
  std::vector<std::string> calls;
  TConnection late;
  TConnection first = source->OnChange.Connect([&](int v) {
    calls.push_back("first " + std::to_string(v));
    // Connected now, called from the next firing on.
    if (!late.Connected()) late = source->OnChange.Connect([&](int w) { calls.push_back("late " + std::to_string(w)); });
    // The second firing ends the source inside a handler: the rest is skipped.
    if (v == 2) source.reset();
  });
  TConnection second = source->OnChange.Connect([&](int v) { calls.push_back("second " + std::to_string(v)); });
  source->OnChange(1);
  // The signal is destroyed while its own call is still running. The calls so far are "first 1"
  // and "second 1"; this firing adds "first 2", then neither second nor late may run.
  source->OnChange(2);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "first 2"}));
  EXPECT_FALSE(late.Connected());
}

TEST(Signal, ResultsReferencesAndMovedLinks) {
  TSignal<bool(double, double&)> probe;
  double value = -1;
  EXPECT_FALSE(probe(0.5, value)) << "no handler answers the default";
  {
    TConnection c = probe.Connect([](double x, double& out) {
      out = x * 2;
      return true;
    });
    TConnection moved = std::move(c);
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(moved.Connected());
    EXPECT_TRUE(probe(0.5, value));
    EXPECT_DOUBLE_EQ(value, 1);
    // Overwriting a link ends the one it held.
    moved = probe.Connect([](double, double& out) {
      out = 7;
      return false;
    });
    // The count stays 1 because the assignment dropped the doubling handler. Below, false alone
    // would look like the default answer; the 7 proves that the new handler ran.
    EXPECT_EQ(probe.Count(), 1u);
    EXPECT_FALSE(probe(0.5, value));
    EXPECT_DOUBLE_EQ(value, 7);
  }
  EXPECT_EQ(probe.Count(), 0u);
}

}  // namespace orvid

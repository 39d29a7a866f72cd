/*
 * Checks the snapshot helpers: validating a name against a list, finding an unused name, building
 * a stamped snapshot, and computing the changes between two edit states. State builds its input by
 * applying changes to the empty edit state; Named gives its entries one fixed stamp and an empty
 * state, so that just the names differ. Change lists are judged mainly by applying them to the
 * starting state and comparing the result with the target.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/USnapshots.h"

namespace orvid {

namespace {
IEditState State(std::vector<TEditChange> changes) { return EmptyEditState()->Apply(changes); }

std::vector<TNamedSnapshot> Named(std::initializer_list<const char*> names) {
  std::vector<TNamedSnapshot> out;
  for (const char* n : names) out.push_back(TNamedSnapshot{n, "2024-05-01T09:30:00.000Z", EmptyEditState()});
  return out;
}
}  // namespace

TEST(Snapshots, CheckNameTable) {
  const std::string sixty(60, 'a');
  const std::string emoji = "\xF0\x9F\x8C\x8A";  // two UTF-16 units
  struct Case {
    std::string name;
    // Index of the list entry left out of the "taken" check, as needed when renaming; -1 leaves
    // none out.
    int ignored;
    // Message key of the refusal, or an empty string when the name is accepted.
    const char* want;
  };
  // The second name is stored with blanks around it, so "after" is refused only if stored names
  // are trimmed for the comparison too.
  const std::vector<TNamedSnapshot> list = Named({"Before", " After "});
  // The limit is 60 UTF-16 units, counted after trimming. 58 letters plus the emoji make 60 and
  // pass; 59 plus the emoji make 61 and fail, although that is only 60 characters.
  const Case cases[] = {
      {"  " + sixty + " \t", -1, ""},
      {sixty + "b", -1, "snapshot.name.long"},
      {std::string(58, 'a') + emoji, -1, ""},
      {std::string(59, 'a') + emoji, -1, "snapshot.name.long"},
      {"", -1, "snapshot.name.empty"},
      {" \t\r\n", -1, "snapshot.name.empty"},
      {" BEFORE ", -1, "snapshot.name.taken"},
      {"after", -1, "snapshot.name.taken"},
      {"before", 0, ""},   // renaming Before itself
      {"before", 1, "snapshot.name.taken"},
      {"Bef\xC3\x93re", -1, ""},  // only A-Z fold
      {"Before 2", -1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckSnapshotName(list, c.name, c.ignored), c.want) << c.name;
}

TEST(Snapshots, UniqueNames) {
  // A free base name is returned as it is; otherwise numbering starts at 2 and takes the first
  // gap. Here "Snapshot" and "Snapshot 2" are taken, which gives 3.
  EXPECT_EQ(UniqueSnapshotName(Named({"Snapshot", "Snapshot 2"}), "Snapshot"), "Snapshot 3");
  EXPECT_EQ(UniqueSnapshotName(Named({"Snapshot 2"}), "Snapshot"), "Snapshot");
  // Letter case is ignored, so the base counts as taken, but 2 is still free below the existing 3.
  EXPECT_EQ(UniqueSnapshotName(Named({"snapshot", "SNAPSHOT 3"}), "Snapshot"), "Snapshot 2");
  EXPECT_EQ(UniqueSnapshotName(Named({}), "Snapshot"), "Snapshot");
  EXPECT_EQ(UniqueSnapshotName(Named({"x"}), ""), "");
}

TEST(Snapshots, MakeSnapshotAndTimestamps) {
  const TNamedSnapshot s = MakeSnapshot("  Warm  ", nullptr);
  EXPECT_EQ(s.Name, "Warm");
  EXPECT_EQ(s.State, EmptyEditState());
  // The stamp comes from the clock, so only its shape can be tested here; exact values are covered
  // by the table below.
  EXPECT_TRUE(std::regex_match(s.Created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << s.Created;
  const IEditState st = State({TEditChange::Number("g.exposure", 0.5)});
  EXPECT_EQ(MakeSnapshot("a", st).State, st);

  // Milliseconds since 1970 in UTC. For -1 the division must round down: rounding toward zero
  // would leave second 0 with a negative millisecond part. The last row is the leap day of a
  // century year.
  const std::pair<std::int64_t, const char*> stamps[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1714555800000, "2024-05-01T09:30:00.000Z"},
      {1714555800007, "2024-05-01T09:30:00.007Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
  };
  for (const auto& [ms, text] : stamps) EXPECT_EQ(FormatUtcTimestamp(ms), text) << ms;
}

TEST(Snapshots, DiffEditStates) {
  const IEditState a = State({TEditChange::Number("g.exposure", 0.5), TEditChange::Text("g.profile", "Vivid"),
                              TEditChange::Json("masks", "[]")});
  EXPECT_TRUE(DiffEditStates(a, a).empty());
  // A null state counts as an empty one, on either side.
  EXPECT_TRUE(DiffEditStates(nullptr, nullptr).empty());

  const std::vector<TEditChange> fromNil = DiffEditStates(nullptr, a);
  ASSERT_EQ(fromNil.size(), 3u);
  for (const TEditChange& c : fromNil) EXPECT_FALSE(c.Remove);
  EXPECT_TRUE(EmptyEditState()->Apply(fromNil)->SameAs(a));

  const std::vector<TEditChange> toNil = DiffEditStates(a, nullptr);
  ASSERT_EQ(toNil.size(), 3u);
  for (const TEditChange& c : toNil) EXPECT_TRUE(c.Remove);
  EXPECT_TRUE(a->Apply(toNil)->IsEmpty());

  // A difference far below the tolerance still gives a set, which applying then ignores.
  const IEditState near = State({TEditChange::Number("g.exposure", 0.5 + 1e-12), TEditChange::Text("g.profile", "Vivid"),
                                 TEditChange::Json("masks", "[]")});
  const std::vector<TEditChange> tiny = DiffEditStates(a, near);
  ASSERT_EQ(tiny.size(), 1u);
  EXPECT_EQ(tiny[0].Key, "g.exposure");
  EXPECT_EQ(a->Apply(tiny)->Num("g.exposure", 0), 0.5);

  // Same text under another kind is a change; sets come before deletes.
  const IEditState b = State({TEditChange::Json("g.profile", "Vivid"), TEditChange::Number("g.contrast", 10)});
  // From a to b, g.contrast is new and g.profile changes kind, giving two sets in key order.
  // g.exposure and masks are absent from b, giving two deletes.
  const std::vector<TEditChange> ab = DiffEditStates(a, b);
  ASSERT_EQ(ab.size(), 4u);
  EXPECT_EQ(ab[0].Key, "g.contrast");
  EXPECT_EQ(ab[1].Key, "g.profile");
  EXPECT_EQ(ab[1].Value.Kind, TEditValueKind::evJson);
  EXPECT_TRUE(ab[2].Remove);
  EXPECT_TRUE(ab[3].Remove);
  const IEditState applied = a->Apply(ab);
  EXPECT_EQ(applied->Keys(), b->Keys());
  EXPECT_TRUE(applied->SameAs(b));
}

}  // namespace orvid

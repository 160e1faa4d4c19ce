/*
 * Checks RunSnapshots, which keeps fixed copies of the runs in a RunStore. Changed(run) returns a
 * new snapshot in which the named run and any runs added since are fresh copies, while all other
 * runs are shared with the previous snapshot. Latest gives the newest snapshot. A reader that
 * holds a snapshot sees none of the later edits to the store.
 */
#include "run_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelvora {
namespace {

class RunSnapshotsTest : public ::testing::Test {
 protected:
  // Adds a run numbered by its place in the store, with stamp 0, and returns the stored run so the
  // test can edit it.
  TMeasurement& Record(std::int32_t timeMs) {
    store_.push_back(
        std::make_unique<TMeasurement>(static_cast<std::int32_t>(store_.size()), timeMs, 0));
    return *store_.back();
  }
  static std::vector<std::int32_t> Penalties(const RunSnapshot& s) {
    std::vector<std::int32_t> out;
    for (const auto& m : s.Runs()) out.push_back(m->GetPenaltyMs());
    return out;
  }

  RunStore store_;
  // This is declared after store_, so the store already exists when the snapshots are built over
  // it.
  RunSnapshots snapshots_{store_};
};

TEST_F(RunSnapshotsTest, ASnapshotNeverChangesUnderItsHolder) {
  EXPECT_TRUE(snapshots_.Latest()->Runs().empty());
  TMeasurement& first = Record(1500);
  const auto held = snapshots_.Changed(first).snapshot;
  first.AddPenalty(5000);
  first.SetRemark("gusty");
  Record(1600);
  // The store moved on; what a reader holds did not.
  ASSERT_EQ(held->Runs().size(), 1u);
  // The held snapshot shows the run as it was when it was told of, and it has no second run.
  EXPECT_EQ(held->Runs()[0]->GetPenaltyMs(), 0);
  EXPECT_EQ(held->Runs()[0]->GetRemark(), "");
  // Telling of first again picks up its edits and copies the run recorded since, with its zero
  // penalty.
  const auto next = snapshots_.Changed(first);
  EXPECT_EQ(Penalties(*next.snapshot), (std::vector<std::int32_t>{5000, 0}));
  EXPECT_EQ(next.run->GetRemark(), "gusty");
  EXPECT_EQ(next.run, next.snapshot->Runs()[0]);
  EXPECT_EQ(snapshots_.Latest(), next.snapshot);
}

TEST_F(RunSnapshotsTest, OnlyTheRunToldOfAndNewRunsAreCopied) {
  for (int i = 0; i < 3; ++i) snapshots_.Changed(Record(1000 + i));
  const auto before = snapshots_.Latest();
  // A remark being typed into run 0 is not told yet; run 1 takes a penalty; run 3 is new.
  store_[0]->SetRemark("typing");
  store_[1]->AddPenalty(5000);
  Record(2000);
  const auto after = snapshots_.Changed(*store_[1]).snapshot;
  ASSERT_EQ(after->Runs().size(), 4u);
  // Run 0 was not told of, so the old copy is still shared and its remark stays empty until
  // Changed is called for it.
  EXPECT_EQ(after->Runs()[0], before->Runs()[0]) << "shared, as it was told";
  EXPECT_EQ(after->Runs()[0]->GetRemark(), "");
  EXPECT_NE(after->Runs()[1], before->Runs()[1]);
  EXPECT_EQ(after->Runs()[1]->GetPenaltyMs(), 5000);
  EXPECT_EQ(after->Runs()[2], before->Runs()[2]);
  EXPECT_EQ(after->Runs()[3]->RawTimeMs(), 2000);
  EXPECT_EQ(Penalties(*before), (std::vector<std::int32_t>{0, 0, 0}));
}

TEST_F(RunSnapshotsTest, ARunFromElsewhereIsCopiedAloneAndAStoreNeverSetHoldsNothing) {
  snapshots_.Changed(Record(1500));
  const TMeasurement stranger(7, 1234, 0);
  // A run not in the store is copied and returned, but the snapshot keeps only the store's runs.
  const auto taken = snapshots_.Changed(stranger);
  EXPECT_EQ(taken.run->GetNumber(), 7);
  EXPECT_EQ(taken.snapshot->Runs().size(), 1u);

  // With no store there are no runs to take into a snapshot.
  RunSnapshots none;
  const auto alone = none.Changed(stranger);
  EXPECT_EQ(alone.run->RawTimeMs(), 1234);
  EXPECT_TRUE(alone.snapshot->Runs().empty());
}

// A run adopted from a journal replay has a number that need not be its place in the store.
TEST_F(RunSnapshotsTest, ARunIsFoundByItsAddressWhateverItsNumber) {
  store_.push_back(std::make_unique<TMeasurement>(5, 1500, 0));
  store_.push_back(std::make_unique<TMeasurement>(0, 1600, 0));
  // The run is found by its address, so store_[0], numbered 5, is the first entry in the snapshot.
  snapshots_.Changed(*store_[1]);
  store_[0]->AddPenalty(5000);
  const auto taken = snapshots_.Changed(*store_[0]);
  EXPECT_EQ(Penalties(*taken.snapshot), (std::vector<std::int32_t>{5000, 0}));
  EXPECT_EQ(taken.run, taken.snapshot->Runs()[0]);
}

}  // namespace
}  // namespace zelvora

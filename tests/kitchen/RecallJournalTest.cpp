#include "kitchen/LineActions.h"
#include "kitchen/Recall.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

const SteadyTime t0{std::chrono::hours(7)};

SteadyTime At(int minutes, int seconds = 0) {
    return t0 + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

// A change told apart by its order number, with one line; the cook started it as the number-th action.
StatusChange Change(qint32 order, quint64 number = 0) {
    StatusChange c;
    c.action = DeleteLine;
    c.OrderNumber = order;
    c.LineId = 100 + order;
    c.lines = {{100 + order, 10, 5}};
    c.number = number ? number : static_cast<quint64>(order);
    return c;
}

// The action started last that is in time at `now`, taken out of the journal.
std::optional<StatusChange> TakeLatest(RecallJournal& journal, SteadyTime now) {
    const std::optional<quint64> latest = journal.LatestNumber(now);
    return latest ? journal.Take(*latest, now) : std::nullopt;
}

// The order numbers TakeLatest hands out at `now` until it has none.
std::vector<qint32> TakeAll(RecallJournal& journal, SteadyTime now) {
    std::vector<qint32> out;
    while (auto c = TakeLatest(journal, now))
        out.push_back(c->OrderNumber);
    return out;
}

TEST(RecallJournalTest, KeepsTheLastTenAndGivesTheNewestFirst) {
    RecallJournal journal;
    for (qint32 order = 1; order <= 12; ++order)
        journal.Record(Change(order), At(0, order));
    const auto taken = TakeLatest(journal, At(1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->OrderNumber, 12);
    EXPECT_EQ(taken->when, At(0, 12)); // the time it was recorded, not the time it was taken
    ASSERT_EQ(taken->lines.size(), 1u);
    EXPECT_EQ(taken->lines[0].LineId, 112);
    EXPECT_EQ(taken->lines[0].Before, 10);
    EXPECT_EQ(TakeAll(journal, At(1)), (std::vector<qint32>{11, 10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_FALSE(journal.CanRecall(At(1)));
}

TEST(RecallJournalTest, AChangeWithNoLinesIsNotRecorded) {
    RecallJournal journal;
    StatusChange nothing = Change(1);
    nothing.lines.clear();
    journal.Record(nothing, t0);
    EXPECT_FALSE(journal.CanRecall(t0));
    EXPECT_EQ(journal.NextExpiry(t0), std::nullopt);
    EXPECT_EQ(TakeLatest(journal, t0), std::nullopt);
}

// A change can be taken back for fifteen minutes after it was recorded, up to the last moment before.
TEST(RecallJournalTest, ExpiresFifteenMinutesAfterRecording) {
    const struct {
        SteadyTime now;
        bool inTime;
    } cases[] = {{At(0), true}, {At(14, 59), true}, {At(15) - 1ms, true}, {At(15), false}, {At(60), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.now - t0).count());
        RecallJournal journal;
        journal.Record(Change(1), t0);
        EXPECT_EQ(journal.CanRecall(c.now), c.inTime);
        EXPECT_EQ(journal.NextExpiry(c.now), c.inTime ? std::optional(At(15)) : std::nullopt);
        EXPECT_EQ(TakeAll(journal, c.now), c.inTime ? std::vector<qint32>{1} : std::vector<qint32>{});
    }
}

// Taking drops what has expired: a newer change still in time is given, the older ones are gone for good.
TEST(RecallJournalTest, TakingDropsExpiredChanges) {
    RecallJournal journal;
    journal.Record(Change(1), At(0));
    journal.Record(Change(2), At(1));
    journal.Record(Change(3), At(10));
    EXPECT_EQ(journal.NextExpiry(At(12)), At(25));
    EXPECT_EQ(TakeLatest(journal, At(16)).value().OrderNumber, 3);
    EXPECT_FALSE(journal.CanRecall(At(12))); // 1 and 2 were dropped, not merely skipped
    EXPECT_EQ(TakeAll(journal, At(12)), std::vector<qint32>{});
}

// A recall that failed goes back in its place with its own time, also after a newer action was recorded; the
// control stays while any change is in time.
TEST(RecallJournalTest, AFailedRecallGoesBackInItsPlaceWithItsTime) {
    RecallJournal journal;
    journal.Record(Change(1), At(0));
    std::optional<StatusChange> failed = TakeLatest(journal, At(1));
    ASSERT_TRUE(failed);
    journal.Record(Change(2), At(5)); // recorded while the recall was on the database thread
    journal.PutBack(*failed);
    EXPECT_EQ(journal.NextExpiry(At(6)), At(20));
    std::optional<StatusChange> again = TakeLatest(journal, At(6));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->OrderNumber, 2);
    journal.PutBack(*again);
    // At 16 minutes the first change has expired, the second has not.
    EXPECT_EQ(journal.NextExpiry(At(16)), At(20));
    EXPECT_EQ(TakeAll(journal, At(16)), std::vector<qint32>{2});
}

TEST(RecallJournalTest, PuttingBackKeepsAtMostTen) {
    RecallJournal journal;
    for (qint32 order = 1; order <= 10; ++order)
        journal.Record(Change(order), At(0, order));
    std::optional<StatusChange> failed = TakeLatest(journal, At(1));
    ASSERT_TRUE(failed);
    journal.Record(Change(11), At(2));
    journal.PutBack(*failed);
    EXPECT_EQ(TakeAll(journal, At(3)), (std::vector<qint32>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

// The journal orders by the number each action got when the cook started it, not by when it ended: a slow
// ticket started first and recorded last is not the latest. Take gives exactly the action asked for, in time.
TEST(RecallJournalTest, OrdersByTheNumberTheCookStartedActionsIn) {
    RecallJournal journal;
    journal.Record(Change(2, 2), At(0, 1)); // a quick elimination, started second
    journal.Record(Change(1, 1), At(0, 9)); // a slow ticket, started first
    journal.Record(Change(3, 3), At(1));
    EXPECT_EQ(journal.Take(4, At(2)), std::nullopt);
    EXPECT_EQ(journal.Take(2, At(2)).value().OrderNumber, 2);
    EXPECT_EQ(journal.Take(2, At(2)), std::nullopt);
    EXPECT_EQ(TakeAll(journal, At(2)), (std::vector<qint32>{3, 1}));
    // Past ten, the action started first goes, whenever it ended.
    for (quint64 n = 20; n > 10; --n)
        journal.Record(Change(static_cast<qint32>(n)), At(3));
    journal.Record(Change(5), At(3));
    EXPECT_EQ(TakeAll(journal, At(4)), (std::vector<qint32>{20, 19, 18, 17, 16, 15, 14, 13, 12, 11}));
    // An action past its fifteen minutes is not given, even when asked for by number.
    journal.Record(Change(30), At(5));
    EXPECT_EQ(journal.Take(30, At(20)), std::nullopt);
}

} // namespace

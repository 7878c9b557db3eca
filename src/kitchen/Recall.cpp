#include "kitchen/Recall.h"

#include "db/_dm.h"

#include <algorithm>
#include <utility>

bool RecallJournal::InTime(const StatusChange& change, const QDateTime& now) {
    return now < change.when.addSecs(kKeepForSecs);
}

void RecallJournal::DropExpired(const QDateTime& now) {
    std::erase_if(changes_, [&now](const StatusChange& c) { return !InTime(c, now); });
}

void RecallJournal::KeepAtMost() {
    while (changes_.size() > static_cast<std::size_t>(kMaxActions))
        changes_.pop_front();
}

void RecallJournal::Record(StatusChange change, const QDateTime& now) {
    if (change.lines.empty()) return; // nothing changed: nothing to take back
    DropExpired(now);
    change.when = now;
    changes_.push_back(std::move(change));
    KeepAtMost();
}

bool RecallJournal::CanRecall(const QDateTime& now) const {
    return std::any_of(changes_.begin(), changes_.end(), [&now](const StatusChange& c) { return InTime(c, now); });
}

std::optional<StatusChange> RecallJournal::TakeLatest(const QDateTime& now) {
    DropExpired(now);
    if (changes_.empty()) return std::nullopt;
    StatusChange latest = std::move(changes_.back());
    changes_.pop_back();
    return latest;
}

void RecallJournal::PutBack(StatusChange change) {
    if (change.lines.empty()) return;
    changes_.push_back(std::move(change));
    KeepAtMost();
}

std::optional<QDateTime> RecallJournal::NextExpiry(const QDateTime& now) const {
    // A change put back after a newer one was recorded is last but not the latest in time: the control stays
    // while any is in time, so this is the latest expiry.
    std::optional<QDateTime> last;
    for (const StatusChange& c : changes_) {
        if (!InTime(c, now)) continue;
        const QDateTime expiry = c.when.addSecs(kKeepForSecs);
        if (!last || expiry > *last) last = expiry;
    }
    return last;
}

RecallOutcome RecallStatusChange(Tdm& dm, const StatusChange& change) {
    // The same conditional write as the refresh cycle's acknowledgement: a line goes back only while it still has
    // the status this monitor wrote, so a change the point of sale or another monitor made since is kept.
    RecallOutcome outcome;
    outcome.total = static_cast<int>(change.lines.size());
    TTransaction whole(dm.cn);
    TDataSet& q = dm.q_ackstatus;
    for (const LineChange& line : change.lines) {
        q.Bind(u"id"_qs, line.LineId);
        q.Bind(u"status"_qs, line.Before);
        q.Bind(u"lido"_qs, line.Written);
        q.Open();
        if (!q.IsEmpty() && q.AsInteger(u"alterado"_qs) > 0) ++outcome.recalled;
        q.Close();
    }
    whole.Commit();
    return outcome;
}

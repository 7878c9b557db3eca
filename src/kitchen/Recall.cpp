#include "kitchen/Recall.h"

#include "db/_dm.h"

#include <algorithm>
#include <utility>

bool RecallJournal::InTime(const StatusChange& change, SteadyTime now) {
    return now < change.when + kKeepFor;
}

void RecallJournal::DropExpired(SteadyTime now) {
    std::erase_if(changes_, [now](const StatusChange& c) { return !InTime(c, now); });
}

void RecallJournal::Insert(StatusChange change) {
    const auto place = std::upper_bound(changes_.begin(), changes_.end(), change.number,
                                        [](quint64 number, const StatusChange& c) { return number < c.number; });
    changes_.insert(place, std::move(change));
    while (changes_.size() > static_cast<std::size_t>(kMaxActions))
        changes_.pop_front();
}

void RecallJournal::Record(StatusChange change, SteadyTime now) {
    if (change.lines.empty()) return; // nothing changed: nothing to take back
    DropExpired(now);
    change.when = now;
    Insert(std::move(change));
}

bool RecallJournal::CanRecall(SteadyTime now) const {
    return std::any_of(changes_.begin(), changes_.end(), [now](const StatusChange& c) { return InTime(c, now); });
}

std::optional<quint64> RecallJournal::LatestNumber(SteadyTime now) const {
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
        if (InTime(*it, now)) return it->number;
    return std::nullopt;
}

std::optional<StatusChange> RecallJournal::Take(quint64 number, SteadyTime now) {
    DropExpired(now);
    const auto it =
        std::find_if(changes_.begin(), changes_.end(), [number](const StatusChange& c) { return c.number == number; });
    if (it == changes_.end()) return std::nullopt;
    StatusChange taken = std::move(*it);
    changes_.erase(it);
    return taken;
}

void RecallJournal::PutBack(StatusChange change) {
    if (change.lines.empty()) return;
    Insert(std::move(change));
}

std::optional<SteadyTime> RecallJournal::NextExpiry(SteadyTime now) const {
    // The changes are ordered by number, not by time: an action that ended late may expire first.
    std::optional<SteadyTime> last;
    for (const StatusChange& c : changes_) {
        if (!InTime(c, now)) continue;
        const SteadyTime expiry = c.when + kKeepFor;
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
        if (!q.IsEmpty() && q.AsInteger(u"alterado"_qs) > 0) {
            ++outcome.recalled;
            outcome.taken.push_back(line.LineId);
        }
        q.Close();
    }
    whole.Commit();
    return outcome;
}

#include "kitchen/CookActions.h"

#include "kitchen/TicketPrinter.h"
#include "kitchen/TicketSpooler.h"
#include "platform/DataLinkReport.h"
#include "platform/Log.h"
#include "platform/TonePlayer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {
// An action as the log names it.
QString ActionName(ChosenActionCode action) {
    switch (action) {
    case LineReady:
        return u"line ready"_qs;
    case OrderComplete:
        return u"order complete"_qs;
    case DeleteLine:
        return u"line eliminated"_qs;
    case DeleteOrder:
        return u"order eliminated"_qs;
    case ProductSoldOut:
        return u"product sold out"_qs;
    case NoAction:
        break;
    }
    return u"no action"_qs;
}

void OpenConnection(DatabaseSession& s, const QString& link) {
    // The data link is looked at here, on the database thread, as it is read to connect.
    if (const std::optional<ExposedPassword> exposed = FindExposedPassword(link))
        LogWarning(ExposedPasswordWarning(*exposed));
    s.dm.cn.Open(link);
    LogInfo(u"connection made: "_qs + DescribeDataLink(link));
}

CookActions::CentreList UpgradeAndReadCentres(DatabaseSession& s) {
    // The schema upgrade never reports.
    s.dm.UpgradeSchema();
    CookActions::CentreList centres;
    TDataSet& q = s.dm.q_centros;
    q.Open();
    for (; !q.Eof(); q.Next())
        centres.emplace_back(q.AsString(u"descricao"_qs), q.AsInteger(u"codigo"_qs));
    q.Close();
    return centres;
}

std::optional<LineComment> ReadLineComment(DatabaseSession& s, qint32 lineId) {
    TDataSet& q = s.dm.q_obs;
    q.Bind(u"id"_qs, lineId);
    q.Open();
    std::optional<LineComment> comment;
    if (!q.IsEmpty())
        comment = LineComment{
            {}, QuantityText(q.AsDecimal(u"qtd"_qs)) + u' ' + q.AsString(u"descricao"_qs), q.AsMemo(u"comentario"_qs)};
    q.Close();
    return comment;
}

CookActions::SoldOutList ReadSoldOutList(DatabaseSession& s, std::optional<qint32> lift) {
    if (lift) {
        s.dm.q_delesgot.Bind(u"codigo"_qs, *lift);
        s.dm.q_delesgot.ExecSQL();
    }
    TDataSet& q = s.q_esgotlist;
    q.Close();
    q.Open();
    CookActions::SoldOutList products;
    for (; !q.Eof(); q.Next())
        products.push_back({q.AsString(u"descricao"_qs), q.AsInteger(u"codigo"_qs)});
    q.Close();
    return products;
}

// What a failed job said, never empty (an empty text means success to the window); empty for a success.
template <class T> QString FailureText(const Outcome<T>& outcome) {
    if (outcome.Ok()) return {};
    return outcome.error.isEmpty() ? u"Unknown error"_qs : outcome.error;
}

bool AnySoldOut(DatabaseSession& s) {
    s.q_esgot.Close();
    s.q_esgot.Open();
    const bool any = !s.q_esgot.IsEmpty();
    s.q_esgot.Close();
    return any;
}
} // namespace

CookActions::CookActions(QObject* parent) : QObject(parent) {
    steady_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    recallExpiry_ = new QTimer(this);
    recallExpiry_->setSingleShot(true);
    connect(recallExpiry_, &QTimer::timeout, this, &CookActions::RecallStateChanged);
    stopDeadline_ = new QTimer(this);
    stopDeadline_->setSingleShot(true);
    connect(stopDeadline_, &QTimer::timeout, this, [this] { CheckStop(true); });
}

CookActions::~CookActions() {
    // The printer's worker goes first (its ticket under way is cancelled), then the database thread runs the
    // writes already posted and drops every answer.
    spooler_.reset();
    if (stopping_ && db_) {
        // After a stop, the writes still queued get a statement's query timeout; what the log then says was not
        // made was not made.
        QDeadlineTimer limit(DatabaseThread::kStopWaitMs);
        while (db_->WritesWaiting() > 0 && !limit.hasExpired())
            QThread::msleep(10);
        const bool writesLeft = db_->WritesWaiting() > 0;
        LogWhatWasNotMade(writesLeft);
        if (writesLeft) db_->SetStopWaitMs(DatabaseThread::kStopWaitIdleMs);
    }
    db_.reset();
}

void CookActions::Start() {
    if (!spooler_) spooler_ = std::make_unique<TicketSpooler>();
    if (!db_) db_ = std::make_unique<DatabaseThread>();
}

void CookActions::SetTicketSpooler(std::unique_ptr<TicketSpooler> spooler) {
    spooler_ = std::move(spooler);
}

void CookActions::SetTonePlayer(std::unique_ptr<TonePlayer> tones) {
    tones_ = std::move(tones);
}

SteadyTime CookActions::SteadyNow() const {
    return SteadyTime(std::chrono::milliseconds(steady_()));
}

// ---- start-up and the refresh cycle ------------------------------------------------------------

void CookActions::Connect(const QString& dataLink) {
    if (stopping_) return;
    db_->Post([dataLink](DatabaseSession& s) { OpenConnection(s, dataLink); },
              [this](const Outcome<bool>& connected) {
                  if (stopping_) return;
                  emit connectionAnswered(FailureText(connected));
                  if (!connected.Ok()) return;
                  db_->Post(UpgradeAndReadCentres, [this](const Outcome<CentreList>& centres) {
                      if (stopping_) return;
                      emit centresRead(centres.Ok() ? *centres.value : CentreList{}, FailureText(centres));
                  });
              });
}

void CookActions::BindRange(const MonitorSettings& settings) {
    settings_ = settings;
    db_->Post([s = settings](DatabaseSession& d) mutable { BindCentreRange(s, d.dm, d.q_totpedidos); },
              [](const Outcome<bool>&) {});
}

void CookActions::RunCycle(const MonitorSettings& settings, const OrderBoard& board) {
    // A refresh is not started while stopping, and one under way is not shown: nobody would see its viewers.
    if (stopping_) return;
    if (!tones_) tones_ = MakeAlsaTonePlayer();
    db_->Post(
        [settings, board, now = clock_(), tones = tones_](DatabaseSession& s) {
            return std::make_shared<const BoardSnapshot>(
                RunSnapshotCycle(s.dm, s.q_totpedidos, s.q_esgot, settings, board, now, tones.get()));
        },
        [this](const Outcome<std::shared_ptr<const BoardSnapshot>>& answer) {
            if (stopping_) return;
            emit cycleAnswered(answer.Ok() ? *answer.value : nullptr, FailureText(answer));
        });
}

// The questions are asked without waiting; their replies carry on.
void CookActions::StartSoldOutReset() {
    if (stopping_) return;
    ++readsWaiting_;
    db_->Post(AnySoldOut, [this](const Outcome<bool>& listed) {
        if (!listed.Ok()) Report(listed.error);
        if (!listed.Ok() || !*listed.value || stopping_) {
            --readsWaiting_;
            return;
        }
        // A question still open when the actions go has nobody left to answer for.
        emit soldOutResetAsked([self = QPointer<CookActions>(this)](bool yes) {
            if (self) self->AnswerSoldOutReset(yes);
        });
    });
}

void CookActions::AnswerSoldOutReset(bool yes) {
    if (!yes || stopping_) {
        --readsWaiting_;
        return;
    }
    const quint64 id = WriteQueued(u"sold-out list emptied"_qs);
    db_->Post(
        [](DatabaseSession& s) {
            s.dm.q_init.ExecSQL();
            s.q_esgot.Close();
            s.q_esgot.Open();
        },
        [this, id](const Outcome<bool>& done) {
            if (!done.Ok()) Report(done.error);
            --readsWaiting_;
            WriteDone(id);
        },
        DatabaseThread::AtClose::Run);
}

bool CookActions::StartDatabaseReset(const QObject* source) {
    if (stopping_) return false;
    const ActionClaim claim{source};
    if (!BeginClaim(claim, true)) return false;
    ++readsWaiting_;
    emit databaseResetAsked([self = QPointer<CookActions>(this), claim](bool ok) {
        if (self) self->AnswerDatabaseReset(claim, ok);
    });
    return true;
}

void CookActions::AnswerDatabaseReset(const ActionClaim& claim, bool ok) {
    const auto finish = [this, claim] {
        --readsWaiting_;
        EndClaim(claim);
        emit actionFinished();
    };
    if (!ok || stopping_) {
        finish();
        return;
    }
    const quint64 id = WriteQueued(u"database emptied"_qs);
    db_->Post(
        [](DatabaseSession& s) {
            TTransaction whole(s.dm.cn);
            s.dm.q_restart.ExecSQL();
            s.dm.q_restartmon.ExecSQL();
            whole.Commit();
        },
        [this, finish, id](const Outcome<bool>& done) {
            if (!done.Ok()) Report(done.error);
            finish();
            WriteDone(id);
        },
        DatabaseThread::AtClose::Run);
}

void CookActions::ReadSoldOut(std::optional<qint32> lift, QObject* context,
                              std::function<void(const Outcome<SoldOutList>&)> done) {
    if (stopping_) return;
    QPointer<QObject> owner(context);
    const quint64 id = lift ? WriteQueued(QStringLiteral("sold-out product %1 lifted").arg(*lift)) : 0;
    db_->Post([lift](DatabaseSession& s) { return ReadSoldOutList(s, lift); },
              [this, id, owner, done = std::move(done)](const Outcome<SoldOutList>& read) {
                  if (id) WriteDone(id);
                  if (owner && !stopping_) done(read);
              },
              lift ? DatabaseThread::AtClose::Run : DatabaseThread::AtClose::Skip);
}

// ---- claims ------------------------------------------------------------------------------------

bool CookActions::BeginClaim(const ActionClaim& claim, bool exclusive) {
    if (!db_ || (exclusive && busy_.value(claim.source) > 0)) return false;
    if ((claim.line && busyLines_.contains(claim.line)) || (claim.order && busyOrders_.value(claim.order) > 0))
        return false;
    busy_[claim.source] += 1;
    if (claim.line) busyLines_.insert(claim.line);
    if (claim.order) busyOrders_[claim.order] += 1;
    return true;
}

void CookActions::EndClaim(const ActionClaim& claim) {
    if (--busy_[claim.source] <= 0) busy_.remove(claim.source);
    if (claim.line) busyLines_.remove(claim.line);
    if (claim.order && --busyOrders_[claim.order] <= 0) busyOrders_.remove(claim.order);
}

// ---- comments and line actions -----------------------------------------------------------------

void CookActions::ReadComment(const QObject* source, qint32 lineId, const QString& place) {
    if (stopping_) return;
    const ActionClaim claim{source};
    if (!BeginClaim(claim, true)) return;
    ++readsWaiting_;
    db_->Post([lineId](DatabaseSession& s) { return ReadLineComment(s, lineId); },
              [this, claim, place](const Outcome<std::optional<LineComment>>& read) {
                  --readsWaiting_;
                  if (!read.Ok()) {
                      Report(read.error);
                  } else if (*read.value && !stopping_) {
                      LineComment comment = **read.value;
                      comment.place = place;
                      emit commentRead(comment);
                  }
                  EndClaim(claim);
                  emit actionFinished();
              });
}

void CookActions::StartLineAction(const ActionClaim& claim, ChosenActionCode action) {
    // Everything the action needs is read before the chooser opens: refresh cycles run while it is open.
    if (stopping_ || !BeginClaim(claim, false)) return;
    ++readsWaiting_;
    Running begun{claim, action, {}};
    if (action != NoAction) begun.how = JournalSource::Key;
    const Running run = Begun(Numbered(begun));
    // A key's named action is the cook's: it is carried out also when the monitor begins to stop meanwhile.
    db_->Post([lineId = claim.line](DatabaseSession& s) { return ReadActionSubject(s.dm, lineId); },
              [this, run](const Outcome<std::optional<ActionSubject>>& read) { SubjectRead(run, read); },
              action != NoAction ? DatabaseThread::AtClose::Run : DatabaseThread::AtClose::Skip);
}

CookActions::Running CookActions::Begun(Running run) {
    run.id = ++lastId_;
    live_[run.id] = {run, Stage::Reading};
    return run;
}

void CookActions::SetStage(const Running& run, Stage stage) {
    const auto it = live_.find(run.id);
    if (it != live_.end()) it->second = {run, stage};
}

quint64 CookActions::WriteQueued(const QString& what) {
    const quint64 id = ++lastId_;
    writes_[id] = what;
    return id;
}

void CookActions::WriteDone(quint64 id) {
    writes_.erase(id);
    CheckStop();
}

CookActions::Running CookActions::Numbered(Running run) {
    // A status action takes its place in the order the cook started actions in now, whenever it ends.
    if (ActionChangesStatus(run.action)) {
        run.number = ++lastNumber_;
        underWay_.insert(run.number);
    }
    return run;
}

void CookActions::SubjectRead(Running run, const Outcome<std::optional<ActionSubject>>& read) {
    --readsWaiting_;
    if (!read.Ok() || !*read.value) {
        // An error is reported; a line that is gone opens no chooser.
        if (!read.Ok()) Report(read.error);
        EndAction(run);
        return;
    }
    run.subject = **read.value;
    if (stopping_ && run.action == NoAction) {
        // A touch that would open the chooser had asked for nothing yet.
        EndAction(run);
        return;
    }
    // A key that names its action runs it as the chooser's button would.
    if (run.action == NoAction) {
        SetStage(run, Stage::Choosing);
        emit chooserWanted({run.claim, run.subject, run.id});
    } else {
        CarryOut(std::move(run));
    }
}

void CookActions::Choose(const PendingChoice& pending, ChosenActionCode action) {
    Running run = Numbered({pending.claim, action, pending.subject, 0, pending.action});
    if (!live_.contains(run.id)) run = Begun(run);
    if (stopping_ && action != NoAction) {
        NotMade(run, u"chosen as the monitor was stopping"_qs);
        return;
    }
    CarryOut(std::move(run));
}

void CookActions::CarryOut(Running run) {
    if (run.action == NoAction) {
        EndAction(run);
        return;
    }
    if (!ActionPrintsTicket(run.action)) {
        WriteAndEnd(run, [action = run.action, subject = run.subject](Tdm& dm) {
            return WriteActionStatus(action, subject, dm);
        });
        return;
    }
    SetStage(run, Stage::Reading);
    db_->Post([action = run.action,
               subject = run.subject](DatabaseSession& s) { return ReadActionTicketRows(action, subject, s.dm); },
              [this, run](Outcome<TicketRows> read) { PrintTicket(run, std::move(read)); },
              DatabaseThread::AtClose::Run);
}

void CookActions::PrintTicket(const Running& run, Outcome<TicketRows> read) {
    if (!read.Ok()) {
        Report(read.error);
        EndAction(run);
        return;
    }
    // Once the stop's wait is over no ticket starts: it could not finish, and its lines would print again.
    if (stopFinished_) {
        NotMade(run, u"its ticket was not begun before the stop's wait ended"_qs);
        return;
    }
    // The ticket's bytes are made here, where the language pack is read, with the time of printing read once;
    // the printer's own worker writes them (and gives up after its deadline, so a stalled printer holds up
    // nothing else).
    TicketRows rows = std::move(*read.value);
    const QByteArray bytes = TicketFromRows(rows, clock_(), settings_.FeedLines, settings_.CutPaper);
    SetStage(run, Stage::Printing);
    spooler_->Submit(settings_.PrinterPath, bytes,
                     [this, run, rows](const TicketOutcome& printed) { TicketPrinted(run, rows, printed); });
}

void CookActions::TicketPrinted(const Running& run, const TicketRows& rows, const TicketOutcome& printed) {
    // The lines are made ready only once the printer has taken every byte, and only the lines the ticket was
    // read from.
    const auto markReady = [rows](Tdm& dm) { return MarkTicketLinesReady(rows, dm); };
    switch (printed.result) {
    case TicketResult::Printed:
        WriteAndEnd(run, markReady);
        return;
    case TicketResult::CloseFailed:
        // Everything was handed over but the end: the status is written all the same.
        ReportPrintError();
        WriteAndEnd(run, markReady);
        return;
    case TicketResult::WriteFailed:
        Report(printed.error);
        break;
    default: // not opened, or not taken in time
        ReportPrintError();
        break;
    }
    if (stopping_) {
        NotMade(run, u"the printer did not take its ticket"_qs);
        return;
    }
    EndAction(run);
}

void CookActions::WriteAndEnd(const Running& run, ActionWrite write) {
    SetStage(run, Stage::Writing);
    db_->Post([write = std::move(write)](DatabaseSession& s) { return write(s.dm); },
              [this, run](const Outcome<std::vector<LineChange>>& done) { WriteAnswered(run, done); },
              DatabaseThread::AtClose::Run);
}

void CookActions::WriteAnswered(const Running& run, const Outcome<std::vector<LineChange>>& done) {
    if (!done.Ok()) {
        Report(done.error);
        if (stopping_)
            NotMade(run, u"its write failed"_qs);
        else
            EndAction(run);
        return;
    }
    if (run.closesOrder && service_) service_->RecordOrderClosed(run.claim.order, run.how);
    EndAction(run, *done.value);
}

void CookActions::CloseOrder(const QObject* source, qint32 orderNumber) {
    if (stopping_) return;
    Running run{{source, 0, orderNumber}, NoAction, {}};
    run.closesOrder = true;
    if (!BeginClaim(run.claim, true)) return;
    run = Begun(run);
    // A closed order's rows are deleted: nothing of it can be recalled.
    WriteAndEnd(run, [orderNumber](Tdm& dm) {
        ::CloseOrder(dm, orderNumber);
        return std::vector<LineChange>{};
    });
}

void CookActions::EndAction(const Running& run, std::vector<LineChange> changed) {
    live_.erase(run.id);
    EndClaim(run.claim);
    if (run.number != 0) {
        underWay_.erase(run.number);
        if (!changed.empty()) {
            RecordInJournal(run, changed);
            StatusChange change{run.action, run.subject.OrderNumber, run.subject.LineId,
                                {},         std::move(changed),      run.number};
            journal_.Record(std::move(change), SteadyNow());
            RecallStateChanged();
        } else if (run.number > lastEmpty_) {
            // Nothing to take back; a recall that reaches for it says so rather than take an older action.
            lastEmpty_ = run.number;
            lastEmptyAt_ = SteadyNow();
        }
    }
    // A recall that waited for this action, or for its line or order, may go now.
    TryRecall();
    emit actionFinished();
    CheckStop();
}

// ---- recall ------------------------------------------------------------------------------------

bool CookActions::CanRecall() const {
    return journal_.CanRecall(SteadyNow());
}

void CookActions::RecordInJournal(const Running& run, const std::vector<LineChange>& changed) {
    if (!service_) return;
    const JournalScope scope =
        run.action == OrderComplete || run.action == DeleteOrder ? JournalScope::Order : JournalScope::Line;
    std::vector<JournalLineEvent> events;
    for (const LineChange& c : changed) {
        // Made ready (1) by a ticket action, eliminated (5) by a delete.
        if (c.Written == 1) events.push_back({c.LineId, JournalKind::Ready, run.how, scope});
        else if (c.Written == 5) events.push_back({c.LineId, JournalKind::Eliminated, run.how, scope});
    }
    service_->RecordLineEvents(std::move(events));
}

void CookActions::Recall(const QObject* source, bool touchesFree, JournalSource how) {
    // One recall waits at a time; while none is under way, nothing starts when a chooser or a box is open.
    if (!db_ || stopping_ || recallFor_ || (!touchesFree && underWay_.empty())) return;
    // The newest status action the cook started and that is not taken back yet: still under way, or in the
    // journal.
    const SteadyTime now = SteadyNow();
    const quint64 underWay = underWay_.empty() ? 0 : *underWay_.rbegin();
    const quint64 empty = now < lastEmptyAt_ + RecallJournal::kKeepFor ? lastEmpty_ : 0;
    const quint64 target = std::max({underWay, journal_.LatestNumber(now).value_or(0), empty});
    if (target == 0) {
        RecallStateChanged();
        return;
    }
    recallFor_ = target;
    recallSource_ = source;
    recallHow_ = how;
    TryRecall();
}

void CookActions::TryRecall() {
    // The action a recall waits for is taken back once it has ended and its line and order are free; none is
    // begun while stopping.
    if (!recallFor_ || underWay_.contains(*recallFor_) || stopping_) return;
    std::optional<StatusChange> change = journal_.Take(*recallFor_, SteadyNow());
    if (!change) {
        // It ended having changed nothing (its ticket failed, its line was ready already), or it is no longer in
        // time: nothing is taken back, and nothing older is reached for instead.
        const bool changedNothing = *recallFor_ == lastEmpty_;
        if (changedNothing) lastEmpty_ = 0;
        recallFor_.reset();
        if (changedNothing) {
            LogInfo(u"recall: the action it was asked for changed nothing, nothing taken back"_qs);
            if (!stopping_) emit recallNothing();
        } else {
            LogInfo(u"recall: the action it was asked for is no longer in time, nothing taken back"_qs);
        }
        RecallStateChanged();
        return;
    }
    // Its lines and order are held like an action's while the writes run.
    const ActionClaim claim{recallSource_, change->lines.size() == 1 ? change->lines.front().LineId : 0,
                            change->OrderNumber};
    if (!BeginClaim(claim, true)) {
        journal_.PutBack(std::move(*change));
        return;
    }
    recallFor_.reset();
    RecallStateChanged();
    const quint64 id = WriteQueued(
        QStringLiteral("recall of %1 on order %2").arg(ActionName(change->action)).arg(change->OrderNumber));
    db_->Post([c = *change](DatabaseSession& s) { return RecallStatusChange(s.dm, c); },
              [this, claim, c = *change, id, how = recallHow_](const Outcome<RecallOutcome>& done) {
                  RecallAnswered(claim, c, how, done);
                  WriteDone(id);
              },
              DatabaseThread::AtClose::Run);
}

void CookActions::RecallAnswered(const ActionClaim& claim, const StatusChange& change, JournalSource how,
                                 const Outcome<RecallOutcome>& done) {
    if (done.Ok() && service_ && !done.value->taken.empty()) service_->RecordRecall(done.value->taken, how);
    const QString what = QStringLiteral("recall: %1, order %2, %3 %4")
                             .arg(ActionName(change.action))
                             .arg(change.OrderNumber)
                             .arg(change.lines.size())
                             .arg(change.lines.size() == 1 ? u"line"_qs : u"lines"_qs);
    if (done.Ok())
        LogInfo(what + QStringLiteral(", %1 not taken back").arg(done.value->total - done.value->recalled));
    else
        LogWarning(what + u": failed, kept to try again"_qs);
    if (!done.Ok()) {
        journal_.PutBack(change);
        // A recall asked for meanwhile aimed past this one: it takes this one, still the newest, instead.
        if (recallFor_ && *recallFor_ < change.number) recallFor_ = change.number;
        Report(done.error);
    } else if (done.value->recalled < done.value->total && !stopping_) {
        emit recallNote(done.value->total - done.value->recalled, done.value->total);
    }
    RecallStateChanged();
    EndClaim(claim);
    TryRecall();
    emit actionFinished();
}

void CookActions::RecallStateChanged() {
    // The control stays until the newest entry expires.
    const SteadyTime now = SteadyNow();
    recallExpiry_->stop();
    if (const std::optional<SteadyTime> expiry = journal_.NextExpiry(now))
        recallExpiry_->start(static_cast<int>(std::clamp<qint64>((*expiry - now).count() + 1, 0, 24 * 3600 * 1000)));
    emit recallChanged(journal_.CanRecall(now));
}

// ---- stopping ----------------------------------------------------------------------------------

void CookActions::Report(const QString& error) {
    if (!stopping_) {
        emit errorReport(error);
        return;
    }
    LogWarning(u"while stopping: "_qs + ScrubQuotedValues(error));
}

void CookActions::ReportPrintError() {
    if (!stopping_) {
        emit printError();
        return;
    }
    LogWarning(u"while stopping: the printer did not take a ticket"_qs);
}

QString CookActions::Describe(const Running& run) const {
    const qint32 order = run.subject.OrderNumber ? run.subject.OrderNumber : run.claim.order;
    const QString what = run.action != NoAction ? ActionName(run.action)
                         : run.claim.line       ? u"line touched"_qs
                                                : u"order closed"_qs;
    return what + u" on order "_qs + QString::number(order);
}

void CookActions::NotMade(const Running& run, const QString& why) {
    notMade_ << Describe(run) + u" ("_qs + why + u')';
    EndAction(run);
}

void CookActions::Stop(std::chrono::milliseconds wait) {
    if (stopping_) return;
    stopping_ = true;
    if (db_) db_->BeginClose();
    recallExpiry_->stop();
    int printing = 0, writing = 0;
    for (const auto& [id, live] : live_) {
        printing += live.stage == Stage::Printing;
        writing += live.stage == Stage::Writing;
    }
    LogInfo(QStringLiteral("stopping: %1 tickets printing, %2 writes queued; waiting at most %3 s for them")
                .arg(printing)
                .arg(writing + int(writes_.size()))
                .arg(wait.count() / 1000.0));
    stopDeadline_->start(wait);
    CheckStop();
}

void CookActions::CheckStop(bool deadline) {
    if (!stopping_ || stopFinished_) return;
    // A read of an action a key or the chooser named is waited for as well: the action goes on from it.
    const bool waiting = !writes_.empty() || std::any_of(live_.begin(), live_.end(), [](const auto& entry) {
        const Live& live = entry.second;
        return live.stage == Stage::Printing || live.stage == Stage::Writing ||
               (live.stage == Stage::Reading && live.run.action != NoAction);
    });
    if (waiting && !deadline) return;
    if (waiting)
        LogWarning(u"stopping: the wait is over with actions still under way; the database thread's writes get "
                   "their query timeout"_qs);
    stopFinished_ = true;
    stopDeadline_->stop();
    // Announced from the event loop: the action that ended the wait is still unwinding.
    QMetaObject::invokeMethod(this, &CookActions::stopFinished, Qt::QueuedConnection);
}

void CookActions::LogWhatWasNotMade(bool writesLeft) {
    // What is still under way now is given up: a ticket on the printer is cancelled, a read named by a key or the
    // chooser was not carried out, and writes the database thread did not run in time are dropped. A read for the
    // chooser, or the chooser open, had not become a cook's action yet.
    QStringList notMade = notMade_;
    for (const auto& [id, live] : live_) {
        switch (live.stage) {
        case Stage::Printing:
            notMade << Describe(live.run) + u" (the printer had not taken its ticket)"_qs;
            break;
        case Stage::Writing:
            if (writesLeft) notMade << Describe(live.run) + u" (the database did not answer in time)"_qs;
            break;
        case Stage::Reading:
            if (live.run.action != NoAction) notMade << Describe(live.run) + u" (not begun)"_qs;
            break;
        case Stage::Choosing:
            break;
        }
    }
    if (writesLeft)
        for (const auto& [id, what] : writes_)
            notMade << what + u" (the database did not answer in time)"_qs;
    if (recallFor_) notMade << u"recall (not begun)"_qs;
    if (notMade.isEmpty()) {
        LogInfo(u"stopping: every action under way was finished"_qs);
        return;
    }
    LogWarning(QStringLiteral("%1 %2 not made: %3")
                   .arg(notMade.size())
                   .arg(notMade.size() == 1 ? u"write"_qs : u"writes"_qs)
                   .arg(notMade.join(u"; "_qs)));
}

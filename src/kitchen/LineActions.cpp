#include "kitchen/LineActions.h"

#include "db/_dm.h"
#include "kitchen/BoardModel.h"
#include "kitchen/RefreshCycle.h"
#include "kitchen/TicketPrinter.h"

namespace {
const QString kStatus = QStringLiteral("status");
const QString kNumero = QStringLiteral("numero");

void SetLineStatus(Tdm& dm, qint32 lineId, qint32 status) {
    dm.q_updstatus.Bind(u"id"_qs, lineId);
    dm.q_updstatus.Bind(kStatus, status);
    dm.q_updstatus.ExecSQL();
}

// Every line of the order in this monitor's centre range (cinicial and cfinal stay as bound).
void SetOrderStatus(Tdm& dm, qint32 orderNumber, qint32 status) {
    dm.q_updstatus_all.Bind(kNumero, orderNumber);
    dm.q_updstatus_all.Bind(kStatus, status);
    dm.q_updstatus_all.ExecSQL();
}
} // namespace

std::optional<ActionSubject> ReadActionSubject(Tdm& dm, qint32 lineId) {
    TDataSet& q = dm.q_obs;
    q.Bind(u"id"_qs, lineId);
    q.Open();
    std::optional<ActionSubject> subject;
    if (!q.IsEmpty()) {
        subject = ActionSubject{lineId, q.AsInteger(kNumero), q.AsInteger(u"codigo"_qs),
                                QuantityText(q.AsDecimal(u"qtd"_qs)), q.AsString(u"descricao"_qs)};
    }
    q.Close();
    return subject;
}

bool ActionPrintsTicket(ChosenActionCode action) {
    return action == LineReady || action == OrderComplete;
}

TicketRows ReadActionTicketRows(ChosenActionCode action, const ActionSubject& subject, Tdm& dm) {
    if (action == LineReady) return ReadLineTicketRows(dm, subject.LineId, subject.OrderNumber);
    return ReadOrderTicketRows(dm, subject.OrderNumber);
}

namespace {
// The lines a read of q_linestatus or q_orderstatus returned that `written` changes.
std::vector<LineChange> LinesToChange(TDataSet& q, qint32 written) {
    std::vector<LineChange> lines;
    for (q.First(); !q.Eof(); q.Next()) {
        const qint32 before = q.AsInteger(kStatus);
        if (before != written) lines.push_back({q.AsInteger(u"id"_qs), before, written});
    }
    q.Close();
    return lines;
}
} // namespace

std::vector<LineChange> WriteActionStatus(ChosenActionCode action, const ActionSubject& subject, Tdm& dm) {
    constexpr qint32 kEliminated = 5;
    std::vector<LineChange> changed;
    switch (action) {
    case DeleteLine: {
        // The read holds the rows until the write (UPDLOCK on SQL Server, the write lock on SQLite).
        TTransaction whole(dm.cn);
        dm.q_linestatus.Bind(u"id"_qs, subject.LineId);
        dm.q_linestatus.Open();
        changed = LinesToChange(dm.q_linestatus, kEliminated);
        SetLineStatus(dm, subject.LineId, kEliminated);
        whole.Commit();
        break;
    }
    case DeleteOrder: {
        TTransaction whole(dm.cn);
        dm.q_orderstatus.Bind(kNumero, subject.OrderNumber); // cinicial and cfinal as q_updstatus_all's
        dm.q_orderstatus.Open();
        changed = LinesToChange(dm.q_orderstatus, kEliminated);
        SetOrderStatus(dm, subject.OrderNumber, kEliminated);
        whole.Commit();
        break;
    }
    case ProductSoldOut:
        dm.q_addesgot.Bind(u"codigo"_qs, subject.ProductCode);
        dm.q_addesgot.ExecSQL();
        break;
    default:
        break;
    }
    return changed;
}

std::vector<LineChange> MarkTicketLinesReady(const TicketRows& rows, Tdm& dm) {
    constexpr qint32 kReady = 1;
    std::vector<LineChange> changed;
    TTransaction whole(dm.cn);
    TDataSet& q = dm.q_ackstatus;
    const auto ready = [&](qint32 id, qint32 read) {
        q.Bind(u"id"_qs, id);
        q.Bind(kStatus, kReady);
        q.Bind(u"lido"_qs, read);
        q.Open();
        const bool done = !q.IsEmpty() && q.AsInteger(u"alterado"_qs) > 0;
        q.Close();
        // A line that was ready already is rewritten with the same status: nothing to take back.
        if (done && read != kReady) changed.push_back({id, read, kReady});
        return done;
    };
    for (const TicketItem& item : rows.items) {
        if (item.id == 0) continue; // the line's row was gone when the ticket was read
        // A refresh may have acknowledged the line while the ticket printed: a new line (0) is then 10, a
        // cancelled one (2) is 3.
        if (ready(item.id, item.status)) continue;
        if (const auto ack = RefreshCycle::AcknowledgementFor(item.status)) ready(item.id, ack->status);
    }
    whole.Commit();
    return changed;
}

void CloseOrder(Tdm& dm, qint32 orderNumber) {
    // The order, its lines and its blocked-order rows go together or not at all.
    TTransaction whole(dm.cn);
    dm.q_delpedido.Bind(kNumero, orderNumber);
    dm.q_delpedido.ExecSQL();
    dm.q_delpedidomon.Bind(kNumero, orderNumber);
    dm.q_delpedidomon.ExecSQL();
    whole.Commit();
}

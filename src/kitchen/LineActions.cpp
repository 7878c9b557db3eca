#include "kitchen/LineActions.h"

#include "db/_dm.h"
#include "kitchen/BoardModel.h"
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

bool ActionPrintsTicket(int action) {
    return action == LineReady || action == OrderComplete;
}

TicketRows ReadActionTicketRows(int action, const ActionSubject& subject, Tdm& dm) {
    if (action == LineReady) return ReadLineTicketRows(dm, subject.LineId, subject.OrderNumber);
    return ReadOrderTicketRows(dm, subject.OrderNumber);
}

void WriteActionStatus(int action, const ActionSubject& subject, Tdm& dm) {
    switch (action) {
    case DeleteLine:
        SetLineStatus(dm, subject.LineId, 5);
        break;
    case DeleteOrder:
        SetOrderStatus(dm, subject.OrderNumber, 5);
        break;
    case ProductSoldOut:
        dm.q_addesgot.Bind(u"codigo"_qs, subject.ProductCode);
        dm.q_addesgot.ExecSQL();
        break;
    default:
        break;
    }
}

void MarkTicketLinesReady(const TicketRows& rows, Tdm& dm) {
    TTransaction whole(dm.cn);
    TDataSet& q = dm.q_ackstatus;
    const auto ready = [&q](qint32 id, qint32 read) {
        q.Bind(u"id"_qs, id);
        q.Bind(kStatus, 1);
        q.Bind(u"lido"_qs, read);
        q.Open();
        q.Close();
    };
    for (const TicketItem& item : rows.items) {
        if (item.id == 0) continue; // the line's row was gone when the ticket was read
        ready(item.id, item.status);
        // A new line read at 0 may have been acknowledged (10) by a refresh while the ticket printed.
        if (item.status == 0) ready(item.id, 10);
    }
    whole.Commit();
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

/*
 * Walks the orders query and the board's panels in step, filling a panel's place and urgency
 * colour before its lines, which use both. The pass also writes: it updates the status of some
 * lines and runs one more update for an order with new comments. The totals and sold-out queries
 * come last, so an exception before them leaves both as the previous cycle had them.
 */
#include "board/RefreshCycle.h"

namespace {
const QString kNumero = QStringLiteral("numero");
} // namespace

void RefreshCycle::Run() {
    TDataSet& orders = dm_.q_pedidos;
    orders.Open();
    // Pages count from 0: with 6 panels, page 2 skips 12 orders.
    orders.MoveBy(settings_.PanelCount * board_.CurrentPage);
    const ScreenClass screen = ScreenClassOf(settings_.ScreenWidth, settings_.ScreenHeight);
    for (int n = 1; n <= settings_.PanelCount; ++n) {
        OrderPanel& panel = board_.Panels[n];
        if (orders.Eof()) {
            panel.Occupied = false;
            // Each panel overwrites this flag, so the last one decides: true means that the page
            // was filled.
            board_.HasNextPage = false;
            if (observer_) observer_->PanelEmptied(n);
            continue;
        }
        panel.OrderNumber = orders.AsInteger(kNumero);
        // Cleared before FillPanel, because FillLine only ever sets it.
        panel.NewComment = false;
        panel.Position = PanelPosition(screen, n);
        panel.Occupied = true;
        const Urgency u = UrgencyOf(orders.AsDateTime(u"inicio"_qs), orders.AsDateTime(u"fim"_qs), clock_(),
                                    panel.UrgencyColour);
        panel.Overdue = u.Overdue;
        panel.TimeText = u.TimeText;
        panel.UrgencyColour = u.UrgencyColour;
        const Place place = PlaceOf(orders.IsNull(u"mesa"_qs), orders.AsInteger(u"mesa"_qs), orders.AsInteger(u"lugar"_qs));
        panel.PlaceKind = place.Kind;
        panel.PlaceNumber = place.Number;
        FillPanel(n);
        board_.HasNextPage = true;
        orders.Next();
    }
    orders.Close();

    // Both stay open between cycles, hence the Close that makes Open run them again.
    totals_.Close();
    totals_.Open();
    soldOut_.Close();
    soldOut_.Open();
    board_.SoldOutPresent = !soldOut_.IsEmpty();
}

void RefreshCycle::FillPanel(int n) {
    OrderPanel& panel = board_.Panels[n];
    TDataSet& lines = dm_.q_pedidosext;
    lines.Bind(kNumero, panel.OrderNumber);
    lines.Open();
    // The offset counts whole blocks of LinesPerPanel, not single lines.
    lines.MoveBy(LinesPerPanel * board_.LineOffset[n]);
    panel.CanScrollUp = board_.LineOffset[n] > 0;
    for (OrderLine& line : panel.Lines) {
        if (lines.Eof()) {
            line.Filled = false;
            panel.CanScrollDown = false;
            continue;
        }
        line.Filled = true;
        FillLine(panel, line);
        panel.CanScrollDown = true;
        lines.Next();
    }
    lines.Close();
    // Runs once per order, however many of its lines had a new comment, and only after the lines
    // are closed.
    if (panel.NewComment) {
        dm_.q_updobs.Bind(kNumero, panel.OrderNumber);
        dm_.q_updobs.ExecSQL();
    }
    if (observer_) observer_->PanelReady(n, panel);
}

void RefreshCycle::FillLine(OrderPanel& panel, OrderLine& line) {
    TDataSet& q = dm_.q_pedidosext;
    line.LineId = q.AsInteger(u"id"_qs);
    const QString comment = q.AsMemo(u"comentario"_qs);
    line.HasComment = !comment.isEmpty();
    line.QuantityText = QuantityText(q.AsDecimal(u"qtd"_qs));
    line.Description = q.AsString(u"descricao"_qs);
    if (line.HasComment && q.AsInteger(u"obs"_qs) == 1) {
        panel.NewComment = true;
        if (observer_)
            observer_->NewComment(panel.PlaceKind + u' ' + panel.PlaceNumber, line.QuantityText + u' ' + line.Description,
                                  comment);
    }
    line.StruckOut = false;
    line.TextColour = Colours::Black;
    line.BackColour = panel.UrgencyColour;
    line.Status = q.AsInteger(u"status"_qs);
    auto acknowledge = [&](qint32 status, int firstHz, int secondHz) {
        dm_.q_updstatus.Bind(u"id"_qs, line.LineId);
        dm_.q_updstatus.Bind(u"status"_qs, status);
        dm_.q_updstatus.ExecSQL();
        if (tones_) {
            tones_->Play(firstHz, 75);
            tones_->Play(secondHz, 75);
        }
    };
    // Status keeps the value read: a line read as 0 is written as 10 but stays 0 in the model for
    // this cycle. Likewise 2 is written as 3, while a line read as 3 gets the same look without
    // update or tones.
    if (line.Status == 0) acknowledge(10, 900, 1000);
    if (line.Status == 2 || line.Status == 3) {
        if (line.Status == 2) acknowledge(3, 1500, 1200);
        line.TextColour = Colours::Red;
        line.StruckOut = true;
        line.BackColour = Colours::Silver;
    }
    if (line.Status == 1) line.TextColour = Colours::Silver;
    // Comes last, so the family colour replaces even the silver background of a struck-out line;
    // its red text stays.
    if (settings_.FamilyColours) {
        TDataSet& colour = dm_.q_prodcolor;
        colour.Bind(u"codigo"_qs, q.AsInteger(u"codigo"_qs));
        colour.Open();
        if (colour.IsEmpty()) {
            line.BackTransparent = true;
            line.BackColour = Colours::Yellow;
        } else {
            line.BackTransparent = false;
            line.BackColour = static_cast<Colour>(colour.AsInteger(u"fundo"_qs));
        }
        colour.Close();
    }
}

#include "kitchen/RefreshCycle.h"

namespace {
const QString kNumero = QStringLiteral("numero");
} // namespace

std::vector<qint32> RefreshCycle::PageOrderNumbers() const {
    TDataSet& orders = dm_.q_pedidos;
    const int start = orders.RecNo();
    std::vector<qint32> numbers;
    for (int n = 1; n <= settings_.PanelCount && !orders.Eof(); ++n, orders.Next())
        numbers.push_back(orders.AsInteger(kNumero));
    orders.MoveTo(start);
    return numbers;
}

void RefreshCycle::ReadPageLines(const std::vector<qint32>& numbers) {
    spans_.clear();
    lines_ = settings_.FamilyColours ? &dm_.q_paginaextcor : &dm_.q_paginaext;
    if (numbers.empty()) return; // an empty page reads no lines
    for (int i = 0; i < kMaxPanels; ++i)
        lines_->Bind(QStringLiteral("numero%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                     numbers[std::min<std::size_t>(i, numbers.size() - 1)]);
    lines_->Open();
    for (; !lines_->Eof(); lines_->Next()) {
        Span& span = spans_[lines_->AsInteger(kNumero)];
        if (span.count++ == 0) span.first = lines_->RecNo();
    }
}

void RefreshCycle::Run() {
    TDataSet& orders = dm_.q_pedidos;
    orders.Open();
    orders.MoveBy(settings_.PanelCount * board_.CurrentPage);
    if (reads_ == LineReads::PerPage) ReadPageLines(PageOrderNumbers());
    const ScreenClass screen = ScreenClassOf(settings_.ScreenWidth, settings_.ScreenHeight);
    for (int n = 1; n <= settings_.PanelCount; ++n) {
        OrderPanel& panel = board_.Panels[n];
        if (orders.Eof()) {
            panel.Occupied = false;
            board_.HasNextPage = false;
            if (observer_) observer_->PanelEmptied(n);
            continue;
        }
        panel.OrderNumber = orders.AsInteger(kNumero);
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
    if (lines_) lines_->Close();

    totals_.Close();
    totals_.Open();
    soldOut_.Close();
    soldOut_.Open();
    board_.SoldOutPresent = !soldOut_.IsEmpty();
}

void RefreshCycle::FillPanel(int n) {
    OrderPanel& panel = board_.Panels[n];
    // The order's rows: its own read, or its stretch of the page read.
    Span span;
    if (reads_ == LineReads::PerOrder) {
        lines_ = &dm_.q_pedidosext;
        lines_->Bind(kNumero, panel.OrderNumber);
        lines_->Open();
        span.count = lines_->RecordCount();
    } else {
        span = spans_.value(panel.OrderNumber);
    }
    TDataSet& lines = *lines_;
    const int end = span.first + span.count;
    lines.MoveTo(span.count > 0 ? span.first : end);
    lines.MoveBy(std::clamp(LinesPerPanel * board_.LineOffset[n], 0, end - lines.RecNo()));
    panel.CanScrollUp = board_.LineOffset[n] > 0;
    for (OrderLine& line : panel.Lines) {
        if (lines.Eof() || lines.RecNo() >= end) {
            line.Filled = false;
            panel.CanScrollDown = false;
            continue;
        }
        line.Filled = true;
        FillLine(panel, line);
        panel.CanScrollDown = true;
        lines.Next();
    }
    if (reads_ == LineReads::PerOrder) lines.Close();
    if (panel.NewComment) {
        dm_.q_updobs.Bind(kNumero, panel.OrderNumber);
        dm_.q_updobs.ExecSQL();
    }
    if (observer_) observer_->PanelReady(n, panel);
}

void RefreshCycle::FillLine(OrderPanel& panel, OrderLine& line) {
    TDataSet& q = *lines_;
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
        // Another monitor may have acknowledged (or a cook finished) the line since it was read: then the
        // status stays and no tone sounds here.
        TDataSet& ack = dm_.q_ackstatus;
        ack.Bind(u"id"_qs, line.LineId);
        ack.Bind(u"status"_qs, status);
        ack.Bind(u"lido"_qs, line.Status);
        ack.Open();
        const bool changed = !ack.IsEmpty() && ack.AsInteger(u"alterado"_qs) > 0;
        ack.Close();
        if (changed && tones_) {
            tones_->Play(firstHz, 75);
            tones_->Play(secondHz, 75);
        }
    };
    if (line.Status == 0) acknowledge(10, 900, 1000);
    if (line.Status == 2 || line.Status == 3) {
        if (line.Status == 2) acknowledge(3, 1500, 1200);
        line.TextColour = Colours::Red;
        line.StruckOut = true;
        line.BackColour = Colours::Silver;
    }
    if (line.Status == 1) line.TextColour = Colours::Silver;
    if (settings_.FamilyColours && reads_ == LineReads::PerPage) {
        // No row of q_prodcolor for the product: a yellow, see-through background.
        line.BackTransparent = q.AsInteger(u"cor_linhas"_qs) == 0;
        line.BackColour = line.BackTransparent ? Colours::Yellow : static_cast<Colour>(q.AsInteger(u"cor_fundo"_qs));
    } else if (settings_.FamilyColours) {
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

namespace {
// Keeps the comments a cycle finds once their panel is done, that is once their new mark has been cleared;
// panels are taken from the finished board.
class SnapshotObserver final : public CycleObserver {
public:
    explicit SnapshotObserver(BoardSnapshot& snapshot) : snapshot_(snapshot) {}
    void PanelReady(int, const OrderPanel&) override {
        for (BoardSnapshot::Comment& c : found_) snapshot_.comments.push_back(std::move(c));
        found_.clear();
    }
    void PanelEmptied(int) override {}
    void NewComment(const QString& placeText, const QString& lineText, const QString& comment) override {
        found_.push_back({placeText, lineText, comment});
    }

private:
    BoardSnapshot& snapshot_;
    std::vector<BoardSnapshot::Comment> found_;
};
} // namespace

BoardSnapshot RunSnapshotCycle(Tdm& dm, TDataSet& totals, TDataSet& soldOut, const MonitorSettings& settings,
                               const OrderBoard& board, const QDateTime& now, TonePlayer* tones) {
    BoardSnapshot snapshot;
    snapshot.board = board;
    SnapshotObserver observer(snapshot);
    RefreshCycle cycle(dm, totals, soldOut, settings, snapshot.board, [now] { return now; }, tones, &observer);
    try {
        cycle.Run();
        snapshot.totals = ReadTotals(totals);
    } catch (const std::exception& e) {
        snapshot.error = QString::fromUtf8(e.what());
        if (snapshot.error.isEmpty()) snapshot.error = QStringLiteral("Unknown error");
    }
    return snapshot;
}

std::vector<TotalsRow> ReadTotals(TDataSet& totals) {
    std::vector<TotalsRow> rows;
    rows.reserve(totals.RecordCount());
    for (totals.First(); !totals.Eof(); totals.Next())
        rows.push_back({TotalsQuantityText(totals.AsDecimal(u"qtd"_qs)), totals.AsString(u"descricao"_qs)});
    totals.First();
    return rows;
}

#include "kitchen/RefreshCycle.h"

namespace {
const QString kNumero = QStringLiteral("numero");

// How long each of an acknowledgement's two tones sounds.
constexpr int kAckToneMs = 75;

// The text and background a line's status as fetched gives it on its panel: cancelled lines (2, and 3 once
// acknowledged) red and struck out on silver, ready lines (1) in silver, every other status black.
void SetStatusLook(OrderLine& line, Colour panelColour) {
    const bool cancelled = line.Status == 2 || line.Status == 3;
    line.StruckOut = cancelled;
    line.TextColour = cancelled ? Colours::Red : line.Status == 1 ? Colours::Silver : Colours::Black;
    line.BackColour = cancelled ? Colours::Silver : panelColour;
}

// The family colour replaces the background and keeps the text. A product without a family row gets a
// see-through background, so the panel shows through (yellow underneath, which never shows).
void SetFamilyColour(OrderLine& line, std::optional<Colour> family) {
    line.BackTransparent = !family;
    line.BackColour = family.value_or(Colours::Yellow);
}
} // namespace

std::optional<RefreshCycle::Acknowledgement> RefreshCycle::AcknowledgementFor(qint32 fetched) {
    if (fetched == 0) return Acknowledgement{10, 900, 1000}; // new: now seen
    if (fetched == 2) return Acknowledgement{3, 1500, 1200}; // cancelled at the point of sale: now acknowledged
    return std::nullopt;
}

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
        const Place place =
            PlaceOf(orders.IsNull(u"mesa"_qs), orders.AsInteger(u"mesa"_qs), orders.AsInteger(u"lugar"_qs));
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
    // The mark stays while the monitor stops: the viewer that clearing it promises would never open.
    if (panel.NewComment && !dm_.cn.Closing()) {
        dm_.q_updobs.Bind(kNumero, panel.OrderNumber);
        dm_.q_updobs.ExecSQL();
    }
    if (observer_) observer_->PanelReady(n, panel);
}

void RefreshCycle::FillLine(OrderPanel& panel, OrderLine& line) {
    const LineRow row = ReadLine(line);
    if (row.commentMarked) {
        panel.NewComment = true;
        if (observer_)
            observer_->NewComment(panel.PlaceKind + u' ' + panel.PlaceNumber,
                                  line.QuantityText + u' ' + line.Description, row.comment);
    }
    SetStatusLook(line, panel.UrgencyColour);
    if (const std::optional<Acknowledgement> ack = AcknowledgementFor(line.Status)) Acknowledge(line, *ack);
    if (settings_.FamilyColours) SetFamilyColour(line, ReadFamilyColour());
}

RefreshCycle::LineRow RefreshCycle::ReadLine(OrderLine& line) const {
    const TDataSet& q = *lines_;
    line.LineId = q.AsInteger(u"id"_qs);
    line.QuantityText = QuantityText(q.AsDecimal(u"qtd"_qs));
    line.Description = q.AsString(u"descricao"_qs);
    line.Status = q.AsInteger(u"status"_qs);
    LineRow row;
    row.comment = q.AsMemo(u"comentario"_qs);
    line.HasComment = !row.comment.isEmpty();
    row.commentMarked = line.HasComment && q.AsInteger(u"obs"_qs) == 1;
    return row;
}

std::optional<Colour> RefreshCycle::ReadFamilyColour() {
    const TDataSet& line = *lines_;
    if (reads_ == LineReads::PerPage) {
        if (line.AsInteger(u"cor_linhas"_qs) == 0) return std::nullopt;
        return static_cast<Colour>(line.AsInteger(u"cor_fundo"_qs));
    }
    TDataSet& colour = dm_.q_prodcolor;
    colour.Bind(u"codigo"_qs, line.AsInteger(u"codigo"_qs));
    colour.Open();
    std::optional<Colour> found;
    if (!colour.IsEmpty()) found = static_cast<Colour>(colour.AsInteger(u"fundo"_qs));
    colour.Close();
    return found;
}

void RefreshCycle::Acknowledge(const OrderLine& line, const Acknowledgement& ack) {
    // Another monitor may have acknowledged (or a cook finished) the line since it was read: then the status
    // stays and no tone sounds here.
    TDataSet& q = dm_.q_ackstatus;
    q.Bind(u"id"_qs, line.LineId);
    q.Bind(u"status"_qs, ack.status);
    q.Bind(u"lido"_qs, line.Status);
    q.Open();
    const bool changed = !q.IsEmpty() && q.AsInteger(u"alterado"_qs) > 0;
    q.Close();
    if (changed && tones_) {
        tones_->Play(ack.firstHz, kAckToneMs);
        tones_->Play(ack.secondHz, kAckToneMs);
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

#pragma once
#include "db/_dm.h"
#include "kitchen/BoardModel.h"
#include "kitchen/MonitorSettings.h"
#include "platform/Clock.h"
#include "platform/TonePlayer.h"

#include <QHash>

#include <optional>
#include <vector>

// What a cycle reports as it goes: a panel worked out or left empty, and each new comment it meets (before that
// panel is ready). RunSnapshotCycle keeps a panel's comments once the panel is ready, that is once their mark is
// cleared.
class CycleObserver {
public:
    virtual ~CycleObserver() = default;
    virtual void PanelReady(int n, const OrderPanel& panel) = 0;
    virtual void PanelEmptied(int n) = 0;
    virtual void NewComment(const QString& placeText, const QString& lineText, const QString& comment) = 0;
};

// How a cycle reads the lines of the orders on the page.
enum class LineReads {
    PerPage,  // one read for the whole page, family colours included (q_paginaext / q_paginaextcor)
    PerOrder, // one q_pedidosext per order and, with family colours, one q_prodcolor per line; the tests and the
              // benchmark hold the page read against it
};

// The refresh cycle: rebuilds the board model of the current page from the database, acknowledges new
// and cancelled lines with their tones, and reopens the totals and the sold-out list. No widget is involved.
class RefreshCycle {
public:
    // The status the cycle writes (and a ticket's status write expects) for a line it shows with this status as
    // fetched, and the tones that announce the write; none for a status the cycle leaves alone.
    struct Acknowledgement {
        qint32 status;
        int firstHz;
        int secondHz;
    };
    static std::optional<Acknowledgement> AcknowledgementFor(qint32 fetched);
    RefreshCycle(Tdm& dm, TDataSet& totals, TDataSet& soldOut, const MonitorSettings& settings, OrderBoard& board,
                 Clock clock, TonePlayer* tones, CycleObserver* observer)
        : dm_(dm), totals_(totals), soldOut_(soldOut), settings_(settings), board_(board), clock_(std::move(clock)),
          tones_(tones), observer_(observer) {}

    // One cycle; a failing statement raises DatabaseError and leaves the rest of the board as it was.
    void Run();
    void SetLineReads(LineReads reads) { reads_ = reads; }

private:
    // The page's order numbers, read ahead from q_pedidos' current row without moving it.
    std::vector<qint32> PageOrderNumbers() const;
    void ReadPageLines(const std::vector<qint32>& numbers);
    void FillPanel(int n);
    // Fills a slot from the current row of the lines: reads the row, then announces a new comment, gives the
    // line its look and acknowledges a new or cancelled line.
    void FillLine(OrderPanel& panel, OrderLine& line);

    // The row's own texts and status, straight into the slot; what the cycle decides on besides.
    struct LineRow {
        QString comment;
        bool commentMarked = false; // a comment carrying the new-comment mark (obs = 1)
    };
    LineRow ReadLine(OrderLine& line) const;
    // The product's family colour, none when it has no family row: from the page read's own columns, or from
    // q_prodcolor with the per-order reads.
    std::optional<Colour> ReadFamilyColour();

    // Writes the status unless the line changed since it was read, and plays the tones when it was written.
    void Acknowledge(const OrderLine& line, const Acknowledgement& ack);

    // The page read: for each order number, its first row and its count of rows.
    struct Span {
        int first = 0;
        int count = 0;
    };
    TDataSet* lines_ = nullptr;
    QHash<qint32, Span> spans_;
    LineReads reads_ = LineReads::PerPage;

    Tdm& dm_;
    TDataSet& totals_;
    TDataSet& soldOut_;
    const MonitorSettings& settings_;
    OrderBoard& board_;
    Clock clock_;
    TonePlayer* tones_;
    CycleObserver* observer_;
};

// What a cycle run away from the screen hands it: the finished board, the totals grid's rows and the comments
// to open in viewers, in the order the cycle met them. A cycle that failed part-way holds its error, and then
// only its comments count: those whose new mark it cleared, which no later cycle will find again.
struct BoardSnapshot {
    struct Comment {
        QString place;
        QString line;
        QString text;
    };
    OrderBoard board;
    std::vector<TotalsRow> totals;
    std::vector<Comment> comments;
    QString error;
};

// Runs one cycle over a copy of the board (its page, line offsets and colours) and returns the result; a
// failing statement ends the cycle and its text is the snapshot's error.
BoardSnapshot RunSnapshotCycle(Tdm& dm, TDataSet& totals, TDataSet& soldOut, const MonitorSettings& settings,
                               const OrderBoard& board, const QDateTime& now, TonePlayer* tones);

// The rows of the open totals query.
std::vector<TotalsRow> ReadTotals(TDataSet& totals);

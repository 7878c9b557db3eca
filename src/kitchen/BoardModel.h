#pragma once
#include "kitchen/BoardLayout.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>

// Colours as 32-bit values: red in the lowest byte, green in the second, blue in the third.
using Colour = std::uint32_t;
namespace Colours {
constexpr Colour Red = 0x0000FF;
constexpr Colour Lime = 0x00FF00;
constexpr Colour Yellow = 0x00FFFF;
constexpr Colour Silver = 0xC0C0C0;
constexpr Colour Black = 0x000000;
} // namespace Colours

constexpr int LinesPerPanel = kLinesPerPanel;

struct OrderLine {
    bool Filled = false;
    qint32 LineId = 0;
    QString QuantityText;
    QString Description;
    bool HasComment = false;
    qint32 Status = 0;
    Colour TextColour = Colours::Black;
    bool StruckOut = false; // the text is always bold; struck out for cancelled lines
    Colour BackColour = Colours::Yellow;
    bool BackTransparent = false;
};

struct OrderPanel {
    bool Occupied = false;
    qint32 OrderNumber = 0;
    bool Overdue = false;
    QString TimeText;
    Colour UrgencyColour = Colours::Yellow;
    QString PlaceKind;
    QString PlaceNumber;
    QPoint Position;
    bool CanScrollUp = false;
    bool CanScrollDown = false;
    bool NewComment = false;
    std::array<OrderLine, LinesPerPanel> Lines;
};

struct OrderBoard {
    qint32 CurrentPage = 0;
    std::array<qint32, kMaxPanels + 1> LineOffset{}; // 1-based
    std::array<OrderPanel, kMaxPanels + 1> Panels;   // 1-based
    bool HasNextPage = false;
    bool SoldOutPresent = false;
};

// Place kind letter and number shown for a place code and seat.
struct Place {
    QString Kind;
    QString Number;
};
Place PlaceOf(bool mesaIsNull, qint32 mesa, qint32 lugar);

// Clock text, overdue flag and urgency colour of a ticket; previous is kept when the distance is whole days.
struct Urgency {
    bool Overdue = false;
    QString TimeText;
    Colour UrgencyColour = Colours::Yellow;
};
Urgency UrgencyOf(const QDateTime& inicio, const QDateTime& fim, const QDateTime& now, Colour previous);

// One row of the totals grid, as shown.
struct TotalsRow {
    QString quantity; // "#0.###"
    QString description;
};

// A quantity ("0.5") in the user's form ("0,5"); empty stays empty.
QString QuantityText(const QString& shortestDecimal);
// The totals grid's "#0.###" form of a quantity.
QString TotalsQuantityText(const QString& shortestDecimal);

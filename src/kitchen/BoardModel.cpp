/*
 * Works out what a ticket and the totals grid show: place, clock text, urgency colour and
 * quantities. These are plain functions of their arguments and the user's locale formats; the one
 * thing carried from call to call is the colour the caller passes back to UrgencyOf as previous.
 */
#include "kitchen/BoardModel.h"

#include "platform/LocaleFormats.h"

#include <QDateTime>

#include <cmath>

namespace {
constexpr double kMsPerDay = 86400000.0;

// Milliseconds from the zero date-time, wall-clock, so a change of daylight saving time does not count.
qint64 WallMs(const QDateTime& dt) {
    static const qint64 zero = QDate(1899, 12, 30).toJulianDay();
    return (dt.date().toJulianDay() - zero) * 86400000LL + dt.time().msecsSinceStartOfDay();
}
} // namespace

Place PlaceOf(bool mesaIsNull, qint32 mesa, qint32 lugar) {
    Place p;
    if (mesaIsNull) {
        p.Kind = u"M"_qs;
    } else if (mesa < 1000) {
        p.Kind = u"M"_qs;
        p.Number = QString::number(mesa);
    } else if (mesa < 2000) {
        p.Kind = u"B"_qs;
        p.Number = QString::number(mesa - 1000);
    } else {
        p.Kind = u"C"_qs;
        p.Number = QString::number(mesa - 2000);
    }
    // Added for a null mesa too, which then shows only the seat. With mesa 1005 and lugar 2 the
    // result is B and "5/2".
    if (lugar >= 1) p.Number += u'/' + QString::number(lugar);
    return p;
}

Urgency UrgencyOf(const QDateTime& inicio, const QDateTime& fim, const QDateTime& now, Colour previous) {
    Urgency u;
    const qint64 fimMs = WallMs(fim), nowMs = WallMs(now);
    // A ticket due at this very moment already counts as overdue.
    u.Overdue = !(fimMs > nowMs);
    const qint64 d = u.Overdue ? nowMs - fimMs : fimMs - nowMs;
    const qint64 dayPart = d % 86400000LL; // whole days dropped
    u.TimeText = LocaleFormats::LongTime(int(dayPart / 3600000), int(dayPart / 60000 % 60), int(dayPart / 1000 % 60));
    if (u.Overdue) {
        u.UrgencyColour = Colours::Red;
    } else {
        const double r = static_cast<double>(dayPart) / kMsPerDay;
        const double half = static_cast<double>(fimMs - WallMs(inicio)) / 2.0 / kMsPerDay;
        // Half the allotted time, without its whole days, to match r. From 12:00 to 12:20 it is 10
        // minutes: at 12:05, with 15 left, the ticket is Lime; at 12:12, with 8 left, Yellow.
        const double h = half - std::trunc(half);
        if (h < r) u.UrgencyColour = Colours::Lime;
        else if (r > 0) u.UrgencyColour = Colours::Yellow;
        else u.UrgencyColour = previous;
    }
    return u;
}

QString QuantityText(const QString& shortestDecimal) {
    QString t = shortestDecimal;
    return t.replace(u'.', LocaleFormats::DecimalSeparator());
}

QString TotalsQuantityText(const QString& shortestDecimal) {
    if (shortestDecimal.isEmpty()) return {};
    bool ok = false;
    const double v = shortestDecimal.toDouble(&ok);
    if (!ok) return shortestDecimal;
    // Round half away from zero to three decimals, as a display format does.
    const double rounded = std::round(std::abs(v) * 1000.0) / 1000.0;
    // The fixed three decimals guarantee a separator, which stops the trimming of zeros: "100.000"
    // becomes "100", not "1".
    QString t = QString::number(rounded, 'f', 3);
    while (t.endsWith(u'0')) t.chop(1);
    if (t.endsWith(u'.')) t.chop(1);
    // The sign was dropped for rounding; -0.0004 rounds to 0 and shows no minus.
    if (v < 0 && rounded != 0) t.prepend(u'-');
    return t.replace(u'.', LocaleFormats::DecimalSeparator());
}

#pragma once
#include <QDateTime>
#include <QString>

// The user's locale formats, read from the C library (LC_TIME and LC_NUMERIC of the environment),
// while the process itself keeps LC_NUMERIC at "C".
namespace LocaleFormats {
// The user's decimal separator.
QString DecimalSeparator();
// A time of day in the user's long time format (24-hour locales: 00:12:34).
QString LongTime(int hours, int minutes, int seconds);
// Keeps the process on the zone the system names (/etc/localtime) without the C library looking the file up
// again for every local time it converts; an explicit TZ is left alone. Call before any thread starts.
void PinLocalTimeZone();
// Overrides for tests; an empty text restores the environment's.
void SetForTesting(const QString& decimalSeparator, const QString& strftimeTimeFormat);
} // namespace LocaleFormats

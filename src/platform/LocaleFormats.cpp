/*
 * Takes the decimal separator and time format from the environment's locale and formats times with
 * them. Current holds the one shared copy, read at first use, so later changes to the environment
 * go unseen unless SetForTesting rereads them. The locale objects are separate ones, which leaves
 * the process's own locale untouched.
 */
#include "platform/LocaleFormats.h"

#include <QDate>
#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace {

struct Formats {
    QString decimal = QStringLiteral(".");
    QByteArray timeFormat = "%H:%M:%S";
};

Formats ReadEnvironment() {
    // The defaults stand for whichever locale cannot be opened or gives an empty item.
    Formats f;
    if (locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
        if (const char* radix = nl_langinfo_l(RADIXCHAR, numeric); radix && *radix)
            f.decimal = QString::fromLocal8Bit(radix);
        // The text belongs to the locale object, so it is copied before this frees it.
        freelocale(numeric);
    }
    if (locale_t time = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
        if (const char* fmt = nl_langinfo_l(T_FMT, time); fmt && *fmt) f.timeFormat = fmt;
        freelocale(time);
    }
    return f;
}

Formats& Current() {
    static Formats formats = ReadEnvironment();
    return formats;
}

} // namespace

namespace LocaleFormats {

QString DecimalSeparator() { return Current().decimal; }

QString LongTime(int hours, int minutes, int seconds) {
    std::tm tm{};
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    tm.tm_sec = seconds;
    // A valid date, 30 December 1899 (months count from 0, years from 1900), for a format that
    // asks for date fields.
    tm.tm_mday = 30;
    tm.tm_mon = 11;
    tm.tm_year = -1;
    char buffer[128];
    // strftime returns 0 when the result does not fit, which gives an empty text.
    const std::size_t n = std::strftime(buffer, sizeof buffer, Current().timeFormat.constData(), &tm);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

void SetForTesting(const QString& decimalSeparator, const QString& strftimeTimeFormat) {
    // Read afresh, because Current may already hold an earlier override.
    Formats env = ReadEnvironment();
    Current().decimal = decimalSeparator.isEmpty() ? env.decimal : decimalSeparator;
    Current().timeFormat = strftimeTimeFormat.isEmpty() ? env.timeFormat : strftimeTimeFormat.toLocal8Bit();
}

void PinLocalTimeZone() {
    // With TZ unset, glibc checks /etc/localtime on each conversion; ":/etc/localtime" names the same zone
    // and is read once.
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        // localtime_r need not look at TZ again, so the new value is applied here.
        tzset();
    }
}

} // namespace LocaleFormats

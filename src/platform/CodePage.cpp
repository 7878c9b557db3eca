/*
 * Converts between Windows-1252 bytes and UTF-16 through one shared table, so every byte value
 * survives decoding and re-encoding unchanged.
 */
#include "platform/CodePage.h"

namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes, kept as their C1 code points.
const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

namespace CodePage {

QString FromWindows1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // The range test guards the table index: 0x80 gives U+20AC, while 0x81, whose entry is 0,
        // stays U+0081.
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            out.append(QChar(kHigh[b - 0x80]));
        else
            out.append(QChar(char16_t(b)));
    }
    return out;
}

QByteArray ToWindows1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        // Also keeps U+0000 out of the search below, where it would match a 0 entry and become
        // 0x81.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        char mapped = '?';
        for (int i = 0; i < 32; ++i) {
            if (kHigh[i] == u || (kHigh[i] == 0 && u == 0x80 + i)) {
                mapped = char(0x80 + i);
                break;
            }
        }
        out.append(mapped);
    }
    return out;
}

} // namespace CodePage

#include "db/SqliteFunctions.h"

#include <QChar>
#include <QRegularExpression>

#include <array>
#include <cstdint>
#include <iterator>
#include <string>

#include <sqlite3.h>

namespace {

// ---- the collation -------------------------------------------------------------------------------------------
//
// Three levels, as Windows sorts: the base characters first (case folded, accents aside), then the accents, then
// the hyphens and apostrophes that the first two pass over. Case is never looked at.

// Base weights by class, in Windows's order: symbols and spaces, digits, Latin letters, then every other letter.
constexpr std::uint32_t kSymbol = 0x1000000; // + code point
constexpr std::uint32_t kDigit = 0x2000000;  // + digit
constexpr std::uint32_t kLatin = 0x3000000;  // + letter - 'a'
constexpr std::uint32_t kOther = 0x4000000;  // + case-folded code point

// Accent weights: every base character has one, and each of its accents adds one after it.
constexpr std::uint32_t kNoAccent = 1;
// Accents for letters that have no canonical decomposition: 'ø', 'ł', 'đ'; "ª", "º"; '¹', '²', '³'.
constexpr std::uint32_t kStroke = 0x80, kOrdinal = 0x81, kSuperscript = 0x82;

std::uint32_t AccentWeight(char32_t mark) {
    // The common accents in the order of Unicode's collation table; the rest after them.
    static constexpr char32_t kOrder[] = {0x301, 0x300, 0x306, 0x302, 0x30C, 0x30A, 0x308,
                                          0x30B, 0x303, 0x307, 0x327, 0x328, 0x304};
    for (std::uint32_t i = 0; i < std::size(kOrder); ++i)
        if (kOrder[i] == mark) return 2 + i;
    return 0x100 + mark;
}

// One element of a character's weights: a base (primary non-zero) or an accent of the base before it.
struct Element {
    std::uint32_t primary = 0;
    std::uint32_t accent = 0;
};

// What one character gives: its elements (none when it is ignored), or, for a hyphen or an apostrophe, a place
// among the last level's characters.
struct CharWeights {
    std::uint8_t count = 0;
    bool lastLevel = false;
    std::array<Element, 4> elements{};

    void Base(std::uint32_t primary) {
        if (count < elements.size()) elements[count++] = {primary, kNoAccent};
    }
    void Accent(std::uint32_t accent) {
        if (count < elements.size()) elements[count++] = {0, accent};
    }
};

std::uint32_t BaseWeight(char32_t c) {
    const char32_t f = QChar::toCaseFolded(c);
    if (f >= u'a' && f <= u'z') return kLatin + (f - u'a');
    if (f >= u'0' && f <= u'9') return kDigit + (f - u'0');
    if (QChar::isLetterOrNumber(f)) return kOther + f;
    return kSymbol + c;
}

// The canonical decomposition of a character, its base first and then its accents.
void Decompose(char32_t c, std::u32string& out) {
    if (QChar::decompositionTag(c) == QChar::Canonical) {
        for (char32_t part : QChar::decomposition(c).toUcs4())
            Decompose(part, out);
        return;
    }
    out.push_back(c);
}

bool IsAccent(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing;
}

// The weights of the characters below U+0250 (every letter of Windows-1252 among them), worked out once.
constexpr char32_t kTableSize = 0x250;

// Letters that sort as two: 'ß' as "ss", 'æ' as "ae", 'œ' as "oe", 'ĳ' as "ij".
struct Ligature {
    char32_t c;
    char first, second;
};
constexpr Ligature kLigatures[] = {
    {0xDF, 's', 's'},                     // ß
    {0xC6, 'a', 'e'},  {0xE6, 'a', 'e'},  // Æ æ
    {0x152, 'o', 'e'}, {0x153, 'o', 'e'}, // Œ œ
    {0x132, 'i', 'j'}, {0x133, 'i', 'j'}, // Ĳ ĳ
};

// Letters with no canonical decomposition that sort as a base letter with an accent of their own.
struct MarkedLetter {
    char32_t c;
    char base;
    std::uint32_t accent;
};
constexpr MarkedLetter kMarkedLetters[] = {
    {0xD8, 'o', kStroke},      {0xF8, 'o', kStroke},      // Ø ø
    {0xD0, 'd', kStroke},      {0xF0, 'd', kStroke},      // Ð ð
    {0x110, 'd', kStroke},     {0x111, 'd', kStroke},     // Đ đ
    {0x126, 'h', kStroke},     {0x127, 'h', kStroke},     // Ħ ħ
    {0x131, 'i', kStroke},                                // ı
    {0x141, 'l', kStroke},     {0x142, 'l', kStroke},     // Ł ł
    {0x166, 't', kStroke},     {0x167, 't', kStroke},     // Ŧ ŧ
    {0x191, 'f', kStroke},     {0x192, 'f', kStroke},     // Ƒ ƒ
    {0xAA, 'a', kOrdinal},     {0xBA, 'o', kOrdinal},     // ª º
    {0xB9, '1', kSuperscript}, {0xB2, '2', kSuperscript}, // ¹ ²
    {0xB3, '3', kSuperscript},                            // ³
};

// NUL, the control characters other than the blanks, and the soft hyphen weigh nothing.
bool IsIgnored(char32_t c) {
    return c == 0 || (c < 0x20 && !(c >= 0x09 && c <= 0x0D)) || (c >= 0x7F && c <= 0x9F) || c == 0xAD;
}

// The weights of a ligature or a marked letter into `w`; false for any other character.
bool LigatureOrMarkedWeights(char32_t c, CharWeights& w) {
    for (const Ligature& l : kLigatures) {
        if (l.c != c) continue;
        w.Base(BaseWeight(static_cast<char32_t>(l.first))), w.Base(BaseWeight(static_cast<char32_t>(l.second)));
        return true;
    }
    for (const MarkedLetter& m : kMarkedLetters) {
        if (m.c != c) continue;
        w.Base(BaseWeight(static_cast<char32_t>(m.base)));
        w.Accent(m.accent);
        return true;
    }
    return false;
}

CharWeights TableWeights(char32_t c);

// Any other character: an accented letter as its base's weights ('ǿ' is 'ø' with an acute) and then its accents,
// an accent alone as an accent, everything else as a base of its own.
CharWeights DecomposedWeights(char32_t c) {
    CharWeights w;
    std::u32string parts;
    Decompose(c, parts);
    if (parts.front() != c && parts.front() < kTableSize) {
        w = TableWeights(parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i)
            w.Accent(AccentWeight(parts[i]));
        return w;
    }
    if (IsAccent(c))
        w.Accent(AccentWeight(c));
    else
        w.Base(BaseWeight(c));
    return w;
}

CharWeights TableWeights(char32_t c) {
    CharWeights w;
    if (c == u'-' || c == u'\'') {
        w.lastLevel = true;
        return w;
    }
    if (IsIgnored(c) || LigatureOrMarkedWeights(c, w)) return w;
    return DecomposedWeights(c);
}

const std::array<CharWeights, kTableSize>& Table() {
    static const std::array<CharWeights, kTableSize> table = [] {
        std::array<CharWeights, kTableSize> t;
        for (char32_t c = 0; c < kTableSize; ++c)
            t[c] = TableWeights(c);
        return t;
    }();
    return table;
}

CharWeights Weights(char32_t c) {
    const auto& table = Table();
    if (c < kTableSize) return table[c];
    const char32_t folded = QChar::toCaseFolded(c);
    if (folded < kTableSize) return table[folded]; // 'ẞ' is 'ß'
    CharWeights w;
    if (IsAccent(c))
        w.Accent(AccentWeight(c)); // a combining accent: "a" + U+0301 is "á"
    else
        w.Base(BaseWeight(c));
    return w;
}

// The elements of a text, trailing spaces left out, decoded from UTF-8 as they are needed. A byte that is no
// part of a valid sequence reads as a character of its own (U+DC80 to U+DCFF), so no two texts merge by it.
class Elements {
public:
    explicit Elements(std::string_view text) : text_(text) {
        while (!text_.empty() && text_.back() == ' ')
            text_.remove_suffix(1);
    }

    // The next element; false at the end. lastLevel is the hyphen or apostrophe met instead, if any.
    bool Next(Element& e, char32_t& lastLevel) {
        while (index_ >= current_.count) {
            if (pos_ >= text_.size()) return false;
            const char32_t c = Decode();
            current_ = Weights(c);
            index_ = 0;
            if (current_.lastLevel) {
                lastLevel = c;
                e = {};
                return true;
            }
        }
        lastLevel = 0;
        e = current_.elements[index_++];
        return true;
    }

private:
    char32_t Decode() {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        const unsigned char b = byte(pos_);
        int length = 0;
        char32_t c = 0, least = 0;
        if (b < 0x80) return ++pos_, b;
        if (b >= 0xC2 && b <= 0xDF)
            length = 2, c = b & 0x1F, least = 0x80;
        else if (b >= 0xE0 && b <= 0xEF)
            length = 3, c = b & 0x0F, least = 0x800;
        else if (b >= 0xF0 && b <= 0xF4)
            length = 4, c = b & 0x07, least = 0x10000;
        bool valid = length > 0 && pos_ + length <= text_.size();
        for (int i = 1; valid && i < length; ++i) {
            if ((byte(pos_ + i) & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (byte(pos_ + i) & 0x3F);
        }
        if (!valid || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return ++pos_, 0xDC00 + b;
        pos_ += length;
        return c;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    CharWeights current_;
    std::uint8_t index_ = 0;
};

int Sign(std::uint64_t x, std::uint64_t y) {
    return x < y ? -1 : x > y ? 1 : 0;
}

// One level: the texts' sequences of a weight, elements without it passed over; the shorter sequence first.
template <typename Weight> int CompareLevel(std::string_view a, std::string_view b, Weight weight) {
    Elements x(a), y(b);
    std::uint32_t px = 0, py = 0; // elements of the first level met so far
    for (;;) {
        std::uint64_t wx = 0, wy = 0;
        Element e;
        char32_t last = 0;
        while (wx == 0 && x.Next(e, last))
            wx = weight(e, last, px);
        while (wy == 0 && y.Next(e, last))
            wy = weight(e, last, py);
        if (const int s = Sign(wx, wy)) return s;
        if (wx == 0) return 0;
    }
}

int CompareCollation(std::string_view a, std::string_view b) {
    if (a == b) return 0; // the same bytes: equal on every level
    // The base characters.
    if (const int s =
            CompareLevel(a, b, [](const Element& e, char32_t, std::uint32_t&) -> std::uint64_t { return e.primary; }))
        return s;
    // Their accents.
    if (const int s = CompareLevel(
            a, b, [](const Element& e, char32_t last, std::uint32_t&) -> std::uint64_t { return last ? 0 : e.accent; }))
        return s;
    // Hyphens and apostrophes: which, and where among the base characters (the text without them first).
    return CompareLevel(a, b, [](const Element& e, char32_t last, std::uint32_t& bases) -> std::uint64_t {
        if (!last) {
            if (e.primary) ++bases;
            return 0;
        }
        return (std::uint64_t{bases} << 32 | last) + 1;
    });
}

int Collate(void*, int n1, const void* s1, int n2, const void* s2) {
    return CompareCollation({static_cast<const char*>(s1), static_cast<std::size_t>(n1)},
                            {static_cast<const char*>(s2), static_cast<std::size_t>(n2)});
}

// ---- the time of a date-time text ----------------------------------------------------------------------------

// The date and the time of day an SQLite date-time text holds ("YYYY-MM-DD HH:MM:SS" with an optional fraction,
// or a 'T'); false when it holds none.
bool ParseSqliteDateTimeParts(const QString& text, QDate& date, QTime& time) {
    QString t = text.trimmed();
    t.replace(u'T', u' ');
    static const QRegularExpression re(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?: (\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?$)"_qs);
    const auto m = re.match(t);
    if (!m.hasMatch()) return false;
    date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    if (m.hasCaptured(7)) ms = QString(m.captured(7) + u"00"_qs).left(3).toInt();
    time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    return date.isValid() && time.isValid();
}

// On the wall clock's date and time as written, with no time zone: the same text gives the same number
// everywhere, also in the hour a change to summer time skips.
void TimeOf(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    QDate date;
    QTime time;
    if (!ParseSqliteDateTimeParts(QString::fromUtf8(text, sqlite3_value_bytes(args[0])), date, time)) {
        date = ZeroDateTime().date();
        time = QTime(0, 0);
    }
    sqlite3_result_int64(context, date.toJulianDay() * 86'400'000 + time.msecsSinceStartOfDay());
}

} // namespace

int CompareServerCollation(std::string_view a, std::string_view b) {
    return CompareCollation(a, b);
}

int RegisterSqliteFunctions(sqlite3* db) {
    int rc = sqlite3_create_collation_v2(db, kServerCollation, SQLITE_UTF8, nullptr, Collate, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, kTimeFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                        nullptr, TimeOf, nullptr, nullptr, nullptr);
    return rc;
}

QDateTime ZeroDateTime() {
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QDateTime ParseSqliteDateTime(const QString& text) {
    QDate date;
    QTime time;
    return ParseSqliteDateTimeParts(text, date, time) ? QDateTime(date, time) : ZeroDateTime();
}

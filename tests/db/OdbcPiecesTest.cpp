// Reading a column in pieces by SQLGetData's rules, from a source that answers as a driver may: lengths given or
// not (SQL_NO_TOTAL), the last piece marked by SQL_SUCCESS. No driver on this machine leaves a length out, so the
// pieces come from a script of what such a driver writes and returns.
#include "db/OdbcPieces.h"

#include <gtest/gtest.h>

#include <sqlext.h>

#include <cstring>
#include <vector>

namespace {

// One answer of SQLGetData: the code, the indicator, and what the driver writes into the buffer (a text with its
// terminator, cut to the buffer as a driver cuts it).
struct Piece {
    SQLRETURN rc;
    SQLLEN indicator;
    QByteArray written;
};

// Plays the pieces in order, then SQL_NO_DATA; counts the calls.
struct Script {
    std::vector<Piece> pieces;
    size_t next = 0;
    SQLRETURN operator()(SQLPOINTER buffer, SQLLEN bytes, SQLLEN* indicator) {
        if (next >= pieces.size()) return SQL_NO_DATA;
        const Piece& p = pieces[next++];
        std::memcpy(buffer, p.written.constData(), std::min<size_t>(size_t(p.written.size()), size_t(bytes)));
        *indicator = p.indicator;
        return p.rc;
    }
};

QByteArray Wide(const QString& text, bool terminated = true) {
    QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (terminated) bytes.append(2, '\0');
    return bytes;
}

const QString kFull = QString(1023, u'x'); // what a full text buffer holds besides its terminator

std::optional<QString> Text(Script script, bool* ok = nullptr) {
    std::optional<QString> text = u"(untouched)"_qs;
    const bool read = ReadTextPieces(std::ref(script), text);
    if (ok) *ok = read;
    return text;
}

// A driver that gives no length takes only what it wrote: a short last piece after a full one brings none of the
// full one's bytes behind its terminator, and SQL_SUCCESS ends the text without a further call.
TEST(OdbcPiecesTest, TextOfUnknownLengthTakesOnlyWhatTheDriverWrote) {
    EXPECT_EQ(Text({{{SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, Wide(kFull)}, {SQL_SUCCESS, SQL_NO_TOTAL, Wide(u"yz"_qs)}}}),
              kFull + u"yz"_qs);
    EXPECT_EQ(Text({{{SQL_SUCCESS, SQL_NO_TOTAL, Wide(u"sem alho"_qs)}}}), u"sem alho"_qs);
    // A warning that cut nothing: the text is what was written, and the next call says there is no more.
    EXPECT_EQ(Text({{{SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, Wide(u"bem passado"_qs)}}}), u"bem passado"_qs);
    // A driver that writes no terminator at all: nothing of an earlier piece shows through.
    EXPECT_EQ(Text({{{SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, Wide(kFull)},
                     {SQL_SUCCESS, SQL_NO_TOTAL, Wide(u"ab"_qs, false)}}}),
              kFull + u"ab"_qs);
}

TEST(OdbcPiecesTest, TextOfKnownLengthInOneOrManyPieces) {
    const QString longText = QString(1500, u'a') + u"ç€"_qs;
    EXPECT_EQ(Text({{{SQL_SUCCESS_WITH_INFO, SQLLEN(longText.size() * 2), Wide(longText.left(1023))},
                     {SQL_SUCCESS, SQLLEN((longText.size() - 1023) * 2), Wide(longText.mid(1023))}}}),
              longText);
    // Exactly a full buffer: one piece.
    Script whole{{{SQL_SUCCESS, SQLLEN(kFull.size() * 2), Wide(kFull)}, {SQL_SUCCESS, 2, Wide(u"!"_qs)}}};
    std::optional<QString> text;
    ASSERT_TRUE(ReadTextPieces(std::ref(whole), text));
    EXPECT_EQ(text, kFull);
    EXPECT_EQ(whole.next, 1u) << "read past a text that was whole";
    EXPECT_EQ(Text({{{SQL_SUCCESS, 0, Wide(u""_qs)}}}), u""_qs);
}

TEST(OdbcPiecesTest, NullAndFailure) {
    EXPECT_EQ(Text({{{SQL_SUCCESS, SQL_NULL_DATA, {}}}}), std::nullopt);
    bool ok = true;
    Text({{{SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, Wide(kFull)}, {SQL_ERROR, 0, {}}}}, &ok);
    EXPECT_FALSE(ok);
}

// Bytes carry no terminator: a cut piece of unknown length is the full buffer, a last one cannot be measured and
// fails rather than taking the buffer's stale bytes.
TEST(OdbcPiecesTest, BinaryOfUnknownLengthFailsRatherThanGuess) {
    const QByteArray full(4096, 'b');
    Script known{{{SQL_SUCCESS_WITH_INFO, 5000, full}, {SQL_SUCCESS, 904, QByteArray(904, 'c')}}};
    std::optional<QByteArray> bytes;
    ASSERT_TRUE(ReadBinaryPieces(std::ref(known), bytes));
    EXPECT_EQ(bytes, full + QByteArray(904, 'c'));

    Script unknown{{{SQL_SUCCESS_WITH_INFO, SQL_NO_TOTAL, full}, {SQL_SUCCESS, SQL_NO_TOTAL, QByteArray(3, 'c')}}};
    EXPECT_FALSE(ReadBinaryPieces(std::ref(unknown), bytes));

    Script null{{{SQL_SUCCESS, SQL_NULL_DATA, {}}}};
    ASSERT_TRUE(ReadBinaryPieces(std::ref(null), bytes));
    EXPECT_EQ(bytes, std::nullopt);
}

} // namespace

/*
 * Checks the database layer from its texts up to its connections: the catalogue's SQL Server
 * statements and the parser that turns named parameters into markers, then data sets and
 * transactions over a real SQLite file, then the reading of data links. The SQLite tests share a
 * fixture that opens one connection on a fresh file and binds the centre range before each body;
 * rows are put in and checked through a separate helper object, not through the data sets under
 * test. The collation and date-time tests hold SQLite to the order SQL Server would give, because
 * the same named statements serve both engines.
 */
#include "kitchen/MonitorSettings.h"
#include "db/_dm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

// ---- statement texts ---------------------------------------------------------------------------

TEST(StatementCatalogueTest, SqlServerTextsAreTheCataloguesLines) {
    // The texts are compared whole, so line breaks count too, even the two that end
    // q_updstatus_all. The position of an entry also matters, because one is picked by index at
    // the end of the test.
    const std::pair<const char*, const char*> expected[] = {
        {"q_pedidos",
         "SELECT pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp, "
         "COUNT(pedidosext.id) AS npedidos FROM pedidos\n"
         "INNER JOIN pedidosext ON (pedidosext.numero=pedidos.numero) AND (pedidosext.status<>5)\n"
         "WHERE pedidosext.impressora >= :cinicial\nAND pedidosext.impressora <= :cfinal\nAND pedidosext.status != 1\n"
         "GROUP BY pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, "
         "pedidos.emp\n"
         "HAVING COUNT(pedidosext.id) > 0\nORDER BY pedidos.inicio ASC"},
        {"q_pedidosext", "SELECT * FROM pedidosext WHERE numero=:numero AND status <> 5\nAND impressora >= :cinicial\n"
                         "AND impressora <= :cfinal\nORDER BY id"},
        {"q_obs", "SELECT numero, codigo, comentario, qtd, descricao FROM pedidosext WHERE id=:id"},
        {"q_onepedido",
         "SELECT pedidos.data, pedidos.inicio, pedidos.mesa, pedidos.lugar, pedidos.emp, empregados.nome "
         "FROM pedidos\nINNER JOIN empregados ON empregados.codigo=pedidos.emp\n"
         "WHERE pedidos.numero=:numero"},
        {"q_oneext", "SELECT * FROM pedidosext WHERE id=:id"},
        {"q_prodcolor", "SELECT isnull(s.fundo, f.fundo) as fundo FROM produtos p\n"
                        "INNER JOIN familias f ON f.codigo=p.familia\nLEFT JOIN subfamilias s ON s.codigo=p.subfam\n"
                        "WHERE p.codigo=:codigo"},
        {"q_centros", "SELECT codigo, descricao FROM centrosprod ORDER BY descricao"},
        {"q_esgot", "SELECT esgotados.codigo,produtos.descricao FROM esgotados INNER JOIN produtos ON "
                    "esgotados.codigo=produtos.codigo"},
        {"q_updstatus", "UPDATE pedidosext\nSET status=:status\nWHERE id=:id"},
        {"q_updstatus_all", "UPDATE pedidosext\nSET status=:status\nWHERE numero=:numero\nAND impressora >= :cinicial\n"
                            "AND impressora <= :cfinal\n\n"},
        {"q_updobs", "UPDATE pedidosext\nSET obs=0\nWHERE obs=1\nAND numero=:numero\nAND impressora>=:cinicial\n"
                     "AND impressora<=:cfinal"},
        {"q_delpedido", "DECLARE @numero INT\nSET @numero=:numero\n\nDELETE FROM pedidos WHERE numero=@numero;\n"
                        "DELETE FROM pedidosext WHERE numero=@numero;"},
        {"q_delpedidomon", "DELETE FROM pedidosbloqueados WHERE numero=:numero;"},
        {"q_addesgot", "DECLARE @codigo INT\nSET @codigo=:codigo\n\nDELETE FROM esgotados WHERE codigo=@codigo;\n\n"
                       "INSERT INTO esgotados (codigo)\nVALUES (@codigo)"},
        {"q_delesgot", "DECLARE @codigo INT\nSET @codigo=:codigo\n\nDELETE FROM esgotados WHERE codigo=@codigo;"},
        {"q_init", "DELETE FROM mensagens;\nDELETE FROM esgotados;"},
        {"q_restart", "DELETE FROM mensagens;\nDELETE FROM esgotados;\nDELETE FROM pedidos;\nDELETE FROM pedidosext;"},
        {"q_restartmon", "DELETE FROM pedidosbloqueados"},
        {"q_linestatus", "SELECT id, status FROM pedidosext WITH (UPDLOCK)\nWHERE id=:id"},
        {"q_orderstatus", "SELECT id, status FROM pedidosext WITH (UPDLOCK, HOLDLOCK)\nWHERE numero=:numero\n"
                          "AND impressora >= :cinicial\nAND impressora <= :cfinal\nORDER BY id"},
    };
    // Twenty texts are listed, so the catalogue must hold 25 in all. A statement added to it fails
    // the count until it is listed here or the 5 is raised.
    for (const auto& [name, text] : expected)
        EXPECT_EQ(SqlServerText(FindStatementDef(name)), QString::fromUtf8(text)) << name;
    // Plus q_totpedidos, q_usertable, the two page reads (RefreshCycleTest holds those to the per-order reads)
    // and the acknowledgement (RefreshCycleTest, two monitors).
    EXPECT_EQ(StatementCatalogue().size(), std::size(expected) + 5);
    // Entry 11, counted from zero, is q_delpedido; an entry inserted above it would shift this
    // check. The data module's connection is not opened here, and its statement then shows the SQL
    // Server text.
    Tdm dm;
    EXPECT_EQ(dm.q_delpedido.SQL(), QString::fromUtf8(expected[11].second));
}

// Named parameters become one '?' each for ODBC, in order of occurrence; quoted text, bracketed names and
// times keep their colons.
TEST(StatementTextTest, ParametersOutsideQuotesBecomeMarkers) {
    struct Case {
        QString sql, positional;
        QStringList params;
    };
    // Markers are bound by position, so a name used twice is listed twice: x, y, x in the first
    // case. A colon opens a parameter only when a letter or underscore follows and no other colon
    // stands before it, so '::int' and 'b:1' stay while ':_d' becomes a marker. The doubled quote
    // in 'it''s :y' must not end the quoted text, or :y would be taken for a parameter.
    const Case cases[] = {
        {u"SELECT * FROM t WHERE a = :x AND b >= :y AND c <= :x"_qs, u"SELECT * FROM t WHERE a = ? AND b >= ? AND c <= ?"_qs,
         {u"x"_qs, u"y"_qs, u"x"_qs}},
        {u":first,:second_2"_qs, u"?,?"_qs, {u"first"_qs, u"second_2"_qs}},
        {u"SELECT '12:30', 'Obs :x', 'it''s :y', \"col:z\", [a:b] FROM t WHERE n=:n"_qs,
         u"SELECT '12:30', 'Obs :x', 'it''s :y', \"col:z\", [a:b] FROM t WHERE n=?"_qs, {u"n"_qs}},
        {u"SELECT a::int, b:1, c :_d FROM t"_qs, u"SELECT a::int, b:1, c ? FROM t"_qs, {u"_d"_qs}},
        {u"SELECT 1"_qs, u"SELECT 1"_qs, {}},
    };
    for (const Case& c : cases) {
        const StatementText t = StatementText::Parse(c.sql);
        EXPECT_EQ(t.sql, c.sql);
        EXPECT_EQ(t.positional, c.positional) << c.sql.toStdString();
        EXPECT_EQ(t.params, c.params) << c.sql.toStdString();
    }
}

// ---- statements on a real SQLite file ----------------------------------------------------------

// Only what is particular to SQLite; the statements' cases run on both engines in KitchenEnginesTest
// (tests/tds/TdsKitchenTest.cpp).
class KitchenDatabaseTest : public ::testing::Test {
protected:
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The folder therefore outlives everything that uses the file in it, and totals,
    // which is built on dm.cn, goes before dm does.
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    Tdm dm;
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    MonitorSettings settings;
    // A fixed moment keeps the expected values independent of the clock.
    QDateTime t0{QDate(2026, 12, 15), QTime(12, 0)};

    void SetUp() override {
        dm.cn.OpenInitString(db.InitString());
        // q_pedidos and q_pedidosext both filter on cinicial and cfinal, so the range has to be
        // bound before a test opens either of them.
        BindCentreRange(settings, dm, totals); // every centre
    }
};

TEST_F(KitchenDatabaseTest, SnapshotNavigationAndTypedReads) {
    db.AddOrder(1, t0, t0.addSecs(600), 5, 0);
    db.AddLine(1, 10, u"Meia dose"_qs, u"0.5"_qs, 0, 1, u"Sem sal\r\nBem passado"_qs, 1);
    db.AddLine(1, 11, u"Dois"_qs, u"2"_qs, 0, 1);
    db.AddLine(1, 12, u"Nulo"_qs, QString(), 0, 1);
    db.Exec(u"INSERT INTO pedidosext (numero, impressora, status) VALUES (1, 1, 0)"_qs); // the rest null
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open();
    // The statement orders by id, so the cursor meets the rows as they were added: the half
    // portion, the two, the null quantity and the nearly empty row.
    TDataSet& q = dm.q_pedidosext;
    EXPECT_EQ(q.RecordCount(), 4);
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), u"0.5"_qs);
    EXPECT_EQ(q.AsMemo(u"comentario"_qs), u"Sem sal\r\nBem passado"_qs);
    q.MoveBy(1);
    // Field names are found whatever their case.
    EXPECT_EQ(q.AsDecimal(u"QTD"_qs), u"2"_qs);
    q.Next();
    // A null quantity reads as an empty text, which keeps it apart from a stored zero.
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), QString());
    q.Next();
    // The other typed reads turn null into the type's own empty value instead of throwing: 0, an
    // empty text, and midnight on 30 December 1899, the day zero of OLE Automation dates. A caller
    // that must tell null from 0 cannot do so with AsInteger.
    EXPECT_EQ(q.AsInteger(u"obs"_qs), 0);
    EXPECT_EQ(q.AsString(u"descricao"_qs), QString());
    EXPECT_EQ(q.AsDateTime(u"data"_qs), ZeroDateTime());
    EXPECT_EQ(ZeroDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    q.Next();
    EXPECT_TRUE(q.Eof());
    // Eof is a position after the last row, so the first Prior returns to row four and the second
    // reaches row three.
    q.Prior();
    q.Prior();
    EXPECT_EQ(q.AsString(u"descricao"_qs), u"Nulo"_qs);
    // A step of ten from row three runs past the four rows and stops at Eof.
    q.MoveBy(10);
    EXPECT_TRUE(q.Eof());
    // FindField is the way to ask whether a column exists; a typed read of a column that is absent
    // throws instead of giving an empty value.
    EXPECT_FALSE(q.FindField(u"urgente"_qs));
    EXPECT_THROW(q.AsInteger(u"no_such_column"_qs), DatabaseError);
    q.Close();
    EXPECT_TRUE(q.Eof());
}

// A text holding two statements is refused before anything runs, rather than running only the first.
TEST_F(KitchenDatabaseTest, OneStatementPerText) {
    db.AddOrder(1, t0, t0, 5, 0);
    dm.q_usertable.SetSQL(u"UPDATE pedidos SET mesa = 7; DELETE FROM pedidos"_qs);
    // The exception is caught by hand because its message is checked as well as its type.
    try {
        dm.q_usertable.ExecSQL();
        ADD_FAILURE() << "a text of two statements ran";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"multiple statements"_qs)) << e.what();
    }
    // The result '1:5' means that order 1 still exists with mesa 5, so neither the update to 7 nor
    // the delete took effect.
    EXPECT_EQ(db.Scalar(u"SELECT group_concat(numero || ':' || mesa) FROM pedidos"_qs).toString(), u"1:5"_qs);
    dm.q_usertable.SetSQL(u"UPDATE pedidos SET mesa = 8;  \n"_qs); // a closing semicolon is no second statement
    dm.q_usertable.ExecSQL();
    EXPECT_EQ(db.Scalar(u"SELECT mesa FROM pedidos"_qs).toInt(), 8);
}

// A group takes SQLite's write lock when it begins (BEGIN IMMEDIATE), so it never fails half-way for want of it,
// and holds it until it ends; a statement failing inside it releases the lock at once, not when the group ends.
TEST_F(KitchenDatabaseTest, AGroupHoldsTheWriteLockUntilItEndsOrFails) {
    db.AddOrder(1, t0, t0, 5, 0);
    db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
    // SQLite triggers fire once for each row, so the line added above is what makes deleting order
    // 1 fail inside the group.
    db.Exec(u"CREATE TRIGGER recusa BEFORE DELETE ON pedidosext BEGIN SELECT RAISE(ABORT, 'recusado'); END"_qs);
    struct Writer { // another monitor, giving up at once when the file is locked
        // The name is declared before the link because members are initialised in that order and
        // the link is registered under it.
        QString name = u"another-writer"_qs;
        QSqlDatabase link;
        explicit Writer(const QString& file) : link(QSqlDatabase::addDatabase(u"QSQLITE"_qs, name)) {
            link.setDatabaseName(file);
            // Without this, Qt's driver would wait several seconds for the lock before each
            // refused write returned.
            link.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=0"_qs);
            link.open();
        }
        ~Writer() {
            link.close();
            // Qt wants no handle on a connection left when it is removed, so the member is
            // replaced by an empty one first; otherwise it warns that the connection is still in
            // use.
            link = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        bool Write() { return QSqlQuery(link).exec(u"UPDATE pedidos SET mesa = mesa + 1"_qs); }
    } other(db.File());
    ASSERT_TRUE(other.Write());
    {
        TTransaction tx(dm.cn);
        EXPECT_FALSE(other.Write()) << "another writer got in before the group's first statement";
    }
    // Leaving the block ended the group, although no statement ran in it, and gave the lock back.
    EXPECT_TRUE(other.Write());
    {
        TTransaction tx(dm.cn);
        dm.q_delpedido.Bind(u"numero"_qs, 1);
        EXPECT_THROW(dm.q_delpedido.ExecSQL(), DatabaseError);
        EXPECT_TRUE(other.Write()) << "the failed group still holds the lock";
    }
    // Order 1 began with mesa 5, and each write that got through added one: before the first
    // group, between the two, and after the failure, which makes 8. The refused write added
    // nothing. That the row can still be read also shows that the failed deletion left the order
    // in place.
    EXPECT_EQ(db.Scalar(u"SELECT mesa FROM pedidos"_qs).toInt(), 8);
}

TEST_F(KitchenDatabaseTest, DecimalsAndDateTimesInTheirStoredForms) {
    // Decimal texts lose their trailing zeros, and the point with them when nothing is left behind
    // it. Floating values are rounded to four places first, so 1.23456 gives 1.2346, and 0.1 +
    // 0.2, which is slightly more than 0.3 in binary, gives 0.3.
    EXPECT_EQ(ShortestDecimal(QVariant(u"12.3400"_qs)), u"12.34"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(u"3.0000"_qs)), u"3"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(u"-0.2500"_qs)), u"-0.25"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(2.0)), u"2"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(0.1 + 0.2)), u"0.3"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(1.23456)), u"1.2346"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(qlonglong(7))), u"7"_qs);
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15 09:05:07"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7)));
    // The digits after the point are a fraction of a second, so .25 means 250 milliseconds, not
    // 25.
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15T09:05:07.25"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7, 250)));
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15 09:05"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5)));
    EXPECT_EQ(ParseSqliteDateTime(u"rubbish"_qs), ZeroDateTime());
    // A date-time written by SQLite's own functions reads back.
    db.AddOrder(9, t0, t0, 1, 0);
    db.Exec(u"UPDATE pedidos SET fim = datetime('2026-12-15 12:30:00', '+90 seconds') WHERE numero = 9"_qs);
    // q_pedidos joins each order to its lines, so without this one order 9 would not be returned
    // at all.
    db.AddLine(9, 1, u"x"_qs, u"1"_qs, 0, 1);
    dm.q_pedidos.Open();
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"fim"_qs), QDateTime(QDate(2026, 12, 15), QTime(12, 31, 30)));
}

// ---- SQL Server's collation and date-times on SQLite --------------------------------------------

// The collation the SQLite renderings group and sort text with, against what Latin1_General_CI_AS answers:
// case and trailing spaces aside, accents counted, an accented letter beside its base, then a hyphen or an
// apostrophe. Each case holds both ways round.
TEST(ServerCollationTest, ComparesAsLatin1GeneralCiAs) {
    struct Case {
        const char* a;
        const char* b;
        int sign; // of a compared with b
    };
    // Accents decide only when the base letters tie. 'Área' comes before 'Areia' because 'area'
    // and 'areia' already differ at the fourth letter, a before i, while 'Area' and 'Área' have
    // the same letters and the accent puts the second one later. In the same way 'Açorda' precedes
    // 'Acordar', whose extra letter counts for more than the cedilla.
    const Case cases[] = {
        {"Sopa", "sopa", 0},
        {"SOPA", "sopa", 0},
        {"Bitoque", "Bitoque ", 0},
        {"Bitoque", "Bitoque   ", 0},
        {"", "  ", 0},
        {" Bitoque", "Bitoque", -1}, // leading spaces count
        {"ÁREA", "área", 0},
        {"Pão", "PÃO", 0},
        {"Ç", "ç", 0},
        {"Area", "Área", -1},
        {"area", "Área", -1},
        {"Área", "Areia", -1},
        {"Área", "B", -1},
        {"Área", "bar", -1},
        {"bar", "Zona", -1},
        {"Acorda", "Açorda", -1},
        {"Açorda", "Acordar", -1},
        {"pao", "Pão", -1},
        {"e\xCC\x81", "é", 0}, // a combining accent is the accented letter
        {"á", "à", -1},
        {"Straße", "STRASSE", 0},
        {"Æble", "aeble", 0},
        {"coop", "co-op", -1},
        {"co-op", "cop", -1},
        {"dont", "don't", -1},
        {"a b", "ab", -1}, // a space is a symbol: before the letters
        {"!", "0", -1},
        {"10", "9", -1},
        {"9", "a", -1},
        {"z", "Σ", -1},
        {"Σ", "σ", 0},
        {"\xFF", "\xFE", 1}, // bytes that are no UTF-8 still compare apart
    };
    for (const Case& c : cases) {
        // Only the sign of the result has a meaning, so it is clamped to -1, 0 or 1 before
        // comparing. The second check swaps the texts and expects the opposite sign, which a sort
        // depends on; equal pairs expect 0 both ways.
        EXPECT_EQ(std::clamp(CompareServerCollation(c.a, c.b), -1, 1), c.sign) << c.a << " with " << c.b;
        EXPECT_EQ(std::clamp(CompareServerCollation(c.b, c.a), -1, 1), -c.sign) << c.b << " with " << c.a;
    }
}

// The program's SQLite connection carries the collation and the time function, and carries them again once a
// dropped link is reopened.
TEST_F(KitchenDatabaseTest, TheSqliteLinkComparesAsTheServerAfterReconnecting) {
    // These names are added in plain byte order, where 'Z' is below 'b' and the first byte of 'Á'
    // is above both. The expected order is the exact reverse, so neither a binary comparison nor
    // the order of insertion can pass.
    db.AddCentre(1, u"Zona"_qs);
    db.AddCentre(2, u"bar"_qs);
    db.AddCentre(3, u"Área"_qs);
    for (int pass = 0; pass < 2; ++pass) {
        dm.q_centros.Open();
        QStringList names;
        for (; !dm.q_centros.Eof(); dm.q_centros.Next()) names.append(dm.q_centros.AsString(u"descricao"_qs));
        EXPECT_EQ(names, (QStringList{u"Área"_qs, u"bar"_qs, u"Zona"_qs})) << "pass " << pass;
        // SQLite keeps collations and functions per connection, so those registered on the dropped
        // link are gone with it. The second pass succeeds only if they are registered again when
        // the link is reopened.
        dm.cn.Invalidate();
    }
    // As text, '2026-12-15 9:00' sorts after '2026-12-15 12:00:00', because '9' is greater than
    // '1'. As a time it is three hours earlier, so order 2 coming first shows that q_pedidos
    // orders by the moment and not by the characters.
    db.Exec(u"INSERT INTO pedidos (numero, inicio) VALUES (1, '2026-12-15 12:00:00'), (2, '2026-12-15 9:00')"_qs);
    db.AddLine(1, 1, u"x"_qs, u"1"_qs, 0, 1);
    db.AddLine(2, 1, u"x"_qs, u"1"_qs, 0, 1);
    dm.q_pedidos.Open();
    ASSERT_EQ(dm.q_pedidos.RecordCount(), 2);
    EXPECT_EQ(dm.q_pedidos.AsInteger(u"numero"_qs), 2);
}

// The reader's forms of a date-time text, which fornalha_time reads alike.
TEST(SqliteDateTimeTest, AcceptedForms) {
    const QDate day(2026, 12, 15);
    // Seconds, or the whole time, may be missing, the hour may have one digit, and spaces around
    // the text are ignored. A longer fraction is cut to milliseconds, so .123456 gives 123. A zone
    // suffix or a day that does not exist, such as 30 February, gives the zero date rather than an
    // error or a day moved into March.
    const std::pair<QString, QDateTime> cases[] = {
        {u"2026-12-15 09:05:07"_qs, QDateTime(day, QTime(9, 5, 7))},
        {u"2026-12-15T09:05:07.25"_qs, QDateTime(day, QTime(9, 5, 7, 250))},
        {u"2026-12-15 09:05"_qs, QDateTime(day, QTime(9, 5))},
        {u"2026-12-15 9:05"_qs, QDateTime(day, QTime(9, 5))},
        {u" 2026-12-15 09:05:07.123456 "_qs, QDateTime(day, QTime(9, 5, 7, 123))},
        {u"2026-12-15"_qs, QDateTime(day, QTime(0, 0))},
        {u"2026-12-15 09:05:07Z"_qs, ZeroDateTime()},
        {u"2026-02-30 09:05"_qs, ZeroDateTime()},
        {u"rubbish"_qs, ZeroDateTime()},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseSqliteDateTime(text), expected) << text.toStdString();
}

// ---- the data link -----------------------------------------------------------------------------

TEST(DataLinkFileTest, ReadsWindowsUtf8AndAnsiFiles) {
    TempFolder tmp;
    tmp.Write(u"a.udl"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"a.udl"_qs)), u"Provider=SQLite;Data Source=cozinha.db"_qs);
    tmp.Write(u"b.udl"_qs, "\xEF\xBB\xBF[oledb]\n; comment\nProvider=SQLite;Data Source=caf\xC3\xA9.db\n");
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"b.udl"_qs)), u"Provider=SQLite;Data Source=café.db"_qs);
    // This file has no byte order mark, and its lone byte E9 is not valid UTF-8, so it has to be
    // read as ANSI, where it is é. The marked file before it holds the same letter as the two
    // bytes C3 A9.
    tmp.Write(u"c.udl"_qs, "[oledb]\r\nProvider=SQLite;Data Source=caf\xE9.db\r\n");
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"c.udl"_qs)), u"Provider=SQLite;Data Source=café.db"_qs);
    // A file with a header and comments but no init string is an error, the same as a missing
    // file, and not an empty string.
    tmp.Write(u"d.udl"_qs, "[oledb]\r\n; nothing else\r\n");
    EXPECT_THROW(ReadDataLinkFile(tmp.Path(u"d.udl"_qs)), DataLinkError);
    EXPECT_THROW(ReadDataLinkFile(tmp.Path(u"missing.udl"_qs)), DataLinkError);
}

TEST(DataLinkFileTest, InitStringValuesMayBeQuoted) {
    // Inside quotes a semicolon belongs to the value and a doubled quote stands for one, so the
    // password comes out as a;b"c. Single quotes serve as well as double ones. The keys are looked
    // up in lower case, and spaces around the equals sign belong to neither side.
    const auto p = ParseInitString(u"Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";User ID='x y';Data Source = srv ;"_qs);
    EXPECT_EQ(p.value(u"password"_qs), u"a;b\"c"_qs);
    EXPECT_EQ(p.value(u"user id"_qs), u"x y"_qs);
    EXPECT_EQ(p.value(u"data source"_qs), u"srv"_qs);
    EXPECT_THROW(ParseInitString(u"Provider=SQLOLEDB;Password=\"open"_qs), DataLinkError);
    EXPECT_THROW(ParseInitString(u"Provider"_qs), DataLinkError);
}

TEST(DataLinkFileTest, ConnectionFailuresRaiseAndOpenNothing) {
    TempFolder tmp;
    // The three cases are a file that does not exist, a provider that is not supported and a link
    // without a data source.
    const QStringList bad = {u"Provider=SQLite;Data Source="_qs + tmp.Path(u"absent.db"_qs),
                             u"Provider=Jet.OLEDB.4.0;Data Source=x.mdb"_qs, u"Provider=SQLite"_qs};
    for (const QString& init : bad) {
        TConnection cn;
        EXPECT_THROW(cn.OpenInitString(init), DatabaseError) << init.toStdString();
        EXPECT_FALSE(cn.Connected());
        // SQLite by default creates a file that is missing when it opens it, so a wrong path could
        // otherwise leave an empty database behind and hide the mistake.
        EXPECT_FALSE(QFileInfo::exists(tmp.Path(u"absent.db"_qs)));
    }
    TConnection cn;
    EXPECT_THROW(cn.Open(tmp.Path(u"Petisco.UDL"_qs)), DatabaseError);
    // SQLite opens a file without reading it and notices a wrong format only at the first access,
    // so the connection has to touch the content while opening for this to throw there.
    tmp.Write(u"junk.db"_qs, QByteArray(4096, 'j'));
    EXPECT_THROW(cn.OpenInitString(u"Provider=SQLite;Data Source="_qs + tmp.Path(u"junk.db"_qs)), DatabaseError);
}

TEST(DataLinkFileTest, SqliteFileIsRelativeToTheWorkingDirectory) {
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    tmp.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    const QString old = QDir::currentPath();
    QDir::setCurrent(tmp.Path());
    Tdm dm;
    // The check is an EXPECT, which does not leave the test when it fails, so the working
    // directory is still put back for the tests that follow.
    EXPECT_NO_THROW(dm.cn.Open(u"Petisco.UDL"_qs));
    QDir::setCurrent(old);
    EXPECT_TRUE(dm.cn.Connected());
    KitchenDb fresh(tmp.Path(u"cozinha.db"_qs), false);
    // The journal mode is recorded in the database file itself, so a second connection can read
    // it.
    EXPECT_EQ(fresh.Scalar(u"PRAGMA journal_mode"_qs).toString(), u"wal"_qs);
}

} // namespace

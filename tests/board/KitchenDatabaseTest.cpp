/*
 * Runs the kitchen board's catalogued SQL statements against a real SQLite file and checks the
 * rows read, the rows changed and the errors raised. The first test compares the SQL Server texts
 * with fixed copies, and the last group covers the data link file and opening a connection from
 * it. In between, the tests share a fixture: db fills and inspects the file directly, while dm,
 * totals and esgot run the statements under test through dm.cn. Parameters are bound before Open
 * or ExecSQL and stay bound between runs, so a test rebinds only what changes.
 */
#include "board/MonitorSettings.h"
#include "board/_dm.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// ---- statement texts ---------------------------------------------------------------------------

TEST(StatementCatalogueTest, SqlServerTextsAreTheCataloguesLines) {
    // Texts are compared character for character, so line breaks count, down to the empty line
    // that ends q_updstatus_all. The order of the entries matters too, because one of them is
    // picked by index below.
    const std::pair<const char*, const char*> expected[] = {
        {"q_pedidos",
         "SELECT pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp, "
         "COUNT(pedidosext.id) AS npedidos FROM pedidos\n"
         "INNER JOIN pedidosext ON (pedidosext.numero=pedidos.numero) AND (pedidosext.status<>5)\n"
         "WHERE pedidosext.impressora >= :cinicial\nAND pedidosext.impressora <= :cfinal\nAND pedidosext.status != 1\n"
         "GROUP BY pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp\n"
         "HAVING COUNT(pedidosext.id) > 0\nORDER BY pedidos.inicio ASC"},
        {"q_pedidosext", "SELECT * FROM pedidosext WHERE numero=:numero AND status <> 5\nAND impressora >= :cinicial\n"
                         "AND impressora <= :cfinal\nORDER BY id"},
        {"q_obs", "SELECT numero, codigo, comentario, qtd, descricao FROM pedidosext WHERE id=:id"},
        {"q_onepedido", "SELECT pedidos.data, pedidos.inicio, pedidos.mesa, pedidos.lugar, pedidos.emp, empregados.nome "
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
    };
    for (const auto& [name, text] : expected) EXPECT_EQ(SqlServerText(FindStatementDef(name)), QString::fromUtf8(text)) << name;
    // A statement added to the catalogue without an entry here makes this count fail. With 18
    // entries above, the catalogue must hold 20.
    EXPECT_EQ(StatementCatalogue().size(), std::size(expected) + 2); // plus q_totpedidos and q_usertable
    Tdm dm;
    // Index 11 is q_delpedido, so an entry inserted above it means changing this number. The check
    // is made on a Tdm that was never connected, whose dataset already carries the SQL Server
    // text.
    EXPECT_EQ(dm.q_delpedido.SQL(), QString::fromUtf8(expected[11].second));
}

// ---- statements on a real SQLite file ----------------------------------------------------------

class KitchenDatabaseTest : public ::testing::Test {
protected:
    // Declaration order matters from here on: db needs the folder's path, and totals and esgot
    // need dm.cn. Destruction runs backwards, so the datasets go before the connection they use,
    // and the folder goes last.
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    Tdm dm;
    // These two datasets are not members of dm, so the fixture builds them from their catalogue
    // entries on the same connection.
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet esgot{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings;
    // A fixed start time keeps the expected order and date-times independent of the clock.
    QDateTime t0{QDate(2026, 12, 15), QTime(12, 0)};

    void SetUp() override {
        dm.cn.OpenInitString(db.InitString());
        // Gives the range parameters a value before a test opens anything. With centre 0 the tests
        // see lines of centres 1 to 3, but not one at -1.
        BindRange(0);
    }
    void BindRange(int centre) {
        settings.ProductionCentre = centre;
        // totals is passed separately because it lives outside dm. This only binds: a dataset
        // shows the new range after its next Open().
        BindCentreRange(settings, dm, totals);
    }
    // Collects one integer column in row order. It moves the dataset's own cursor and leaves it at
    // Eof, so a test that reads fields afterwards must call First() again.
    QList<int> Column(TDataSet& q, const char* column) {
        QList<int> out;
        for (q.First(); !q.Eof(); q.Next()) out.append(q.AsInteger(QString::fromUtf8(column)));
        return out;
    }
};

// An order is listed when at least one of its lines within the range has a status other than 1 and
// 5. Each order here isolates one reason for being in or out, and the start times differ from the
// order numbers so that sorting by inicio shows.
TEST_F(KitchenDatabaseTest, OrdersOfTheBoardFollowRangeAndStatus) {
    db.AddOrder(1, t0.addSecs(60), t0.addSecs(900), 5, 0);
    db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 1, 1);  // ready here...
    db.AddLine(1, 11, u"Bife"_qs, u"1"_qs, 10, 2); // ...open in another centre
    db.AddOrder(2, t0, t0.addSecs(900), 6, 0);
    db.AddLine(2, 10, u"Sopa"_qs, u"2"_qs, 0, 1);
    db.AddLine(2, 12, u"Vinho"_qs, u"1"_qs, 5, 1);
    db.AddOrder(3, t0.addSecs(30), t0.addSecs(900), 7, 0);
    // Starts at +30 s, so it would come second, between orders 2 and 1, if its line were counted.
    db.AddLine(3, 12, u"Negativo"_qs, u"1"_qs, 0, -1); // below every range
    db.AddOrder(4, t0.addSecs(120), t0.addSecs(900), 8, 0);
    db.AddLine(4, 12, u"Cancelada"_qs, u"1"_qs, 3, 1);

    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{2, 1, 4})); // by inicio, negative centre never seen
    dm.q_pedidos.First();
    // Column() left the cursor at the end, hence the First() above. The first row is order 2: its
    // status 0 line counts and its status 5 line does not, which gives 1.
    EXPECT_EQ(dm.q_pedidos.AsInteger(u"npedidos"_qs), 1);
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"inicio"_qs), t0);

    BindRange(1);
    // Opening a dataset that is already open runs the query again with the new bounds.
    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{2, 4})); // order 1 is all ready in centre 1
    BindRange(2);
    dm.q_pedidos.Open();
    // Order 1 returns through its status 10 line, the only line in centre 2.
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{1}));
}

// Unlike the order list, the line list keeps status 1 and drops only status 5. So of the four
// lines b is the one left out, and d goes as well once the range narrows to centre 1.
TEST_F(KitchenDatabaseTest, OrderLinesIncludeReadyAndCancelledInIdOrder) {
    db.AddOrder(1, t0, t0.addSecs(600), 5, 0);
    const int a = db.AddLine(1, 10, u"A"_qs, u"1"_qs, 1, 1);
    const int b = db.AddLine(1, 10, u"B"_qs, u"1"_qs, 5, 1);
    const int c = db.AddLine(1, 10, u"C"_qs, u"1"_qs, 2, 1);
    const int d = db.AddLine(1, 10, u"D"_qs, u"1"_qs, 10, 3);
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open();
    EXPECT_EQ(Column(dm.q_pedidosext, "id"), (QList<int>{a, c, d}));
    // Fields are looked up by name at run time, so a missing column would otherwise show up only
    // when it is read.
    for (const char* col : {"id", "numero", "mesa", "lugar", "data", "codigo", "descricao", "qtd", "comentario", "status",
                            "obs", "id2", "impressora"})
        EXPECT_TRUE(dm.q_pedidosext.FindField(QString::fromUtf8(col))) << col;
    BindRange(1);
    // numero is still bound to 1 from above; only the bounds have changed.
    dm.q_pedidosext.Open();
    EXPECT_EQ(Column(dm.q_pedidosext, "id"), (QList<int>{a, c}));
    (void)b;
}

// Walks four rows with one cursor, so the steps depend on each other: MoveBy(1) reaches row 2, and
// the next three calls of Next() reach row 3, row 4 and Eof.
TEST_F(KitchenDatabaseTest, SnapshotNavigationAndTypedReads) {
    db.AddOrder(1, t0, t0.addSecs(600), 5, 0);
    db.AddLine(1, 10, u"Meia dose"_qs, u"0.5"_qs, 0, 1, u"Sem sal\r\nBem passado"_qs, 1);
    db.AddLine(1, 11, u"Dois"_qs, u"2"_qs, 0, 1);
    db.AddLine(1, 12, u"Nulo"_qs, QString(), 0, 1);
    db.Exec(u"INSERT INTO pedidosext (numero, impressora, status) VALUES (1, 1, 0)"_qs); // the rest null
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open();
    TDataSet& q = dm.q_pedidosext;
    EXPECT_EQ(q.RecordCount(), 4);
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), u"0.5"_qs);
    EXPECT_EQ(q.AsMemo(u"comentario"_qs), u"Sem sal\r\nBem passado"_qs);
    q.MoveBy(1);
    // The column is qtd in lower case elsewhere: field names are matched without regard to case.
    EXPECT_EQ(q.AsDecimal(u"QTD"_qs), u"2"_qs);
    q.Next();
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), QString());
    q.Next();
    // Null columns read as a neutral value of the type asked for: 0, an empty string or
    // ZeroDateTime(). Code that must tell null from 0 has to ask IsNull().
    EXPECT_EQ(q.AsInteger(u"obs"_qs), 0);
    EXPECT_EQ(q.AsString(u"descricao"_qs), QString());
    EXPECT_EQ(q.AsDateTime(u"data"_qs), ZeroDateTime());
    EXPECT_EQ(ZeroDateTime(), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    q.Next();
    EXPECT_TRUE(q.Eof());
    q.Prior();
    q.Prior();
    // From Eof the first Prior() lands on row 4 and the second on row 3.
    EXPECT_EQ(q.AsString(u"descricao"_qs), u"Nulo"_qs);
    q.MoveBy(10);
    // A move past the end stops at Eof and raises nothing.
    EXPECT_TRUE(q.Eof());
    // FindField() is the way to probe for an optional column, since the typed readers throw when
    // the name is unknown.
    EXPECT_FALSE(q.FindField(u"urgente"_qs));
    EXPECT_THROW(q.AsInteger(u"no_such_column"_qs), DatabaseError);
    q.Close();
    // A closed dataset reports Eof, so a loop that tests Eof() simply does not run.
    EXPECT_TRUE(q.Eof());
}

// ShortestDecimal() drops trailing zeros from text as well as numbers, and rounds doubles to four
// places: 1.23456 becomes 1.2346, and the binary noise in 0.1 + 0.2 disappears.
TEST_F(KitchenDatabaseTest, DecimalsAndDateTimesInTheirStoredForms) {
    EXPECT_EQ(ShortestDecimal(QVariant(u"12.3400"_qs)), u"12.34"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(u"3.0000"_qs)), u"3"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(u"-0.2500"_qs)), u"-0.25"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(2.0)), u"2"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(0.1 + 0.2)), u"0.3"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(1.23456)), u"1.2346"_qs);
    EXPECT_EQ(ShortestDecimal(QVariant(qlonglong(7))), u"7"_qs);
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15 09:05:07"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7)));
    // The fraction is a part of a second, so .25 means 250 ms and not 25. Both T and a space are
    // accepted between date and time.
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15T09:05:07.25"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7, 250)));
    EXPECT_EQ(ParseSqliteDateTime(u"2026-12-15 09:05"_qs), QDateTime(QDate(2026, 12, 15), QTime(9, 5)));
    // Unreadable text gives the same value as a null column instead of an exception.
    EXPECT_EQ(ParseSqliteDateTime(u"rubbish"_qs), ZeroDateTime());
    // A date-time written by SQLite's own functions reads back.
    db.AddOrder(9, t0, t0, 1, 0);
    // 12:30:00 plus 90 seconds is 12:31:30, stored as text by SQLite itself.
    db.Exec(u"UPDATE pedidos SET fim = datetime('2026-12-15 12:30:00', '+90 seconds') WHERE numero = 9"_qs);
    // Without an open line the order would not appear in q_pedidos at all.
    db.AddLine(9, 1, u"x"_qs, u"1"_qs, 0, 1);
    dm.q_pedidos.Open();
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"fim"_qs), QDateTime(QDate(2026, 12, 15), QTime(12, 31, 30)));
}

// The steps build on each other: each command runs on the rows the previous ones left. Lines a, b
// and c belong to order 1 in centres 1, 1 and 2, while the line called other belongs to order 2 in
// centre 1, so a missing condition on order or centre would change a row that must stay as it was.
TEST_F(KitchenDatabaseTest, CommandsChangeWhatTheySay) {
    db.AddOrder(1, t0, t0.addSecs(600), 5, 0);
    const int a = db.AddLine(1, 10, u"A"_qs, u"1"_qs, 5, 1, u"c"_qs, 1);
    const int b = db.AddLine(1, 10, u"B"_qs, u"1"_qs, 2, 1, u"c"_qs, 1);
    const int c = db.AddLine(1, 10, u"C"_qs, u"1"_qs, 0, 2, u"c"_qs, 1);
    db.AddOrder(2, t0, t0.addSecs(600), 6, 0);
    const int other = db.AddLine(2, 10, u"D"_qs, u"1"_qs, 0, 1, u"c"_qs, 1);
    db.Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (1), (1), (2)"_qs);

    dm.q_updstatus.Bind(u"status"_qs, 10);
    dm.q_updstatus.Bind(u"id"_qs, other);
    dm.q_updstatus.ExecSQL();
    EXPECT_EQ(db.Status(other), 10);
    // Only id is rebound; status keeps the 10 bound above.
    dm.q_updstatus.Bind(u"id"_qs, 99999); // no such line: nothing happens, nothing raised
    EXPECT_NO_THROW(dm.q_updstatus.ExecSQL());

    BindRange(1);
    dm.q_updstatus_all.Bind(u"status"_qs, 1);
    dm.q_updstatus_all.Bind(u"numero"_qs, 1);
    dm.q_updstatus_all.ExecSQL();
    EXPECT_EQ(db.Status(a), 1); // eliminated and cancelled lines in range rewritten too
    EXPECT_EQ(db.Status(b), 1);
    EXPECT_EQ(db.Status(c), 0); // other centre untouched
    EXPECT_EQ(db.Status(other), 10);

    dm.q_updobs.Bind(u"numero"_qs, 1);
    dm.q_updobs.ExecSQL();
    // The inner query fixes the sequence as a, b, c, other. The range is still centre 1, so a and
    // b are cleared, c keeps its mark because of its centre, and other because of its order.
    EXPECT_EQ(db.Scalar(u"SELECT group_concat(obs, ',') FROM (SELECT obs FROM pedidosext ORDER BY id)"_qs).toString(),
              u"0,0,1,1"_qs);

    dm.q_delpedido.Bind(u"numero"_qs, 1); // every centre, not only the range
    dm.q_delpedido.ExecSQL();
    dm.q_delpedidomon.Bind(u"numero"_qs, 1);
    dm.q_delpedidomon.ExecSQL();
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidos"_qs).toInt(), 1);
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosext WHERE numero = 1"_qs).toInt(), 0);
    // Order 1 was inserted twice and both rows go, which leaves the row of order 2.
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosbloqueados"_qs).toInt(), 1);
    EXPECT_NO_THROW(dm.q_delpedido.ExecSQL()); // twice: nothing

    dm.q_restart.ExecSQL();
    // q_restart does not touch pedidosbloqueados, so it takes both commands to empty the five
    // tables checked below.
    dm.q_restartmon.ExecSQL();
    for (const char* table : {"pedidos", "pedidosext", "pedidosbloqueados", "esgotados", "mensagens"})
        EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM "_qs + QString::fromUtf8(table)).toInt(), 0) << table;
}

// Covers the sold-out list first and then the totals. q_init in the middle empties esgotados and
// mensagens, but the totals read the order lines added after it.
TEST_F(KitchenDatabaseTest, SoldOutMarksAndTotals) {
    db.Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (10, 'Bitoque', 1, 1), (11, 'Sopa', 1, 1)"_qs);
    db.Exec(u"INSERT INTO esgotados (codigo) VALUES (77)"_qs); // product missing from produtos
    // Code 10 is added twice on purpose: q_addesgot deletes the code before inserting it, so a
    // repeat leaves one row.
    for (int code : {10, 10, 11}) {
        dm.q_addesgot.Bind(u"codigo"_qs, code);
        dm.q_addesgot.ExecSQL();
    }
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM esgotados WHERE codigo = 10"_qs).toInt(), 1);
    esgot.Open();
    // 77 is in the table but not in the list, because the join with produtos drops codes that have
    // no product.
    EXPECT_EQ(Column(esgot, "codigo"), (QList<int>{10, 11}));
    dm.q_delesgot.Bind(u"codigo"_qs, 10);
    dm.q_delesgot.ExecSQL();
    esgot.Open();
    EXPECT_EQ(Column(esgot, "codigo"), (QList<int>{11}));
    db.Exec(u"INSERT INTO mensagens (texto) VALUES ('x')"_qs);
    dm.q_init.ExecSQL();
    // Two counts that cannot be negative add up to 0 only when both tables are empty.
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM esgotados"_qs).toInt() + db.Scalar(u"SELECT count(*) FROM mensagens"_qs).toInt(), 0);

    db.AddOrder(1, t0, t0, 1, 0);
    db.AddLine(1, 10, u"Bitoque"_qs, u"1.5"_qs, 0, 1);
    db.AddLine(1, 10, u"Bitoque"_qs, u"2"_qs, 10, 1);
    db.AddLine(1, 10, u"Bitoque"_qs, u"4"_qs, 1, 1);  // ready: not counted
    db.AddLine(1, 10, u"Bitoque"_qs, u"8"_qs, 0, 2);  // other centre
    db.AddLine(1, 11, u"Arroz"_qs, u"0.25"_qs, 0, 1);
    BindRange(1);
    totals.Open();
    // Stops the test here if the count is wrong, since the reads below rely on both rows.
    ASSERT_EQ(totals.RecordCount(), 2);
    EXPECT_EQ(totals.AsString(u"descricao"_qs), u"Arroz"_qs);
    EXPECT_EQ(totals.AsDecimal(u"qtd"_qs), u"0.25"_qs);
    totals.Next();
    EXPECT_EQ(totals.AsDecimal(u"qtd"_qs), u"3.5"_qs);
}

// The subfamily's fundo wins, and the family's is used when the subfamily is missing or its value
// is null. A missing family removes the row altogether, because that join is an inner one.
TEST_F(KitchenDatabaseTest, ProductColourPrefersTheSubfamily) {
    db.Exec(u"INSERT INTO familias (codigo, fundo) VALUES (1, 255), (2, NULL)"_qs);
    db.Exec(u"INSERT INTO subfamilias (codigo, fundo) VALUES (1, 65280), (2, NULL)"_qs);
    db.Exec(u"INSERT INTO produtos (codigo, familia, subfam) VALUES (10, 1, 1), (11, 1, 2), (12, 1, 99), (13, 99, 1), (14, 2, 2)"_qs);
    // Product 10 takes its subfamily's 65280. 11 has a subfamily with a null colour and 12 has
    // none, so both fall back to 255. 13 has no family and gives no row. 14 finds null on both
    // sides, which gives a row holding null.
    struct { int code; bool row; int fundo; bool null; } cases[] = {
        {10, true, 65280, false}, {11, true, 255, false}, {12, true, 255, false}, {13, false, 0, false}, {14, true, 0, true}};
    for (const auto& c : cases) {
        dm.q_prodcolor.Bind(u"codigo"_qs, c.code);
        dm.q_prodcolor.Open();
        ASSERT_EQ(!dm.q_prodcolor.IsEmpty(), c.row) << c.code;
        if (c.row) {
            EXPECT_EQ(dm.q_prodcolor.AsInteger(u"fundo"_qs), c.fundo) << c.code;
            // For product 14 AsInteger() gives 0, which is also a possible colour, so only
            // IsNull() tells the two apart.
            EXPECT_EQ(dm.q_prodcolor.IsNull(u"fundo"_qs), c.null) << c.code;
        }
        dm.q_prodcolor.Close();
    }
}

// q_onepedido joins the employee with an inner join, so an order whose employee is unknown comes
// back empty although the order exists. Callers have to check IsEmpty() before they read the
// header.
TEST_F(KitchenDatabaseTest, HeaderWithEmployeeAndCentres) {
    db.Exec(u"INSERT INTO empregados (codigo, nome) VALUES (3, 'Maria')"_qs);
    db.AddOrder(1, t0, t0, 2005, 2, 3);
    db.AddOrder(2, t0, t0, 5, 0, 42); // employee unknown
    dm.q_onepedido.Bind(u"numero"_qs, 1);
    dm.q_onepedido.Open();
    EXPECT_EQ(dm.q_onepedido.AsString(u"nome"_qs), u"Maria"_qs);
    EXPECT_EQ(dm.q_onepedido.AsInteger(u"mesa"_qs), 2005);
    dm.q_onepedido.Bind(u"numero"_qs, 2);
    dm.q_onepedido.Open();
    EXPECT_TRUE(dm.q_onepedido.IsEmpty());

    db.AddCentre(2, u"Grelhados"_qs);
    db.AddCentre(1, u"Cozinha"_qs);
    dm.q_centros.Open();
    // Sorted by descricao: Cozinha comes before Grelhados although it was added second.
    EXPECT_EQ(Column(dm.q_centros, "codigo"), (QList<int>{1, 2}));
}

// UpgradeSchema() may run on a database that already has the column, so it has to be repeatable
// without losing data.
TEST_F(KitchenDatabaseTest, UpgradeSchemaAddsUrgenteOnce) {
    db.AddOrder(1, t0, t0, 1, 0);
    dm.UpgradeSchema();
    EXPECT_EQ(db.Scalar(u"SELECT urgente FROM pedidos WHERE numero = 1"_qs).toInt(), 0);
    // Set to 1 so that a second upgrade which rebuilt or reset the column would be noticed.
    db.Exec(u"UPDATE pedidos SET urgente = 1"_qs);
    dm.UpgradeSchema(); // present: nothing changes
    EXPECT_EQ(db.Scalar(u"SELECT urgente FROM pedidos"_qs).toInt(), 1);
    // On an empty table too, and with no table at all nothing is raised.
    TempFolder other;
    KitchenDb empty(other.Path(u"e.db"_qs));
    Tdm dm2;
    dm2.cn.OpenInitString(empty.InitString());
    dm2.UpgradeSchema();
    // Without rows there is no value to select, so the column is looked for in SQLite's own
    // description of the table.
    EXPECT_EQ(empty.Scalar(u"SELECT count(*) FROM pragma_table_info('pedidos') WHERE name = 'urgente'"_qs).toInt(), 1);
    empty.Exec(u"DROP TABLE pedidos"_qs);
    EXPECT_NO_THROW(dm2.UpgradeSchema());
}

// Dropping one table makes a single statement fail while the others stay usable, so the test can
// check both the error text and the recovery on the same dm.
TEST_F(KitchenDatabaseTest, FailuresCarryTheDriverText) {
    db.Exec(u"DROP TABLE centrosprod"_qs);
    try {
        dm.q_centros.Open();
        // Reached only if Open() did not throw.
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"no such table: centrosprod"_qs)) << e.what();
    }
    // The connection is reopened for the next statement.
    db.AddOrder(1, t0, t0, 1, 0);
    db.AddLine(1, 1, u"x"_qs, u"1"_qs, 0, 1);
    dm.q_pedidos.Open();
    EXPECT_EQ(dm.q_pedidos.RecordCount(), 1);
}

// ---- the data link -----------------------------------------------------------------------------

TEST(DataLinkFileTest, ReadsWindowsUtf8AndAnsiFiles) {
    TempFolder tmp;
    tmp.Write(u"a.udl"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"a.udl"_qs)), u"Provider=SQLite;Data Source=cozinha.db"_qs);
    // The three leading bytes are the UTF-8 byte order mark, and C3 A9 is é in UTF-8.
    tmp.Write(u"b.udl"_qs, "\xEF\xBB\xBF[oledb]\n; comment\nProvider=SQLite;Data Source=caf\xC3\xA9.db\n");
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"b.udl"_qs)), u"Provider=SQLite;Data Source=café.db"_qs);
    // There is no byte order mark here, and a lone E9 before a dot is not valid UTF-8, so the byte
    // has to be read as é in the ANSI code page.
    tmp.Write(u"c.udl"_qs, "[oledb]\r\nProvider=SQLite;Data Source=caf\xE9.db\r\n");
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"c.udl"_qs)), u"Provider=SQLite;Data Source=café.db"_qs);
    tmp.Write(u"d.udl"_qs, "[oledb]\r\n; nothing else\r\n");
    // A file without a connection line raises the same error type as a file that does not exist.
    EXPECT_THROW(ReadDataLinkFile(tmp.Path(u"d.udl"_qs)), DataLinkError);
    EXPECT_THROW(ReadDataLinkFile(tmp.Path(u"missing.udl"_qs)), DataLinkError);
}

// Inside quotes a semicolon does not end the value, and a doubled quote stands for one, so
// "a;b""c" reads as a;b"c. Keys are found in lower case, spaces around keys and values are
// dropped, and a semicolon at the end is allowed.
TEST(DataLinkFileTest, InitStringValuesMayBeQuoted) {
    const auto p = ParseInitString(u"Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";User ID='x y';Data Source = srv ;"_qs);
    EXPECT_EQ(p.value(u"password"_qs), u"a;b\"c"_qs);
    EXPECT_EQ(p.value(u"user id"_qs), u"x y"_qs);
    EXPECT_EQ(p.value(u"data source"_qs), u"srv"_qs);
    EXPECT_THROW(ParseInitString(u"Provider=SQLOLEDB;Password=\"open"_qs), DataLinkError);
    EXPECT_THROW(ParseInitString(u"Provider"_qs), DataLinkError);
}

TEST(DataLinkFileTest, ConnectionFailuresRaiseAndOpenNothing) {
    TempFolder tmp;
    // One failure of each kind: a database file that does not exist, a provider that is not
    // supported, and a missing Data Source.
    const QStringList bad = {u"Provider=SQLite;Data Source="_qs + tmp.Path(u"absent.db"_qs),
                             u"Provider=Jet.OLEDB.4.0;Data Source=x.mdb"_qs, u"Provider=SQLite"_qs};
    for (const QString& init : bad) {
        TConnection cn;
        EXPECT_THROW(cn.OpenInitString(init), DatabaseError) << init.toStdString();
        EXPECT_FALSE(cn.Connected());
        // SQLite by default creates a file that is not there. A mistyped path must fail instead of
        // leaving an empty database behind.
        EXPECT_FALSE(QFileInfo::exists(tmp.Path(u"absent.db"_qs)));
    }
    TConnection cn;
    // ReadDataLinkFile() raises DataLinkError for a missing file, yet a caller of Open() can catch
    // DatabaseError for it.
    EXPECT_THROW(cn.Open(tmp.Path(u"Petisco.UDL"_qs)), DatabaseError);
    // SQLite does not read a file's header until first use, so junk is noticed during opening only
    // if the connection actually touches the database.
    tmp.Write(u"junk.db"_qs, QByteArray(4096, 'j'));
    EXPECT_THROW(cn.OpenInitString(u"Provider=SQLite;Data Source="_qs + tmp.Path(u"junk.db"_qs)), DatabaseError);
}

TEST(DataLinkFileTest, SqliteFileIsRelativeToTheWorkingDirectory) {
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    tmp.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    const QString old = QDir::currentPath();
    // The working directory belongs to the whole process, so it is put back before the remaining
    // checks. EXPECT_NO_THROW does not leave the test on failure, so the line that restores it is
    // still reached.
    QDir::setCurrent(tmp.Path());
    Tdm dm;
    EXPECT_NO_THROW(dm.cn.Open(u"Petisco.UDL"_qs));
    QDir::setCurrent(old);
    EXPECT_TRUE(dm.cn.Connected());
    KitchenDb fresh(tmp.Path(u"cozinha.db"_qs), false);
    // WAL mode is stored in the database file itself, so a separate connection to the same file
    // reports it.
    EXPECT_EQ(fresh.Scalar(u"PRAGMA journal_mode"_qs).toString(), u"wal"_qs);
}

} // namespace

// The data module's statements on both engines: SQLite directly, and SQL Server's path (the ODBC link -> unixODBC
// -> FreeTDS) against fornalha-tds serving the same kind of SQLite file over TDS on 127.0.0.1.
#include "kitchen/LineActions.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/Recall.h"
#include "kitchen/RefreshCycle.h"
#include "db/_dm.h"
#include "platform/LocaleFormats.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"

#include "TdsPacket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include <sql.h>
#include <sqlext.h>

namespace {

const QStringList kLogin = TdsServer::kLogin;

class KitchenEnginesTest : public ::testing::TestWithParam<Engine> {
protected:
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    std::unique_ptr<TdsServer> server;
    Tdm dm;
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet esgot{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings;
    QDateTime t0{QDate(2026, 12, 15), QTime(12, 0, 7)};

    void SetUp() override {
        if (GetParam() == Engine::Tds) {
            server = std::make_unique<TdsServer>(db.File(), kLogin);
            dm.cn.OpenInitString(server->InitString());
        } else {
            dm.cn.OpenInitString(db.InitString());
        }
        BindRange(0);
    }
    bool OnTds() const { return GetParam() == Engine::Tds; }
    void BindRange(int centre) {
        settings.ProductionCentre = centre;
        BindCentreRange(settings, dm, totals);
    }
    QList<int> Column(TDataSet& q, const char* column) {
        QList<int> out;
        for (q.First(); !q.Eof(); q.Next())
            out.append(q.AsInteger(QString::fromUtf8(column)));
        return out;
    }
};

TEST_P(KitchenEnginesTest, OrdersOfTheBoardFollowRangeAndStatus) {
    db.AddOrder(1, t0.addSecs(60), t0.addSecs(900), 5, 0);
    db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 1, 1);  // ready here...
    db.AddLine(1, 11, u"Bife"_qs, u"1"_qs, 10, 2); // ...open in another centre
    db.AddOrder(2, t0, t0.addSecs(900), 6, 0);
    db.AddLine(2, 10, u"Sopa"_qs, u"2"_qs, 0, 1);
    db.AddLine(2, 12, u"Vinho"_qs, u"1"_qs, 5, 1);
    db.AddOrder(3, t0.addSecs(30), t0.addSecs(900), 7, 0);
    db.AddLine(3, 12, u"Negativo"_qs, u"1"_qs, 0, -1); // below every range
    db.AddOrder(4, t0.addSecs(120), t0.addSecs(900), 8, 0);
    db.AddLine(4, 12, u"Cancelada"_qs, u"1"_qs, 3, 1);
    db.Exec(u"UPDATE pedidos SET fim = NULL WHERE numero = 4"_qs);

    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{2, 1, 4})); // by inicio, negative centre never seen
    dm.q_pedidos.First();
    EXPECT_EQ(dm.q_pedidos.AsInteger(u"npedidos"_qs), 1);
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"inicio"_qs), t0); // seconds kept
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"fim"_qs), t0.addSecs(900));
    dm.q_pedidos.MoveBy(2);
    EXPECT_TRUE(dm.q_pedidos.IsNull(u"fim"_qs));
    EXPECT_EQ(dm.q_pedidos.AsDateTime(u"fim"_qs), ZeroDateTime());

    BindRange(1);
    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{2, 4})); // order 1 is all ready in centre 1
    BindRange(2);
    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{1}));
}

TEST_P(KitchenEnginesTest, LinesWithTypedValuesNullsAndWindowsText) {
    db.AddOrder(1, t0, t0.addSecs(600), 5, 0);
    // Ready (1), eliminated (2) and other-centre (10) lines are listed; cancelled (5) is not.
    const int a = db.AddLine(1, 10, u"Açorda de pão"_qs, u"1.5"_qs, 1, 1, u"Sem sal\r\nBem passado €"_qs, 1);
    db.AddLine(1, 11, u"Cancelada"_qs, u"1"_qs, 5, 1);
    const int c = db.AddLine(1, 12, u"Dois"_qs, u"2"_qs, 2, 1);
    const int d = db.AddLine(1, 13, u"Outro centro"_qs, u"0.25"_qs, 10, 3);
    db.Exec(u"INSERT INTO pedidosext (numero, impressora, status) VALUES (1, 1, 0)"_qs); // the rest null
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open();
    TDataSet& q = dm.q_pedidosext;
    ASSERT_EQ(q.RecordCount(), 4);
    EXPECT_EQ(Column(q, "id").mid(0, 3), (QList<int>{a, c, d}));
    for (const char* col : {"id", "numero", "mesa", "lugar", "data", "codigo", "descricao", "qtd", "comentario",
                            "status", "obs", "id2", "impressora"})
        EXPECT_TRUE(q.FindField(QString::fromUtf8(col))) << col;
    q.First();
    EXPECT_EQ(q.AsString(u"descricao"_qs), u"Açorda de pão"_qs);
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), u"1.5"_qs);
    EXPECT_EQ(q.AsMemo(u"comentario"_qs), u"Sem sal\r\nBem passado €"_qs);
    EXPECT_EQ(q.AsDateTime(u"data"_qs), QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
    EXPECT_EQ(q.AsInteger(u"obs"_qs), 1);
    q.Next();
    EXPECT_EQ(q.AsDecimal(u"QTD"_qs), u"2"_qs);
    q.Next();
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), u"0.25"_qs);
    q.Next();
    for (const char* col : {"qtd", "descricao", "comentario", "data", "obs", "codigo"})
        EXPECT_TRUE(q.IsNull(QString::fromUtf8(col))) << col;
    EXPECT_EQ(q.AsDecimal(u"qtd"_qs), QString());
    EXPECT_EQ(q.AsInteger(u"obs"_qs), 0);
    EXPECT_EQ(q.AsDateTime(u"data"_qs), ZeroDateTime());

    BindRange(1);
    q.Open();
    EXPECT_EQ(Column(q, "id").mid(0, 2), (QList<int>{a, c}));

    dm.q_obs.Bind(u"id"_qs, a);
    dm.q_obs.Open();
    ASSERT_EQ(dm.q_obs.RecordCount(), 1);
    EXPECT_EQ(dm.q_obs.AsString(u"comentario"_qs), u"Sem sal\r\nBem passado €"_qs);
    EXPECT_EQ(dm.q_obs.AsDecimal(u"qtd"_qs), u"1.5"_qs);
    EXPECT_EQ(dm.q_obs.AsInteger(u"codigo"_qs), 10);
    dm.q_oneext.Bind(u"id"_qs, c);
    dm.q_oneext.Open();
    EXPECT_EQ(dm.q_oneext.AsString(u"descricao"_qs), u"Dois"_qs);
    dm.q_oneext.Bind(u"id"_qs, 99999);
    dm.q_oneext.Open();
    EXPECT_TRUE(dm.q_oneext.IsEmpty());
}

// Results larger than one TDS packet: a long comment and a few hundred lines arrive whole and in order.
TEST_P(KitchenEnginesTest, LongTextAndManyRowsArriveWhole) {
    db.AddOrder(1, t0, t0, 5, 0);
    QString comment;
    for (int i = 0; comment.size() < 9000; ++i)
        comment += QStringLiteral("%1 ção € ").arg(i);
    const int longLine = db.AddLine(1, 10, u"Longa"_qs, u"1"_qs, 0, 1, comment, 1);
    db.Exec(u"WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 300) "
            "INSERT INTO pedidosext (numero, descricao, qtd, status, impressora) "
            "SELECT 1, 'Linha ' || k, k * 0.5, 0, 1 FROM n"_qs);
    dm.q_obs.Bind(u"id"_qs, longLine);
    dm.q_obs.Open();
    EXPECT_EQ(dm.q_obs.AsMemo(u"comentario"_qs), comment);
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open();
    ASSERT_EQ(dm.q_pedidosext.RecordCount(), 301);
    dm.q_pedidosext.MoveBy(300);
    EXPECT_EQ(dm.q_pedidosext.AsString(u"descricao"_qs), u"Linha 300"_qs);
    EXPECT_EQ(dm.q_pedidosext.AsDecimal(u"qtd"_qs), u"150"_qs);
    dm.q_pedidosext.Prior();
    EXPECT_EQ(dm.q_pedidosext.AsDecimal(u"qtd"_qs), u"149.5"_qs);
}

TEST_P(KitchenEnginesTest, CommandsChangeWhatTheySay) {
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
    dm.q_updstatus.Bind(u"id"_qs, 99999); // no such line: nothing happens, nothing raised
    EXPECT_NO_THROW(dm.q_updstatus.ExecSQL());

    BindRange(1);
    dm.q_updstatus_all.Bind(u"status"_qs, 1);
    dm.q_updstatus_all.Bind(u"numero"_qs, 1);
    dm.q_updstatus_all.ExecSQL();
    EXPECT_EQ(db.Status(a), 1);
    EXPECT_EQ(db.Status(b), 1);
    EXPECT_EQ(db.Status(c), 0); // other centre untouched
    EXPECT_EQ(db.Status(other), 10);

    dm.q_updobs.Bind(u"numero"_qs, 1); // only order 1's lines in the range lose their mark
    dm.q_updobs.ExecSQL();
    EXPECT_EQ(db.Scalar(u"SELECT group_concat(obs, ',') FROM (SELECT obs FROM pedidosext ORDER BY id)"_qs).toString(),
              u"0,0,1,1"_qs);

    dm.q_delpedido.Bind(u"numero"_qs, 1); // every centre, not only the range
    dm.q_delpedido.ExecSQL();
    dm.q_delpedidomon.Bind(u"numero"_qs, 1);
    dm.q_delpedidomon.ExecSQL();
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidos"_qs).toInt(), 1);
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosext WHERE numero = 1"_qs).toInt(), 0);
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosbloqueados"_qs).toInt(), 1);
    EXPECT_NO_THROW(dm.q_delpedido.ExecSQL()); // twice: nothing

    dm.q_restart.ExecSQL();
    dm.q_restartmon.ExecSQL();
    for (const char* table : {"pedidos", "pedidosext", "pedidosbloqueados", "esgotados", "mensagens"})
        EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM "_qs + QString::fromUtf8(table)).toInt(), 0) << table;
}

TEST_P(KitchenEnginesTest, SoldOutMarksAndTotals) {
    db.Exec(
        u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (10, 'Bitoque', 1, 1), (11, 'Sopa', 1, 1)"_qs);
    db.Exec(u"INSERT INTO esgotados (codigo) VALUES (77)"_qs); // product missing from produtos
    for (int code : {10, 10, 11}) {
        dm.q_addesgot.Bind(u"codigo"_qs, code);
        dm.q_addesgot.ExecSQL();
    }
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM esgotados WHERE codigo = 10"_qs).toInt(), 1);
    esgot.Open();
    EXPECT_EQ(Column(esgot, "codigo"), (QList<int>{10, 11}));
    esgot.First();
    EXPECT_EQ(esgot.AsString(u"descricao"_qs), u"Bitoque"_qs);
    dm.q_delesgot.Bind(u"codigo"_qs, 10);
    dm.q_delesgot.ExecSQL();
    esgot.Open();
    EXPECT_EQ(Column(esgot, "codigo"), (QList<int>{11}));
    db.Exec(u"INSERT INTO mensagens (texto) VALUES ('x')"_qs);
    dm.q_init.ExecSQL();
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM esgotados"_qs).toInt() +
                  db.Scalar(u"SELECT count(*) FROM mensagens"_qs).toInt(),
              0);

    db.AddOrder(1, t0, t0, 1, 0);
    db.AddLine(1, 10, u"Bitoque"_qs, u"1.5"_qs, 0, 1);
    db.AddLine(1, 10, u"Bitoque"_qs, u"2"_qs, 10, 1);
    db.AddLine(1, 10, u"Bitoque"_qs, u"4"_qs, 1, 1); // ready: not counted
    db.AddLine(1, 10, u"Bitoque"_qs, u"8"_qs, 0, 2); // other centre
    db.AddLine(1, 11, u"Arroz"_qs, u"0.25"_qs, 0, 1);
    BindRange(1);
    totals.Open();
    ASSERT_EQ(totals.RecordCount(), 2);
    EXPECT_EQ(totals.AsString(u"descricao"_qs), u"Arroz"_qs);
    EXPECT_EQ(totals.AsDecimal(u"qtd"_qs), u"0.25"_qs);
    totals.Next();
    EXPECT_EQ(totals.AsDecimal(u"qtd"_qs), u"3.5"_qs);
}

TEST_P(KitchenEnginesTest, ProductColourPrefersTheSubfamily) {
    db.Exec(u"INSERT INTO familias (codigo, fundo) VALUES (1, 255), (2, NULL)"_qs);
    db.Exec(u"INSERT INTO subfamilias (codigo, fundo) VALUES (1, 65280), (2, NULL)"_qs);
    db.Exec(
        u"INSERT INTO produtos (codigo, familia, subfam) VALUES (10, 1, 1), (11, 1, 2), (12, 1, 99), (13, 99, 1), (14, 2, 2)"_qs);
    struct {
        int code;
        bool row;
        int fundo;
        bool null;
    } cases[] = {{10, true, 65280, false},
                 {11, true, 255, false},
                 {12, true, 255, false},
                 {13, false, 0, false},
                 {14, true, 0, true}};
    for (const auto& c : cases) {
        dm.q_prodcolor.Bind(u"codigo"_qs, c.code);
        dm.q_prodcolor.Open();
        ASSERT_EQ(!dm.q_prodcolor.IsEmpty(), c.row) << c.code;
        if (c.row) {
            EXPECT_EQ(dm.q_prodcolor.AsInteger(u"fundo"_qs), c.fundo) << c.code;
            EXPECT_EQ(dm.q_prodcolor.IsNull(u"fundo"_qs), c.null) << c.code;
        }
    }
}

TEST_P(KitchenEnginesTest, HeaderWithEmployeeAndCentres) {
    db.Exec(u"INSERT INTO empregados (codigo, nome) VALUES (3, 'Conceição')"_qs);
    db.AddOrder(1, t0, t0, 2005, 2, 3);
    db.AddOrder(2, t0, t0, 5, 0, 42); // employee unknown
    dm.q_onepedido.Bind(u"numero"_qs, 1);
    dm.q_onepedido.Open();
    EXPECT_EQ(dm.q_onepedido.AsString(u"nome"_qs), u"Conceição"_qs);
    EXPECT_EQ(dm.q_onepedido.AsInteger(u"mesa"_qs), 2005);
    EXPECT_EQ(dm.q_onepedido.AsDateTime(u"inicio"_qs), t0);
    dm.q_onepedido.Bind(u"numero"_qs, 2);
    dm.q_onepedido.Open();
    EXPECT_TRUE(dm.q_onepedido.IsEmpty());

    db.AddCentre(2, u"Grelhados"_qs);
    db.AddCentre(1, u"Cozinha"_qs);
    dm.q_centros.Open();
    EXPECT_EQ(Column(dm.q_centros, "codigo"), (QList<int>{1, 2})); // by descricao
}

// Text is grouped and sorted as the kitchen's SQL Server (Latin1_General_CI_AS) does: case and trailing spaces
// aside, accents counted, an accented letter among the letters of its base. A group's name is one of its texts.
TEST_P(KitchenEnginesTest, TotalsGroupTextAsTheServerCompares) {
    struct Line {
        int codigo;
        const char* descricao;
        const char* qtd;
    };
    const Line lines[] = {
        {10, "Sopa", "1"},    {10, "sopa", "2"},   {20, "Bitoque", "1"}, {20, "Bitoque ", "1"},
        {30, "Área", "1"},    {30, "Area", "2"},   {50, "ÁGUA", "1"},    {50, "água", "0.5"},
    };
    struct Row {
        int codigo;
        QStringList names; // the texts the row may be named by
        const char* qtd;
    };
    const Row expected[] = {
        {50, {u"ÁGUA"_qs, u"água"_qs}, "1.5"},
        {30, {u"Area"_qs}, "2"},
        {30, {u"Área"_qs}, "1"},
        {20, {u"Bitoque"_qs, u"Bitoque "_qs}, "2"},
        {10, {u"Sopa"_qs, u"sopa"_qs}, "3"},
    };
    db.AddOrder(1, t0, t0, 1, 0);
    for (const Line& l : lines) db.AddLine(1, l.codigo, QString::fromUtf8(l.descricao), QString::fromUtf8(l.qtd), 0, 1);
    totals.Open();
    ASSERT_EQ(totals.RecordCount(), static_cast<int>(std::size(expected)));
    for (const Row& row : expected) {
        const QString name = totals.AsString(u"descricao"_qs);
        EXPECT_EQ(totals.AsInteger(u"codigo"_qs), row.codigo) << name.toStdString();
        EXPECT_TRUE(row.names.contains(name)) << name.toStdString() << " names no text of " << row.codigo;
        EXPECT_EQ(totals.AsDecimal(u"qtd"_qs), QString::fromUtf8(row.qtd)) << name.toStdString();
        totals.Next();
    }
}

TEST_P(KitchenEnginesTest, CentresSortAsTheServerCompares) {
    const std::pair<int, const char*> centres[] = {{1, "Zona"}, {2, "bar"}, {3, "Área"}, {4, "Area"}, {5, "Balcão"}};
    for (const auto& [codigo, descricao] : centres) db.AddCentre(codigo, QString::fromUtf8(descricao));
    dm.q_centros.Open();
    // Area before Área (the same letters, the accent after none), both among the A's; case aside.
    EXPECT_EQ(Column(dm.q_centros, "codigo"), (QList<int>{4, 3, 5, 2, 1}));
}

// The board's orders go by the time their inicio reads as, whatever form of it the reader accepts, and by number
// when two started at the same time.
TEST_P(KitchenEnginesTest, OrdersGoByTheTimeTheyStarted) {
    const QDate day(2026, 12, 15);
    struct Order {
        int numero;
        const char* inicio;
        QDateTime reads;
    };
    const Order orders[] = {
        {1, "2026-12-15T12:00:10", QDateTime(day, QTime(12, 0, 10))},
        {2, "2026-12-15 12:00:10", QDateTime(day, QTime(12, 0, 10))},
        {3, "2026-12-15T12:00:05", QDateTime(day, QTime(12, 0, 5))},
        {4, "2026-12-15 9:30", QDateTime(day, QTime(9, 30))},
        {5, "2026-12-15 12:00:07.25", QDateTime(day, QTime(12, 0, 7, 250))},
        {6, " 2026-12-15 12:00:08 ", QDateTime(day, QTime(12, 0, 8))},
        {7, "2026-12-15", QDateTime(day, QTime(0, 0))},
        {8, "2026-12-15 12:01", QDateTime(day, QTime(12, 1))},
        {9, "2026-12-14 23:59:59.5", QDateTime(day.addDays(-1), QTime(23, 59, 59, 500))},
    };
    for (const Order& o : orders) {
        db.Exec(QStringLiteral("INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) "
                               "VALUES (%1, '%2', '%2', '%2', %1, 0, 1)")
                    .arg(o.numero)
                    .arg(QString::fromUtf8(o.inicio)));
        db.AddLine(o.numero, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
    }
    dm.q_pedidos.Open();
    EXPECT_EQ(Column(dm.q_pedidos, "numero"), (QList<int>{9, 7, 4, 3, 5, 6, 1, 2, 8}));
    for (dm.q_pedidos.First(); !dm.q_pedidos.Eof(); dm.q_pedidos.Next()) {
        const int numero = dm.q_pedidos.AsInteger(u"numero"_qs);
        EXPECT_EQ(dm.q_pedidos.AsDateTime(u"inicio"_qs), orders[numero - 1].reads) << numero;
    }
}

TEST_P(KitchenEnginesTest, UpgradeSchemaAddsUrgenteOnce) {
    db.AddOrder(1, t0, t0, 1, 0);
    dm.UpgradeSchema();
    EXPECT_EQ(db.Scalar(u"SELECT urgente FROM pedidos WHERE numero = 1"_qs).toInt(), 0);
    db.Exec(u"UPDATE pedidos SET urgente = 1"_qs);
    dm.UpgradeSchema(); // present: nothing changes
    EXPECT_EQ(db.Scalar(u"SELECT urgente FROM pedidos"_qs).toInt(), 1);
    // On an empty table too (the column is found from the result's description), and with no table at all
    // nothing is raised.
    db.Exec(u"DELETE FROM pedidos"_qs);
    db.Exec(u"ALTER TABLE pedidos DROP COLUMN urgente"_qs);
    dm.UpgradeSchema();
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pragma_table_info('pedidos') WHERE name = 'urgente'"_qs).toInt(), 1);
    db.Exec(u"DROP TABLE pedidos"_qs);
    EXPECT_NO_THROW(dm.UpgradeSchema());
    dm.q_pedidosext.Bind(u"numero"_qs, 1); // the connection still serves statements afterwards
    EXPECT_NO_THROW(dm.q_pedidosext.Open());
}

// A failing statement carries the engine's own text, and the next statement reconnects and runs.
TEST_P(KitchenEnginesTest, FailuresCarryTheServerText) {
    db.Exec(u"DROP TABLE centrosprod"_qs);
    try {
        dm.q_centros.Open();
        ADD_FAILURE() << "a statement on a missing table ran";
    } catch (const DatabaseError& e) {
        const QString expected = OnTds() ? u"Invalid object name 'centrosprod'"_qs : u"no such table: centrosprod"_qs;
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(expected)) << e.what();
    }
    db.AddOrder(1, t0, t0, 1, 0);
    db.AddLine(1, 1, u"x"_qs, u"1"_qs, 0, 1);
    dm.q_pedidos.Open();
    EXPECT_EQ(dm.q_pedidos.RecordCount(), 1);
}

// A statement of several parts takes effect whole or not at all: when a later part is refused (a trigger of the
// point of sale, a missing table) the error is raised as before and the parts before it are undone; over TDS
// also with row counts on, where the failure comes after a counted result. With the obstacle gone it runs.
TEST_P(KitchenEnginesTest, APartRefusedHalfwayUndoesTheWholeStatement) {
    const QString tables =
        u"SELECT (SELECT count(*) FROM pedidos) || '|' || (SELECT count(*) FROM pedidosext) || '|' || "
        "ifnull((SELECT group_concat(codigo) FROM (SELECT codigo FROM esgotados ORDER BY codigo)), '')"
        " || '|' || (SELECT count(*) FROM mensagens)"_qs;
    const char* const missingLines[] = {"ALTER TABLE pedidosext RENAME TO pedidosext_fora",
                                        "ALTER TABLE pedidosext_fora RENAME TO pedidosext"};
    struct Case {
        TDataSet* statement;
        const char* obstacle; // makes a later part fail
        const char* removal;
        const char* refusal; // the trigger's text; none: the missing table
        const char* after;   // the tables once it has run
    } cases[] = {
        {&dm.q_delpedido,
         "CREATE TRIGGER recusa BEFORE DELETE ON pedidosext BEGIN SELECT RAISE(ABORT, 'linhas presas no caixa'); END",
         "DROP TRIGGER recusa", "linhas presas no caixa", "0|0|10,11|1"},
        {&dm.q_delpedido, missingLines[0], missingLines[1], nullptr, "0|0|10,11|1"},
        {&dm.q_addesgot,
         "CREATE TRIGGER recusa BEFORE INSERT ON esgotados BEGIN SELECT RAISE(ABORT, 'esgotado recusado'); END",
         "DROP TRIGGER recusa", "esgotado recusado", "1|2|10,11|1"},
        {&dm.q_init,
         "CREATE TRIGGER recusa BEFORE DELETE ON esgotados BEGIN SELECT RAISE(ABORT, 'esgotados presos'); END",
         "DROP TRIGGER recusa", "esgotados presos", "1|2||0"},
        {&dm.q_restart, missingLines[0], missingLines[1], nullptr, "0|0||0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.statement->Name().toStdString() << " against " << c.obstacle);
        for (const char* table : {"pedidos", "pedidosext", "esgotados", "mensagens"})
            db.Exec(u"DELETE FROM "_qs + QString::fromUtf8(table));
        db.AddOrder(1, t0, t0, 1, 0);
        db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
        db.AddLine(1, 11, u"Bife"_qs, u"1"_qs, 0, 1);
        db.Exec(u"INSERT INTO esgotados (codigo) VALUES (10), (11)"_qs);
        db.Exec(u"INSERT INTO mensagens (texto) VALUES ('x')"_qs);
        const QString before = db.Scalar(tables).toString();
        ASSERT_EQ(before, u"1|2|10,11|1"_qs);
        c.statement->Bind(u"numero"_qs, 1);
        c.statement->Bind(u"codigo"_qs, 10);

        db.Exec(QString::fromUtf8(c.obstacle));
        if (OnTds()) QSqlQuery(dm.cn.Database()).exec(u"SET NOCOUNT OFF"_qs); // each failure reconnects
        try {
            c.statement->ExecSQL();
            ADD_FAILURE() << "no error for the refused part";
        } catch (const DatabaseError& e) {
            const QString expected = c.refusal ? QString::fromUtf8(c.refusal)
                                     : OnTds() ? u"Invalid object name 'pedidosext'"_qs
                                               : u"no such table: pedidosext"_qs;
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(expected)) << e.what();
        }
        db.Exec(QString::fromUtf8(c.removal));
        EXPECT_EQ(db.Scalar(tables).toString(), before);

        c.statement->ExecSQL();
        EXPECT_EQ(db.Scalar(tables).toString(), QString::fromUtf8(c.after));
    }
}

// Statements grouped by the caller take effect together: committed, another connection sees all of it; refused
// half-way, or left without a commit (an inner group's commit only hands its work on), none of it. A failure
// ends the group: nothing more runs in it. Afterwards the connection is in autocommit mode again: a single
// statement is committed at once.
TEST_P(KitchenEnginesTest, AGroupOfStatementsTakesEffectWholeOrNotAtAll) {
    const QString tables =
        u"SELECT (SELECT count(*) FROM pedidos) || '|' || (SELECT count(*) FROM pedidosext) || '|' || "
        "(SELECT count(*) FROM pedidosbloqueados)"_qs;
    enum class Ending { Commit, LastRefused, NoCommit, OnlyInnerCommitted };
    const struct {
        const char* name;
        Ending ending;
        const char* after;
    } cases[] = {{"committed", Ending::Commit, "1|1|0"},
                 {"last statement refused", Ending::LastRefused, "2|3|1"},
                 {"no commit", Ending::NoCommit, "2|3|1"},
                 {"only the inner group committed", Ending::OnlyInnerCommitted, "2|3|1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.Exec(u"DROP TRIGGER IF EXISTS recusa"_qs);
        for (const char* table : {"pedidos", "pedidosext", "pedidosbloqueados"})
            db.Exec(u"DELETE FROM "_qs + QString::fromUtf8(table));
        db.AddOrder(1, t0, t0, 1, 0);
        db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
        db.AddLine(1, 11, u"Bife"_qs, u"1"_qs, 0, 1);
        db.AddOrder(2, t0, t0, 2, 0);
        const int other = db.AddLine(2, 10, u"Sopa"_qs, u"1"_qs, 0, 1); // counted with order 1's lines
        db.Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (1)"_qs);
        if (c.ending == Ending::LastRefused)
            db.Exec(u"CREATE TRIGGER recusa BEFORE DELETE ON pedidosbloqueados "
                    "BEGIN SELECT RAISE(ABORT, 'pedido bloqueado no caixa'); END"_qs);
        dm.q_delpedido.Bind(u"numero"_qs, 1);
        dm.q_delpedidomon.Bind(u"numero"_qs, 1);
        dm.q_updstatus.Bind(u"id"_qs, other);
        dm.q_updstatus.Bind(u"status"_qs, 10);
        {
            TTransaction tx(dm.cn);
            EXPECT_TRUE(dm.cn.InTransaction());
            if (c.ending == Ending::OnlyInnerCommitted) {
                TTransaction inner(dm.cn);
                dm.q_delpedido.ExecSQL();
                inner.Commit();
            } else {
                dm.q_delpedido.ExecSQL(); // runs its two parts in a transaction of its own, joining this one
            }
            if (c.ending == Ending::LastRefused) {
                EXPECT_THROW(dm.q_delpedidomon.ExecSQL(), DatabaseError);
                EXPECT_THROW(dm.q_updstatus.ExecSQL(), DatabaseError);
                EXPECT_THROW(tx.Commit(), DatabaseError);
            } else {
                dm.q_delpedidomon.ExecSQL();
            }
            if (c.ending == Ending::Commit) tx.Commit();
        }
        EXPECT_FALSE(dm.cn.InTransaction());
        EXPECT_EQ(db.Scalar(tables).toString(), QString::fromUtf8(c.after));
        // A rollback without a failure keeps the link; after a failure it was dropped and comes back.
        EXPECT_EQ(dm.cn.Connected(), c.ending != Ending::LastRefused);
        EXPECT_EQ(db.Status(other), 0) << "a statement ran in a failed group";
        dm.q_updstatus.ExecSQL();
        EXPECT_EQ(db.Status(other), 10) << "a single statement after the group is not committed";
    }
}

// Another writer (the point of sale in the middle of a sale) holds the database: a group that meets it fails
// with DatabaseError after a bounded wait, having written nothing, and once the writer is done the same group
// runs and is committed.
TEST_P(KitchenEnginesTest, AGroupThatMeetsAnotherWriterFailsInBoundedTime) {
    db.AddOrder(1, t0, t0, 1, 0);
    const int line = db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
    dm.q_updstatus.Bind(u"id"_qs, line);
    dm.q_updstatus.Bind(u"status"_qs, 10);
    const auto group = [&] {
        TTransaction tx(dm.cn);
        dm.q_updstatus.ExecSQL();
        tx.Commit();
    };
    db.Exec(u"BEGIN IMMEDIATE"_qs);
    QElapsedTimer waited;
    waited.start();
    EXPECT_THROW(group(), DatabaseError);
    EXPECT_LT(waited.elapsed(), 15000) << "the database thread was held";
    EXPECT_FALSE(dm.cn.InTransaction());
    db.Exec(u"COMMIT"_qs);
    EXPECT_EQ(db.Status(line), 0);

    EXPECT_NO_THROW(group());
    EXPECT_EQ(db.Status(line), 10);
}

// ---- status actions and their recall --------------------------------------------------------------

using Changes = std::vector<std::tuple<int, int, int>>; // line, before, written

Changes Triples(const std::vector<LineChange>& lines) {
    Changes out;
    for (const LineChange& l : lines)
        out.emplace_back(l.LineId, l.Before, l.Written);
    return out;
}

ActionSubject Subject(qint32 line, qint32 order, qint32 product = 0) {
    ActionSubject subject;
    subject.LineId = line;
    subject.OrderNumber = order;
    subject.ProductCode = product;
    return subject;
}

StatusChange Action(ChosenActionCode action, qint32 order, std::vector<LineChange> lines) {
    return StatusChange{action, order, lines.empty() ? 0 : lines.front().LineId, {}, std::move(lines), 1};
}

// Made ready after their ticket, lines return to the status each had when the ticket took them: the one read, or
// 10 for a new line a refresh acknowledged while the ticket printed. A line that was ready already, or that the
// point of sale cancelled meanwhile, is not among the changes.
TEST_P(KitchenEnginesTest, ReadyLinesAreRecalledToTheirStatusBefore) {
    db.AddOrder(1, t0, t0, 5, 0);
    const int line = db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 10, 1);
    const std::optional<ActionSubject> subject = ReadActionSubject(dm, line);
    ASSERT_TRUE(subject);
    std::vector<LineChange> ready = MarkTicketLinesReady(ReadActionTicketRows(LineReady, *subject, dm), dm);
    EXPECT_EQ(Triples(ready), (Changes{{line, 10, 1}}));
    EXPECT_EQ(db.Status(line), 1);
    const RecallOutcome outcome = RecallStatusChange(dm, Action(LineReady, 1, ready));
    EXPECT_EQ(outcome.recalled, 1);
    EXPECT_EQ(outcome.total, 1);
    EXPECT_EQ(db.Status(line), 10);

    db.AddOrder(2, t0, t0, 6, 0);
    const int fresh = db.AddLine(2, 10, u"A"_qs, u"1"_qs, 0, 1);
    const int shown = db.AddLine(2, 10, u"B"_qs, u"1"_qs, 10, 1);
    const int done = db.AddLine(2, 10, u"C"_qs, u"1"_qs, 1, 1);
    const int seen = db.AddLine(2, 10, u"D"_qs, u"1"_qs, 0, 1);
    const int cancelled = db.AddLine(2, 10, u"E"_qs, u"1"_qs, 10, 1);
    const TicketRows ticket = ReadActionTicketRows(OrderComplete, Subject(fresh, 2), dm);
    db.Exec(QStringLiteral("UPDATE pedidosext SET status = 10 WHERE id = %1").arg(seen));
    db.Exec(QStringLiteral("UPDATE pedidosext SET status = 2 WHERE id = %1").arg(cancelled));
    ready = MarkTicketLinesReady(ticket, dm);
    EXPECT_EQ(Triples(ready), (Changes{{fresh, 0, 1}, {shown, 10, 1}, {seen, 10, 1}}));
    const RecallOutcome order = RecallStatusChange(dm, Action(OrderComplete, 2, ready));
    EXPECT_EQ(order.recalled, 3);
    EXPECT_EQ(order.total, 3);
    const std::pair<int, int> after[] = {{fresh, 0}, {shown, 10}, {done, 1}, {seen, 10}, {cancelled, 2}};
    for (const auto& [id, status] : after)
        EXPECT_EQ(db.Status(id), status) << "line " << id;
}

// Eliminating reads each line's status first: an order's lines in the range come back to their own statuses,
// the ones eliminated already stay so and are not among the changes; one line the same way. A line that is
// gone and a sold-out mark give nothing to take back.
TEST_P(KitchenEnginesTest, EliminatedLinesAreRecalledToTheirStatusBefore) {
    db.AddOrder(1, t0, t0, 5, 0);
    const int fresh = db.AddLine(1, 10, u"A"_qs, u"1"_qs, 0, 1);
    const int shown = db.AddLine(1, 10, u"B"_qs, u"1"_qs, 10, 1);
    const int ready = db.AddLine(1, 10, u"C"_qs, u"1"_qs, 1, 1);
    const int gone = db.AddLine(1, 10, u"D"_qs, u"1"_qs, 5, 1);
    const int elsewhere = db.AddLine(1, 10, u"E"_qs, u"1"_qs, 10, 2); // another centre
    db.AddOrder(2, t0, t0, 6, 0);
    const int otherOrder = db.AddLine(2, 10, u"F"_qs, u"1"_qs, 0, 1);
    BindRange(1);
    const ActionSubject subject = Subject(shown, 1, 10);

    const std::vector<LineChange> order = WriteActionStatus(DeleteOrder, subject, dm);
    EXPECT_EQ(Triples(order), (Changes{{fresh, 0, 5}, {shown, 10, 5}, {ready, 1, 5}}));
    for (int id : {fresh, shown, ready, gone})
        EXPECT_EQ(db.Status(id), 5) << "line " << id;
    const RecallOutcome outcome = RecallStatusChange(dm, Action(DeleteOrder, 1, order));
    EXPECT_EQ(outcome.recalled, 3);
    EXPECT_EQ(outcome.total, 3);
    const std::pair<int, int> after[] = {{fresh, 0}, {shown, 10},     {ready, 1},
                                         {gone, 5},  {elsewhere, 10}, {otherOrder, 0}};
    for (const auto& [id, status] : after)
        EXPECT_EQ(db.Status(id), status) << "line " << id;

    const std::vector<LineChange> line = WriteActionStatus(DeleteLine, subject, dm);
    EXPECT_EQ(Triples(line), (Changes{{shown, 10, 5}}));
    EXPECT_EQ(RecallStatusChange(dm, Action(DeleteLine, 1, line)).recalled, 1);
    EXPECT_EQ(db.Status(shown), 10);

    EXPECT_TRUE(WriteActionStatus(DeleteLine, Subject(gone, 1), dm).empty());
    EXPECT_TRUE(WriteActionStatus(DeleteLine, Subject(99999, 1), dm).empty());
    EXPECT_TRUE(WriteActionStatus(ProductSoldOut, subject, dm).empty());
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM esgotados WHERE codigo = 10"_qs).toInt(), 1);
}

// A line the point of sale or another monitor changed after the action keeps its new status and is counted as
// not taken back; the others go back.
TEST_P(KitchenEnginesTest, RecallLeavesLinesChangedSinceAlone) {
    db.AddOrder(1, t0, t0, 5, 0);
    const int a = db.AddLine(1, 10, u"A"_qs, u"1"_qs, 0, 1);
    const int b = db.AddLine(1, 10, u"B"_qs, u"1"_qs, 10, 1);
    const int c = db.AddLine(1, 10, u"C"_qs, u"1"_qs, 10, 1);
    const std::vector<LineChange> order = WriteActionStatus(DeleteOrder, Subject(a, 1), dm);
    ASSERT_EQ(order.size(), 3u);
    db.Exec(QStringLiteral("UPDATE pedidosext SET status = 2 WHERE id = %1").arg(b));
    const RecallOutcome outcome = RecallStatusChange(dm, Action(DeleteOrder, 1, order));
    EXPECT_EQ(outcome.recalled, 2);
    EXPECT_EQ(outcome.total, 3);
    EXPECT_EQ(db.Status(a), 0);
    EXPECT_EQ(db.Status(b), 2);
    EXPECT_EQ(db.Status(c), 10);
}

// A recall refused part-way (a trigger of the point of sale on the second line) raises and changes nothing: the
// first line's write is undone with it. With the obstacle gone the same recall runs whole.
TEST_P(KitchenEnginesTest, ARecallRefusedPartWayChangesNothing) {
    db.AddOrder(1, t0, t0, 5, 0);
    const int a = db.AddLine(1, 10, u"A"_qs, u"1"_qs, 0, 1);
    const int b = db.AddLine(1, 10, u"B"_qs, u"1"_qs, 10, 1);
    const int c = db.AddLine(1, 10, u"C"_qs, u"1"_qs, 1, 1);
    const std::vector<LineChange> order = WriteActionStatus(DeleteOrder, Subject(a, 1), dm);
    ASSERT_EQ(order.size(), 3u);
    db.Exec(QStringLiteral("CREATE TRIGGER recusa BEFORE UPDATE OF status ON pedidosext WHEN NEW.id = %1 "
                           "BEGIN SELECT RAISE(ABORT, 'linha presa no caixa'); END")
                .arg(b));
    try {
        RecallStatusChange(dm, Action(DeleteOrder, 1, order));
        ADD_FAILURE() << "the refused recall ran";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"linha presa no caixa"_qs)) << e.what();
    }
    EXPECT_FALSE(dm.cn.InTransaction());
    for (int id : {a, b, c})
        EXPECT_EQ(db.Status(id), 5) << "line " << id;

    db.Exec(u"DROP TRIGGER recusa"_qs);
    const RecallOutcome outcome = RecallStatusChange(dm, Action(DeleteOrder, 1, order));
    EXPECT_EQ(outcome.recalled, 3);
    EXPECT_EQ(db.Status(a), 0);
    EXPECT_EQ(db.Status(b), 10);
    EXPECT_EQ(db.Status(c), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, KitchenEnginesTest, ::testing::Values(Engine::Sqlite, Engine::Tds),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             return std::string(info.param == Engine::Sqlite ? "Sqlite" : "Tds");
                         });

// ---- the refresh cycle on both engines -------------------------------------------------------------

// One monitor's refresh cycle, with what it told the view written out as text.
struct Monitor : CycleObserver {
    Monitor(const QString& initString, bool familyColours) {
        settings.FamilyColours = familyColours;
        settings.DeriveScreen();
        dm.cn.OpenInitString(initString);
        BindCentreRange(settings, dm, totals);
    }
    void PanelReady(int n, const OrderPanel&) override { events.append(QStringLiteral("ready %1").arg(n)); }
    void PanelEmptied(int n) override { events.append(QStringLiteral("empty %1").arg(n)); }
    void NewComment(const QString& place, const QString& line, const QString& comment) override {
        events.append(u"comment "_qs + place + u" | "_qs + line + u" | "_qs + comment);
    }
    // Every field of the board, the totals and the sold-out mark, one line each.
    QStringList Run(const QDateTime& now) {
        events.clear();
        RefreshCycle(
            dm, totals, soldOut, settings, board, [now] { return now; }, nullptr, this)
            .Run();
        QStringList out = events;
        out.append(QStringLiteral("next page %1, sold out %2").arg(board.HasNextPage).arg(board.SoldOutPresent));
        for (int n = 1; n <= kMaxPanels; ++n) {
            const OrderPanel& p = board.Panels[n];
            out.append(QStringLiteral("panel %1: %2 #%3 %4 %5 %6 %7%8 scroll %9%10 comment %11")
                           .arg(n)
                           .arg(p.Occupied)
                           .arg(p.OrderNumber)
                           .arg(p.Overdue)
                           .arg(p.TimeText)
                           .arg(p.UrgencyColour, 6, 16)
                           .arg(p.PlaceKind, p.PlaceNumber)
                           .arg(p.CanScrollUp)
                           .arg(p.CanScrollDown)
                           .arg(p.NewComment));
            for (const OrderLine& l : p.Lines)
                out.append(QStringLiteral("  %1 id %2 [%3] [%4] c%5 s%6 %7 %8 %9 %10")
                               .arg(l.Filled)
                               .arg(l.LineId)
                               .arg(l.QuantityText, l.Description)
                               .arg(l.HasComment)
                               .arg(l.Status)
                               .arg(l.TextColour, 6, 16)
                               .arg(l.StruckOut)
                               .arg(l.BackColour, 6, 16)
                               .arg(l.BackTransparent));
        }
        for (totals.First(); !totals.Eof(); totals.Next())
            out.append(u"total "_qs + totals.AsString(u"codigo"_qs) + u' ' + totals.AsString(u"descricao"_qs) + u' ' +
                       totals.AsDecimal(u"qtd"_qs));
        return out;
    }

    Tdm dm;
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet soldOut{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings;
    OrderBoard board;
    QStringList events;
};

// A kitchen with a bit of everything the board reads: overdue and future orders, places, every line status,
// comments new and old, family colours, decimal quantities, NULLs and Windows-1252 text.
void FillKitchen(const KitchenDb& db, const QDateTime& now) {
    db.Exec(u"BEGIN"_qs); // one write to disk for the whole fixture
    db.Exec(u"INSERT INTO familias (codigo, descricao, fundo) VALUES (1, 'Carne', 1193046), (2, 'Vazia', NULL)"_qs);
    db.Exec(
        u"INSERT INTO subfamilias (codigo, descricao, fundo) VALUES (10, 'Grelhados', 11259375), (11, 'Nada', NULL)"_qs);
    db.Exec(
        u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (2, 'Bife', 1, 10), (3, 'Açorda', 1, 11), "
        "(4, 'Pão', 2, 11)"_qs);
    db.Exec(u"INSERT INTO esgotados (codigo) VALUES (3)"_qs);
    for (int i = 1; i <= 14; ++i) {
        const QDateTime fim = now.addSecs(i % 3 == 0 ? -600 * i : 900 * i);
        db.AddOrder(i, fim.addSecs(-4 * 3600 + i), fim, i == 4 ? 2005 : 10 + i, i % 4);
        db.AddLine(i, 2, u"Bife"_qs, i % 2 ? u"1.5"_qs : u"2"_qs, 0, 1, i == 2 ? u"mal passado, é já"_qs : QString(),
                   1);
        db.AddLine(i, 3, u"Açorda de pão €"_qs, u"0.25"_qs, i % 5 == 0 ? 2 : 10, 1);
        db.AddLine(i, 4, u"Pão"_qs, u"3"_qs, i % 3, 1, u"sem sal"_qs, 0);
        if (i == 5)
            for (int j = 0; j < 8; ++j)
                db.AddLine(i, 9, QStringLiteral("Linha %1").arg(j), u"1"_qs, 0, 1);
    }
    db.Exec(u"UPDATE pedidos SET mesa = NULL WHERE numero = 7"_qs);
    db.Exec(u"UPDATE pedidosext SET qtd = NULL WHERE id = 5"_qs);
    db.Exec(u"COMMIT"_qs);
}

class RefreshCycleEnginesTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs); }
    static void TearDownTestSuite() { LocaleFormats::SetForTesting({}, {}); }
};

// The same kitchen in two files, one read directly and one through fornalha-tds: every cycle shows the same
// board, and the acknowledgements it writes leave the same data behind.
TEST_P(RefreshCycleEnginesTest, SameBoardAndWritesOnBothEngines) {
    const QDateTime now(QDate(2026, 1, 15), QTime(14, 23, 45));
    TempFolder tmp;
    KitchenDb direct(tmp.Path(u"direct.db"_qs)), served(tmp.Path(u"served.db"_qs));
    FillKitchen(direct, now);
    FillKitchen(served, now);
    TdsServer server(served.File(), kLogin);
    Monitor sqlite(direct.InitString(), GetParam()), tds(server.InitString(), GetParam());
    const QString lines = u"SELECT group_concat(id || ':' || status || ':' || obs, ' ') FROM pedidosext"_qs;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        sqlite.board.CurrentPage = tds.board.CurrentPage = cycle == 2 ? 1 : 0;
        sqlite.board.LineOffset[5] = tds.board.LineOffset[5] = cycle;
        const QStringList expected = sqlite.Run(now.addSecs(60 * cycle));
        EXPECT_EQ(tds.Run(now.addSecs(60 * cycle)), expected);
        EXPECT_EQ(served.Scalar(lines), direct.Scalar(lines));
    }
    EXPECT_TRUE(sqlite.board.Panels[1].Occupied) << "the fixture shows no ticket";
}

INSTANTIATE_TEST_SUITE_P(FamilyColours, RefreshCycleEnginesTest, ::testing::Bool());

// ---- the server itself ---------------------------------------------------------------------------

class TdsServerTest : public ::testing::Test {
protected:
    TempFolder tmp;
    KitchenDb db{tmp.Path(u"cozinha.db"_qs)};
    TdsServer server{db.File(), kLogin};
};

// A statement is prepared on the server once per connection: every later run, with other parameter values,
// is one request and reads its own rows; a statement without parameters is one request each time too.
TEST_F(TdsServerTest, APreparedStatementRunsAgainInOneRequest) {
    const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0));
    for (int numero = 1; numero <= 3; ++numero) {
        db.AddOrder(numero, t0, t0, numero, 0);
        db.AddLine(numero, 10 + numero, QStringLiteral("Prato %1").arg(numero), u"1"_qs, 0, 1);
    }
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    dm.q_pedidosext.Bind(u"cinicial"_qs, 0);
    dm.q_pedidosext.Bind(u"cfinal"_qs, 999999999);
    dm.q_pedidosext.Bind(u"numero"_qs, 1);
    dm.q_pedidosext.Open(); // prepares
    for (const int numero : {2, 3, 1, 2}) {
        SCOPED_TRACE(numero);
        const long long before = server.Requests();
        dm.q_pedidosext.Bind(u"numero"_qs, numero);
        dm.q_pedidosext.Open();
        EXPECT_EQ(server.Requests() - before, 1);
        ASSERT_EQ(dm.q_pedidosext.RecordCount(), 1);
        EXPECT_EQ(dm.q_pedidosext.AsString(u"descricao"_qs), QStringLiteral("Prato %1").arg(numero));
    }
    dm.q_centros.Open();
    const long long before = server.Requests();
    dm.q_centros.Open();
    EXPECT_EQ(server.Requests() - before, 1);
}

TEST_F(TdsServerTest, WrongLoginIsRefusedWithoutThePassword) {
    for (const auto& [user, password] :
         {std::pair{u"cozinha"_qs, u"errada"_qs}, std::pair{u"outro"_qs, u"Forno#24"_qs}}) {
        Tdm dm;
        try {
            dm.cn.OpenInitString(server.InitString(user, password));
            ADD_FAILURE() << "login accepted for " << user.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Login failed for user '%1'").arg(user)))
                << e.what();
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(password)) << e.what();
        }
        EXPECT_FALSE(dm.cn.Connected());
    }
}

// Any login the server takes opens the board: the user and password go to the driver apart from everything else,
// so they reach the server as the data link holds them, delimiters, quotes, edge spaces and all. Passwords that
// differ from it only by those are refused with the server's message, which never holds them.
TEST(TdsLoginTest, ALoginOfAnyCharactersOpensTheBoard) {
    const QString user = u"co;zi}nha={ção}"_qs;
    const QString password = u" p;a}s{s=w\"o'rd} çãé€😀 "_qs;
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    db.AddCentre(3, u"Grelha"_qs);
    TdsServer server(db.File(), {u"--user"_qs, user, u"--password"_qs, password});
    const auto quoted = [](QString v) -> QString { return u'"' + v.replace(u'"', u"\"\""_qs) + u'"'; };
    const auto init = [&](const QString& pwd) -> QString {
        return u"Provider=SQLOLEDB.1;User ID="_qs + quoted(user) + u";Password="_qs + quoted(pwd) +
               QStringLiteral(";Initial Catalog=cozinha;Data Source=127.0.0.1,%1;Connect Timeout=5").arg(server.Port());
    };

    Tdm dm;
    ASSERT_NO_THROW(dm.cn.OpenInitString(init(password)));
    dm.q_centros.Open();
    ASSERT_EQ(dm.q_centros.RecordCount(), 1);
    EXPECT_EQ(dm.q_centros.AsString(u"descricao"_qs), u"Grelha"_qs);

    for (const QString& wrong : {password.trimmed(), QString(password).replace(u'}', u"}}"_qs),
                                 QString(password).remove(u';'), QString(password).replace(u"é"_qs, u"e"_qs)}) {
        Tdm other;
        try {
            other.cn.OpenInitString(init(wrong));
            ADD_FAILURE() << "login accepted with a password unlike the server's: " << wrong.toStdString();
        } catch (const DatabaseError& e) {
            const QString error = QString::fromUtf8(e.what());
            EXPECT_TRUE(error.contains(QStringLiteral("Login failed for user '%1'").arg(user))) << e.what();
            EXPECT_FALSE(error.contains(wrong.trimmed())) << e.what();
        }
        EXPECT_FALSE(other.cn.Connected());
    }
}

// A text that is not in the catalogue, exactly, is refused with SQL Server's syntax error, so a statement
// whose SQL Server text drifts fails loudly.
TEST_F(TdsServerTest, UnknownStatementFailsWithTheServerError) {
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    for (const QString& text :
         QStringList{u"SELECT codigo FROM centrosprod"_qs, u"SELECT TOP 1 * FROM pedidos WHERE 1=1"_qs,
                     u"SELECT codigo, descricao FROM centrosprod ORDER BY  descricao"_qs}) {
        dm.q_usertable.SetSQL(text);
        try {
            dm.q_usertable.Open();
            ADD_FAILURE() << "ran: " << text.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"Incorrect syntax near"_qs)) << e.what();
        }
    }
    dm.q_centros.Open(); // and the exact text runs
    EXPECT_TRUE(dm.q_centros.IsEmpty());
}

// Row counts reach the client in DONE tokens unless NOCOUNT is on, as the connection sets it.
TEST_F(TdsServerTest, RowCountsFollowNocount) {
    db.AddLine(1, 10, u"x"_qs, u"1"_qs, 0, 1);
    db.AddLine(1, 11, u"y"_qs, u"1"_qs, 0, 1);
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    QSqlDatabase link = dm.cn.Database();
    auto update = [&] {
        QSqlQuery q(link);
        q.setForwardOnly(true);
        EXPECT_TRUE(q.prepare(SqlServerText(FindStatementDef("q_updstatus_all"))))
            << q.lastError().text().toStdString();
        for (int v : {7, 1, 0, 9})
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        return q.numRowsAffected();
    };
    EXPECT_EQ(update(), -1);
    QSqlQuery(link).exec(u"SET NOCOUNT OFF"_qs);
    EXPECT_EQ(update(), 2);
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosext WHERE status = 7"_qs).toInt(), 2);
}

// Told to, the server fails the next statement with a server error; the one after runs again.
TEST_F(TdsServerTest, InjectedFailureReachesDatabaseErrorOnce) {
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    server.Signal(SIGHUP, "failing next");
    try {
        dm.q_centros.Open();
        ADD_FAILURE() << "the statement ran";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"Failure injected"_qs)) << e.what();
    }
    EXPECT_NO_THROW(dm.q_centros.Open());
}

// A group whose second statement the server fails: the first is undone on the server, and the connection goes
// on in autocommit mode, a single statement committed for every other connection to see.
TEST_F(TdsServerTest, AGroupTheServerFailsHalfwayIsUndone) {
    const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0));
    db.AddOrder(1, t0, t0, 1, 0);
    const int line = db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
    db.Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (1)"_qs);
    const QString tables =
        u"SELECT (SELECT count(*) FROM pedidos) || '|' || (SELECT count(*) FROM pedidosext) || '|' || "
        "(SELECT count(*) FROM pedidosbloqueados)"_qs;
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    dm.q_delpedido.Bind(u"numero"_qs, 1);
    dm.q_delpedidomon.Bind(u"numero"_qs, 1);
    {
        TTransaction tx(dm.cn);
        dm.q_delpedido.ExecSQL();
        server.Signal(SIGHUP, "failing next");
        try {
            dm.q_delpedidomon.ExecSQL();
            ADD_FAILURE() << "the second statement ran";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"Failure injected"_qs)) << e.what();
        }
    }
    EXPECT_EQ(db.Scalar(tables).toString(), u"1|1|1"_qs);
    dm.q_updstatus.Bind(u"id"_qs, line);
    dm.q_updstatus.Bind(u"status"_qs, 10);
    dm.q_updstatus.ExecSQL();
    EXPECT_EQ(db.Status(line), 10);
}

// Dropped connections: the statement in flight fails, and the next one logs in again and runs.
TEST_F(TdsServerTest, DroppedConnectionFailsOneStatementThenReconnects) {
    db.AddCentre(1, u"Cozinha"_qs);
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    dm.q_centros.Open();
    server.Signal(SIGUSR2, "dropped");
    EXPECT_THROW(dm.q_centros.Open(), DatabaseError);
    EXPECT_FALSE(dm.cn.Connected());
    dm.q_centros.Open();
    EXPECT_EQ(dm.q_centros.RecordCount(), 1);
}

// A silent server (by its own signal, or stopped) keeps the link open without a word: the login gives
// up at the data link's Connect Timeout, and once the server answers again a new login works.
TEST_F(TdsServerTest, SilentServerFailsTheLoginAndRecovers) {
    struct {
        int silence, resume;
        QByteArray silenced, resumed;
    } ways[] = {{SIGUSR1, SIGUSR1, "silent", "answering"}, {SIGSTOP, SIGCONT, {}, {}}};
    for (const auto& way : ways) {
        server.Signal(way.silence, way.silenced);
        {
            Tdm dm;
            const QString init = server.InitString().replace(u"Connect Timeout=5"_qs, u"Connect Timeout=2"_qs);
            EXPECT_THROW(dm.cn.OpenInitString(init), DatabaseError) << way.silence;
            EXPECT_FALSE(dm.cn.Connected());
        }
        server.Signal(way.resume, way.resumed);
        Tdm dm;
        EXPECT_NO_THROW(dm.cn.OpenInitString(server.InitString())) << way.resume;
        EXPECT_NO_THROW(dm.q_centros.Open());
    }
}

// Makes a silenced server answer again after a while unless disarmed first, so a call that waits for the answer
// comes back late, and fails the test, instead of hanging it.
class AnswerAgainLater {
public:
    AnswerAgainLater(TdsServer& server, std::chrono::seconds after)
        : thread_([this, &server, after] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, after, [this] { return disarmed_; })) {
                  server.Signal(SIGUSR1);
                  fired_ = true;
              }
          }) {}
    ~AnswerAgainLater() { Disarm(); }
    // True when the server was already made to answer.
    bool Disarm() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false, fired_ = false;
    std::thread thread_;
};

// A server that goes silent in the middle of a caller's transaction: beginning it, committing it or rolling it
// back gives up within a bounded time instead of holding the database thread until TCP gives up. The link is
// dropped, and once the server answers again the next statement runs on a new one, in autocommit mode.
TEST_F(TdsServerTest, ATransactionOnASilentServerEndsInBoundedTime) {
    constexpr qint64 kBoundMs = 15000;
    const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0));
    db.AddOrder(1, t0, t0, 1, 0);
    const int line = db.AddLine(1, 10, u"Sopa"_qs, u"1"_qs, 0, 1);
    enum class Silent { AtBegin, AtCommit, AtRollback };
    const struct {
        const char* name;
        Silent at;
    } cases[] = {{"begin", Silent::AtBegin}, {"commit", Silent::AtCommit}, {"rollback", Silent::AtRollback}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tdm dm;
        dm.cn.OpenInitString(server.InitString());
        dm.q_updstatus.Bind(u"id"_qs, line);
        dm.q_updstatus.Bind(u"status"_qs, 7);
        QElapsedTimer waited;
        std::optional<AnswerAgainLater> answer;
        const auto silence = [&] {
            server.Signal(SIGUSR1, "silent");
            answer.emplace(server, std::chrono::seconds(20));
            waited.start();
        };
        if (c.at == Silent::AtBegin) {
            silence();
            EXPECT_THROW(TTransaction tx(dm.cn), DatabaseError);
        } else {
            TTransaction tx(dm.cn);
            dm.q_updstatus.ExecSQL();
            silence();
            if (c.at == Silent::AtCommit)
                EXPECT_THROW(tx.Commit(), DatabaseError);
            else
                tx.Rollback();
        }
        EXPECT_LT(waited.elapsed(), kBoundMs) << "the database thread was held";
        EXPECT_FALSE(dm.cn.InTransaction());
        EXPECT_FALSE(dm.cn.Connected()) << "a link in a state nobody knows was kept";

        if (!answer->Disarm()) server.Signal(SIGUSR1, "answering");
        const int status = 10 + static_cast<int>(c.at);
        dm.q_updstatus.Bind(u"status"_qs, status);
        EXPECT_NO_THROW(dm.q_updstatus.ExecSQL());
        // Seen by another connection at once: the new link is in autocommit mode, not in a leftover transaction.
        EXPECT_EQ(db.Status(line), status);
    }
}

// The connection timeout, set before the login for drivers that take no timeout in their data source, reaches the
// driver through the driver manager: FreeTDS accepts it and reports it back once connected (its own calls on the
// link follow the Timeout of its data source).
TEST_F(TdsServerTest, TheLinkCarriesTheConnectionTimeout) {
    Tdm dm;
    dm.cn.OpenInitString(server.InitString());
    const QVariant handle = dm.cn.Database().driver()->handle();
    ASSERT_STREQ(handle.typeName(), "void*");
    SQLHANDLE dbc = *static_cast<const SQLHANDLE*>(handle.constData());
    SQLUINTEGER seconds = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, &seconds, sizeof seconds, nullptr)));
    EXPECT_EQ(seconds, static_cast<SQLUINTEGER>(kQueryTimeoutSeconds));
}

// A bare TDS client on a socket, for what FreeTDS cannot be made to send on demand.
class RawTdsClient {
public:
    explicit RawTdsClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot reach fornalha-tds");
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawTdsClient() { ::close(fd_); }

    // A message in packets of the size the login asks for (every message here fits in one).
    void Send(std::uint8_t type, const std::vector<std::uint8_t>& body) {
        for (const std::vector<std::uint8_t>& packet : tds::SplitIntoPackets(type, body, kPacketSize, 0))
            ASSERT_EQ(::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
    }
    // One whole reply message; empty when none came.
    std::vector<std::uint8_t> Receive() {
        std::vector<std::uint8_t> body;
        for (;;) {
            std::uint8_t header[8];
            if (!ReadExactly(header, 8)) return {};
            const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
            const size_t start = body.size();
            body.resize(start + length - 8);
            if (!ReadExactly(body.data() + start, length - 8)) return {};
            if (header[1] & 0x01) return body;
        }
    }
    // PRELOGIN, then a LOGIN7 with every text field empty (the server was started without a login check).
    void LogIn() {
        Send(0x12, {0x00, 0x00, 0x06, 0x00, 0x06, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00});
        ASSERT_FALSE(Receive().empty());
        std::vector<std::uint8_t> login(94, 0);
        login[0] = 94;
        login[4] = 0x04, login[7] = 0x74; // TDS 7.4
        login[8] = kPacketSize & 0xFF, login[9] = kPacketSize >> 8; // packet size
        for (size_t slot = 36; slot < 86; slot += 4)
            login[slot] = 94;
        Send(0x10, login);
        const std::vector<std::uint8_t> ack = Receive();
        ASSERT_NE(std::find(ack.begin(), ack.end(), 0xAD), ack.end()) << "no LOGINACK";
    }
    // ALL_HEADERS naming a transaction (0: none), as every batch, RPC and transaction request starts.
    static std::vector<std::uint8_t> Headers(std::uint64_t transaction) {
        std::vector<std::uint8_t> body{22, 0, 0, 0, 18, 0, 0, 0, 2, 0};
        for (int k = 0; k < 8; ++k)
            body.push_back(static_cast<std::uint8_t>(transaction >> (8 * k)));
        body.insert(body.end(), {1, 0, 0, 0});
        return body;
    }
    // A Transaction Manager begin: no transaction named, the server's isolation level, no name.
    static std::vector<std::uint8_t> Begin() {
        std::vector<std::uint8_t> body = Headers(0);
        body.insert(body.end(), {5, 0, 0, 0});
        return body;
    }
    static std::vector<std::uint8_t> Batch(const QString& text, std::uint64_t transaction = 0) {
        std::vector<std::uint8_t> body = Headers(transaction);
        for (QChar c : text)
            body.push_back(c.unicode() & 0xFF), body.push_back(c.unicode() >> 8);
        return body;
    }

private:
    static constexpr std::size_t kPacketSize = 4096;
    bool ReadExactly(std::uint8_t* out, size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd_, out, n, 0);
            if (got <= 0) return false;
            out += got, n -= static_cast<size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

// "locked" as UTF-16LE, as an error message token carries it.
constexpr std::uint8_t kLockedUtf16[] = {'l', 0, 'o', 0, 'c', 0, 'k', 0, 'e', 0, 'd', 0};

// The status of the DONE token that ends a reply (13 bytes from its end in TDS 7.2 and later).
int FinalDoneStatus(const std::vector<std::uint8_t>& reply) {
    if (reply.size() < 13 || reply[reply.size() - 13] != 0xFD) return -1;
    return reply[reply.size() - 12] | reply[reply.size() - 11] << 8;
}

// The transaction descriptor an ENVCHANGE of `type` carries as its new value (0 when there is none).
std::uint64_t TransactionIn(const std::vector<std::uint8_t>& reply, std::uint8_t type) {
    for (size_t k = 0; k + 12 < reply.size(); ++k)
        if (reply[k] == 0xE3 && reply[k + 3] == type && reply[k + 4] == 8) {
            std::uint64_t d = 0;
            for (int b = 7; b >= 0; --b)
                d = d << 8 | reply[k + 5 + static_cast<size_t>(b)];
            return d;
        }
    return 0;
}

// A transaction over the bare protocol: begun, it is named by the descriptor the server hands out, and a request
// naming no transaction is refused while it is open; rolled back, what it wrote is gone.
TEST(TdsTransactionTest, RequestsMustNameTheOpenTransaction) {
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    TdsServer server(db.File(), {});
    RawTdsClient client(server.Port());
    client.LogIn();
    const QString restart = SqlServerText(FindStatementDef("q_restartmon"));
    db.Exec(u"INSERT INTO pedidosbloqueados (numero) VALUES (1)"_qs);
    client.Send(0x0E, RawTdsClient::Begin());
    const std::uint64_t transaction = TransactionIn(client.Receive(), 8);
    ASSERT_NE(transaction, 0u);
    client.Send(0x01, RawTdsClient::Batch(restart));
    EXPECT_EQ(FinalDoneStatus(client.Receive()) & 0x02, 0x02) << "a request outside the transaction ran in it";
    client.Send(0x01, RawTdsClient::Batch(restart, transaction));
    EXPECT_EQ(FinalDoneStatus(client.Receive()) & 0x02, 0);
    std::vector<std::uint8_t> rollback = RawTdsClient::Headers(transaction);
    rollback.insert(rollback.end(), {8, 0, 0, 0}); // rollback: no name, no next transaction
    client.Send(0x0E, rollback);
    EXPECT_EQ(FinalDoneStatus(client.Receive()), 0);
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pedidosbloqueados"_qs).toInt(), 1);
}

// A transaction takes the write lock as it begins: a begin that meets another writer waits for it as long as
// the server's busy timeout, then is refused with an error and leaves the connection in autocommit mode; once
// the other writer is done, the next begin opens a transaction.
TEST(TdsTransactionTest, ABeginThatMeetsAnotherWriterIsRefused) {
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    TdsServer server(db.File(), {});
    RawTdsClient client(server.Port());
    client.LogIn();
    db.Exec(u"BEGIN IMMEDIATE"_qs); // the other writer, as the point of sale in the middle of a sale
    client.Send(0x0E, RawTdsClient::Begin());
    const std::vector<std::uint8_t> refused = client.Receive();
    ASSERT_FALSE(refused.empty()) << "no answer within the client's wait";
    EXPECT_EQ(FinalDoneStatus(refused) & 0x02, 0x02) << "the begin was not refused";
    EXPECT_EQ(TransactionIn(refused, 8), 0u);
    const bool saysLocked =
        std::search(refused.begin(), refused.end(), std::begin(kLockedUtf16), std::end(kLockedUtf16)) != refused.end();
    EXPECT_TRUE(saysLocked) << "the error does not say the database is locked";
    // Not in a transaction: a request naming none runs.
    client.Send(0x01, RawTdsClient::Batch(SqlServerText(FindStatementDef("q_centros"))));
    EXPECT_EQ(FinalDoneStatus(client.Receive()) & 0x02, 0);

    db.Exec(u"COMMIT"_qs);
    client.Send(0x0E, RawTdsClient::Begin());
    EXPECT_NE(TransactionIn(client.Receive(), 8), 0u);
}

// A cancel sent while a request is in hand: the request is answered, then the attention is acknowledged by
// a DONE with its flag, and the connection serves the next request.
TEST(TdsAttentionTest, CancelIsAcknowledgedAndTheLinkGoesOn) {
    TempFolder tmp;
    KitchenDb db(tmp.Path(u"cozinha.db"_qs));
    db.AddCentre(1, u"Cozinha"_qs);
    TdsServer server(db.File(), {}); // no login check: the raw client logs in without credentials
    RawTdsClient client(server.Port());
    client.LogIn();
    const QString centres = SqlServerText(FindStatementDef("q_centros"));
    client.Send(0x01, RawTdsClient::Batch(centres));
    client.Send(0x06, {});
    const std::vector<std::uint8_t> answer = client.Receive();
    EXPECT_EQ(answer.front(), 0x81) << "the result set comes first";
    EXPECT_EQ(FinalDoneStatus(answer) & 0x20, 0);
    EXPECT_EQ(FinalDoneStatus(client.Receive()), 0x20);
    client.Send(0x01, RawTdsClient::Batch(centres));
    EXPECT_EQ(FinalDoneStatus(client.Receive()), 0x10); // a row count, NOCOUNT being off
}

} // namespace

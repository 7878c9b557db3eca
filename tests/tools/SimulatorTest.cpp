// The point-of-sale simulator, run as a real process on real database files.
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct SimResult {
    int exitCode = -1;
    QString out;
    QString err;
};

SimResult RunSim(const QStringList& args, const QString& timeZone = {}) {
    QProcess p;
    if (!timeZone.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TZ"_qs, timeZone);
        p.setProcessEnvironment(env);
    }
    p.start(BuildPath("sim"), args);
    SimResult r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "fornalha-sim did not finish normally: " << args.join(u' ').toStdString();
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

int Count(const KitchenDb& db, const QString& sql) { return db.Scalar(sql).toInt(); }

TEST(Simulator, InitCreatesWalDatabaseWithRestaurantCatalogue) {
    TempFolder dir;
    const QString file = dir.Path(u"cozinha.db"_qs);
    ASSERT_EQ(RunSim({u"init"_qs, file}).exitCode, 0);
    KitchenDb db(file, false);

    EXPECT_EQ(db.Scalar(u"PRAGMA journal_mode"_qs).toString(), u"wal"_qs);
    EXPECT_EQ(db.Scalar(u"SELECT descricao FROM centrosprod WHERE codigo=1"_qs).toString(), u"Cozinha"_qs);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM centrosprod"_qs), 4);
    const int products = Count(db, u"SELECT COUNT(*) FROM produtos"_qs);
    EXPECT_GE(products, 30);
    EXPECT_LE(products, 60);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM empregados WHERE nome <> ''"_qs), 1);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos"_qs) + Count(db, u"SELECT COUNT(*) FROM pedidosext"_qs), 0);
    // Accented names survive as UTF-8 text of at most 50 characters.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM produtos WHERE descricao = 'Bacalhau à Brás'"_qs), 1);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM produtos WHERE length(descricao) NOT BETWEEN 1 AND 50"_qs), 0);

    // Every product has a family with a colour and an existing subfamily.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM produtos p LEFT JOIN familias f ON f.codigo = p.familia "
                        "LEFT JOIN subfamilias s ON s.codigo = p.subfam WHERE f.fundo IS NULL OR s.codigo IS NULL"_qs),
              0);
    // Some subfamilies fall back to the family colour, others have their own.
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM subfamilias WHERE fundo IS NULL"_qs), 1);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM subfamilias WHERE fundo IS NOT NULL"_qs), 1);
    // Colours are soft: every byte of red, green and blue is light, nothing above the blue byte.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM (SELECT fundo FROM familias UNION ALL "
                        "SELECT fundo FROM subfamilias WHERE fundo IS NOT NULL) WHERE fundo > 0xFFFFFF "
                        "OR (fundo & 255) < 160 OR ((fundo >> 8) & 255) < 160 OR ((fundo >> 16) & 255) < 160"_qs),
              0);
}

TEST(Simulator, InitRefusesAnExistingFileUnlessForced) {
    TempFolder dir;
    const QByteArray original = "someone else's file";
    dir.Write(u"cozinha.db"_qs, original);
    const QString file = dir.Path(u"cozinha.db"_qs);

    SimResult refused = RunSim({u"init"_qs, file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(file)) << refused.err.toStdString();
    EXPECT_EQ(dir.Read(u"cozinha.db"_qs), original);

    ASSERT_EQ(RunSim({u"init"_qs, file, u"--force"_qs}).exitCode, 0);
    KitchenDb db(file, false);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM produtos"_qs), 30);
}

// Orders look like a point of sale's, and nothing the kitchen wrote is touched.
TEST(Simulator, RunPlacesOrdersAsAPointOfSaleWould) {
    TempFolder dir;
    const QString file = dir.Path(u"cozinha.db"_qs);
    ASSERT_EQ(RunSim({u"init"_qs, file}).exitCode, 0);
    KitchenDb db(file, false);
    // An order the kitchen has already worked on: ready, cancellation acknowledged, eliminated, shown.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-600);
    db.AddOrder(1, earlier, earlier.addSecs(900), 5, 0);
    const int ready = db.AddLine(1, 401, u"Bitoque"_qs, u"1"_qs, 1, 2);
    const int acknowledged = db.AddLine(1, 501, u"Imperial"_qs, u"2"_qs, 3, 3);
    const int eliminated = db.AddLine(1, 601, u"Pudim flan"_qs, u"1"_qs, 5, 4);
    const int shown = db.AddLine(1, 201, u"Caldo verde"_qs, u"1"_qs, 10, 1);

    const int orders = 150;
    // A zone 5 h 30 min east of UTC (POSIX form), so local time cannot pass for UTC.
    SimResult run = RunSim({u"run"_qs, file, u"--orders"_qs, QString::number(orders), u"--rate"_qs, u"0"_qs,
                            u"--seed"_qs, u"7"_qs},
                           u"IST-5:30"_qs);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // Numbers continue after the existing order, one row each.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos"_qs), orders + 1);
    EXPECT_EQ(Count(db, u"SELECT MAX(numero) FROM pedidos"_qs), orders + 1);
    EXPECT_EQ(db.Status(ready), 1);
    EXPECT_EQ(db.Status(acknowledged), 3);
    EXPECT_EQ(db.Status(eliminated), 5);
    EXPECT_TRUE(db.Status(shown) == 10 || db.Status(shown) == 2);

    const QString newLines = u"FROM pedidosext WHERE numero > 1"_qs;
    // 1 to 9 lines an order.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM (SELECT p.numero, COUNT(e.id) AS n FROM pedidos p "
                        "LEFT JOIN pedidosext e ON e.numero = p.numero WHERE p.numero > 1 GROUP BY p.numero) "
                        "WHERE n NOT BETWEEN 1 AND 9"_qs),
              0);
    // Only new (0) and cancelled (2) lines; the reported cancellations are the cancelled lines.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) "_qs + newLines + u" AND status NOT IN (0, 2)"_qs), 0);
    const QRegularExpressionMatch reported =
        QRegularExpression(u"cancellations (\\d+)[^\\n]*\\n?$"_qs).match(run.out);
    ASSERT_TRUE(reported.hasMatch()) << run.out.toStdString();
    EXPECT_EQ(reported.captured(1).toInt(), Count(db, u"SELECT COUNT(*) FROM pedidosext WHERE status = 2"_qs));
    // Each line names a catalogue product with its description and goes to an existing centre.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext e LEFT JOIN produtos p ON p.codigo = e.codigo "
                        "LEFT JOIN centrosprod c ON c.codigo = e.impressora "
                        "WHERE p.descricao IS NOT e.descricao OR c.codigo IS NULL"_qs),
              0);
    // Drinks go to the bar and nothing else does.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext e JOIN produtos p ON p.codigo = e.codigo "
                        "JOIN familias f ON f.codigo = p.familia JOIN centrosprod c ON c.codigo = e.impressora "
                        "WHERE (f.descricao = 'Bebidas') <> (c.descricao = 'Bar')"_qs),
              0);
    // A comment and only a comment raises the new-comment flag.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) "_qs + newLines + u" AND obs IS NOT (CASE WHEN comentario <> '' THEN 1 ELSE 0 END)"_qs), 0);
    // A line repeats its order's place and time; id2 is 0.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext e JOIN pedidos p ON p.numero = e.numero "
                        "WHERE p.numero > 1 AND (e.mesa IS NOT p.mesa OR e.lugar IS NOT p.lugar "
                        "OR e.data IS NOT p.data OR e.id2 IS NOT 0)"_qs),
              0);

    // Times are local "YYYY-MM-DD HH:MM:SS" text, placed now, due 3 to 30 minutes later.
    const QString dateForm = u"'[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'"_qs;
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE numero > 1 AND NOT (data GLOB %1 AND inicio GLOB %1 "
                        "AND fim GLOB %1 AND data = inicio)"_qs.arg(dateForm)),
              0);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE numero > 1 AND "
                        "abs(julianday(inicio) - julianday('now', '+330 minutes')) * 1440 > 2"_qs),
              0);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE numero > 1 AND "
                        "round((julianday(fim) - julianday(inicio)) * 1440) NOT BETWEEN 3 AND 30"_qs),
              0);

    // The variety a monitor must cope with shows up: counters, cards, seats, fractions, comments.
    EXPECT_GT(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE mesa BETWEEN 1 AND 40"_qs),
              Count(db, u"SELECT COUNT(*) FROM pedidos WHERE mesa >= 1000"_qs));
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE mesa BETWEEN 1000 AND 1999"_qs), 1);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE mesa >= 2000"_qs), 1);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE lugar BETWEEN 1 AND 6"_qs), 1);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos WHERE numero > 1 AND lugar NOT BETWEEN 0 AND 6"_qs), 0);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) "_qs + newLines + u" AND qtd <> CAST(qtd AS INTEGER)"_qs), 1);
    EXPECT_GE(Count(db, u"SELECT COUNT(*) "_qs + newLines + u" AND obs = 1"_qs), 1);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) "_qs + newLines + u" AND NOT (qtd > 0)"_qs), 0);
}

TEST(Simulator, StopsCleanlyOnTerminateAfterTheCurrentOrder) {
    TempFolder dir;
    const QString file = dir.Path(u"cozinha.db"_qs);
    ASSERT_EQ(RunSim({u"init"_qs, file}).exitCode, 0);
    KitchenDb db(file, false);

    QProcess sim;
    sim.start(BuildPath("sim"), {u"run"_qs, file, u"--rate"_qs, u"600"_qs, u"--quiet"_qs});
    ASSERT_TRUE(sim.waitForStarted());
    QDeadlineTimer deadline(20000);
    while (Count(db, u"SELECT COUNT(*) FROM pedidos"_qs) < 3 && !deadline.hasExpired()) QThread::msleep(50);
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());  // --quiet

    EXPECT_GE(Count(db, u"SELECT COUNT(*) FROM pedidos"_qs), 3);
    // No order was left half written.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos p WHERE NOT EXISTS "
                        "(SELECT 1 FROM pedidosext e WHERE e.numero = p.numero)"_qs),
              0);
}

TEST(Simulator, FillAddsExactlyTheRequestedShownOrders) {
    TempFolder dir;
    const QString file = dir.Path(u"bench.db"_qs);
    // The file does not exist yet: fill creates it with the catalogue first.
    ASSERT_EQ(RunSim({u"fill"_qs, file, u"--orders"_qs, u"7"_qs, u"--lines-per-order"_qs, u"4"_qs, u"--centre"_qs,
                      u"3"_qs})
                  .exitCode,
              0);
    ASSERT_EQ(RunSim({u"fill"_qs, file, u"--orders"_qs, u"3"_qs, u"--lines-per-order"_qs, u"2"_qs}).exitCode, 0);
    KitchenDb db(file, false);

    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos"_qs), 10);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext WHERE numero <= 7"_qs), 28);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext WHERE numero > 7"_qs), 6);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM (SELECT numero FROM pedidosext GROUP BY numero "
                        "HAVING COUNT(*) <> CASE WHEN numero <= 7 THEN 4 ELSE 2 END)"_qs),
              0);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext WHERE status <> 10 OR obs <> 0"_qs), 0);
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext WHERE numero <= 7 AND impressora <> 3"_qs), 0);
    // Without a centre, lines spread over more than one centre.
    EXPECT_GE(Count(db, u"SELECT COUNT(DISTINCT impressora) FROM pedidosext WHERE numero > 7"_qs), 2);
    // Every line's product carries a family colour and its own description.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidosext e LEFT JOIN produtos p ON p.codigo = e.codigo "
                        "LEFT JOIN familias f ON f.codigo = p.familia WHERE f.fundo IS NULL OR p.descricao IS NOT e.descricao"_qs),
              0);
    // Earlier orders come first on a board ordered by inicio.
    EXPECT_EQ(Count(db, u"SELECT COUNT(*) FROM pedidos a JOIN pedidos b ON b.numero = a.numero + 1 "
                        "WHERE b.numero <= 7 AND b.inicio <= a.inicio"_qs),
              0);
}

TEST(Simulator, BadCommandLinesAndFilesExitWithTheirCodes) {
    TempFolder dir;
    const QString db = dir.Path(u"cozinha.db"_qs);
    ASSERT_EQ(RunSim({u"init"_qs, db}).exitCode, 0);
    dir.Write(u"notes.txt"_qs, QByteArray(4096, 'x'));

    struct Case {
        QStringList args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{u"serve"_qs, db}, 2},
        {{u"run"_qs}, 2},
        {{u"run"_qs, db, u"--rate"_qs}, 2},
        {{u"run"_qs, db, u"--rate"_qs, u"fast"_qs}, 2},
        {{u"run"_qs, db, u"--rate"_qs, u"-1"_qs}, 2},
        {{u"run"_qs, db, u"--orders"_qs, u"0"_qs}, 2},
        {{u"run"_qs, db, u"--orders"_qs, u"2"_qs, u"--duration"_qs, u"5"_qs}, 2},
        {{u"run"_qs, db, u"--colour"_qs}, 2},
        {{u"run"_qs, db, db}, 2},
        {{u"init"_qs, db, u"--rate"_qs, u"1"_qs}, 2},
        {{u"fill"_qs, db, u"--orders"_qs, u"3"_qs}, 2},
        {{u"run"_qs, dir.Path(u"missing.db"_qs), u"--orders"_qs, u"1"_qs, u"--rate"_qs, u"0"_qs}, 1},
        {{u"run"_qs, dir.Path(u"notes.txt"_qs), u"--orders"_qs, u"1"_qs, u"--rate"_qs, u"0"_qs}, 1},
        {{u"init"_qs, dir.Path(u"no/such/folder/k.db"_qs)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        SimResult r = RunSim(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_EQ(r.err.contains(u"usage:"_qs), c.exitCode == 2) << r.err.toStdString();
    }
    KitchenDb kitchen(db, false);
    EXPECT_EQ(Count(kitchen, u"SELECT COUNT(*) FROM pedidos"_qs), 0);
}

}  // namespace

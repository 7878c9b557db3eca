/*
 * Start-up tests for the main window, run against SQLite files in a temporary working folder. Each
 * test writes a data link file, and sometimes an ini, before building Tmain, then starts the
 * database thread, shows the window and waits for start-up to end. The results are read back from
 * the window's widgets, its settings and the values bound to its queries. The last test points the
 * link at a database that does not exist and answers the error box from a timer.
 */
#include "ui/_main.h"
#include "support/BoardFixture.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the window in a working folder of its own, as the program entry does.
class MainWindowStartupTest : public ::testing::Test {
protected:
    TempFolder work;
    // Read at construction, before SetUp changes folder. TearDown returns there before the members
    // are destroyed, so the process has left the temporary folder by the time work goes.
    QString oldDir = QDir::currentPath();
    void SetUp() override { QDir::setCurrent(work.Path()); }
    void TearDown() override { QDir::setCurrent(oldDir); }
};

TEST_F(MainWindowStartupTest, StartsOnAnSqliteKitchenWithNoSettingsFile) {
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    db.AddCentre(3, u"Bar"_qs);
    db.AddCentre(1, u"Cozinha"_qs);
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));

    Tmain w;
    w.StartDatabaseThread();
    w.show();
    ASSERT_TRUE(WaitForStartup(w));
    EXPECT_FALSE(w.StartupFailed());
    EXPECT_EQ(w.windowTitle(), u"Pedidos de Cozinha"_qs);
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(db.Scalar(u"SELECT count(*) FROM pragma_table_info('pedidos') WHERE name = 'urgente'"_qs).toInt(), 1);
    QStringList names, codes;
    for (int i = 0; i < w.lcentrosprod->count(); ++i) names << w.lcentrosprod->itemText(i);
    for (int i = 0; i < w.ccentrosprod->count(); ++i) codes << w.ccentrosprod->item(i)->text();
    EXPECT_EQ(names, (QStringList{u"Todos"_qs, u"Bar"_qs, u"Cozinha"_qs}));
    EXPECT_EQ(codes, (QStringList{u"0"_qs, u"3"_qs, u"1"_qs}));
    EXPECT_EQ(w.lcentrosprod->currentIndex(), 0);
    EXPECT_FALSE(w.ccentrosprod->isVisible());
    EXPECT_TRUE(w.tupdate->isActive());
    EXPECT_EQ(w.tupdate->interval(), 1000);
    EXPECT_EQ(BoundParam(w, u"q_pedidos"_qs, u"cfinal"_qs), 999999999);
    EXPECT_EQ(BoundParam(w, u"q_totpedidos"_qs, u"cinicial"_qs), 0);
    EXPECT_EQ(BoundParam(w, u"q_obs"_qs, u"cinicial"_qs), std::nullopt);

    // Closing ends the program and writes nothing; with nothing under way the stop is over at once.
    w.btclose->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 5000));
    EXPECT_TRUE(w.Stopped());
    EXPECT_FALSE(QFileInfo::exists(work.Path(u"Fornalha.ini"_qs)));
}

TEST_F(MainWindowStartupTest, ConfiguredCentreIsSelectedOrTheRangeStaysOnIt) {
    KitchenDb db(work.Path(u"cozinha.db"_qs));
    db.AddCentre(2, u"Grelhados"_qs);
    db.AddCentre(1, u"Cozinha"_qs);
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
    for (const auto& [centre, index] : {std::pair{2, 2}, std::pair{7, 0}}) {
        work.Write(u"Fornalha.ini"_qs, QStringLiteral("[OPCOES]\r\nCentro de producao=%1\r\nPosicao inicial=1024\r\n"
                                                      "Resolucao horizontal=800\r\nResolucao vertical=600\r\n")
                                           .arg(centre)
                                           .toLatin1());
        Tmain w;
        w.StartDatabaseThread();
        w.show();
        ASSERT_TRUE(WaitForStartup(w));
        EXPECT_EQ(w.lcentrosprod->currentIndex(), index);
        EXPECT_EQ(BoundParam(w, u"q_pedidos"_qs, u"cinicial"_qs), centre);
        EXPECT_EQ(BoundParam(w, u"q_updobs"_qs, u"cfinal"_qs), centre);
        // Posicao inicial becomes the left edge; the top stays at 0.
        EXPECT_EQ(w.geometry(), QRect(1024, 0, 800, 600));
        EXPECT_EQ(w.settings.PanelCount, 6);
    }
}

TEST_F(MainWindowStartupTest, FailedConnectionShowsOneBoxAndRunsNothingElse) {
    work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=missing.db"_qs));
    int boxes = 0;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Looks again every 10 ms until a message box is modal, then records it and presses Ok. It is
    // a std::function because the lambda has to name itself to re-arm.
    std::function<void()> answer = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        } else {
            QTimer::singleShot(10, answer);
        }
    };
    QTimer::singleShot(0, answer);
    Tmain w;
    w.StartDatabaseThread();
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.StartupFailed() && boxes == 1; }, 10000));
    EXPECT_TRUE(w.StartupFailed());
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(caption, u"Aviso"_qs);
    EXPECT_EQ(text, u"Erro na ligação ao servidor!"_qs);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(w.tupdate->isActive());
    EXPECT_EQ(w.lcentrosprod->count(), 1);
    // SQLite can create a missing file when it opens one, so a failed connection must also leave
    // no empty database behind.
    EXPECT_FALSE(QFileInfo::exists(work.Path(u"missing.db"_qs)));
}

} // namespace

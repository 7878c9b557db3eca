#pragma once
// The main window on a kitchen database file of its own, in a working folder of its own, with a fixed
// clock and a tone player whose device does not exist. Error reports are collected instead of shown.
// For tests that link the board.
#include "db/DatabaseThread.h"
#include "ui/_main.h"
#include "ui/Dialogs.h"
#include "platform/LocaleFormats.h"
#include "platform/TonePlayer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

// While it lives, the application's palette marks a selection paler in a window that is not active, as many
// desktop themes do (the offscreen platform's own marks it the same either way).
class PaleInactiveSelection {
public:
    PaleInactiveSelection() {
        QPalette pale = saved_;
        pale.setColor(QPalette::Inactive, QPalette::Highlight, QColor(210, 210, 210));
        pale.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
        QApplication::setPalette(pale);
    }
    ~PaleInactiveSelection() { QApplication::setPalette(saved_); }
    PaleInactiveSelection(const PaleInactiveSelection&) = delete;
    PaleInactiveSelection& operator=(const PaleInactiveSelection&) = delete;

private:
    const QPalette saved_ = QApplication::palette();
};

// Waits, handling events, until start-up has connected (or given up) and every database answer is handled.
inline bool WaitForStartup(Tmain& w, int ms = 20000) {
    return QTest::qWaitFor([&] { return (w.StartupDone() || w.StartupFailed()) && w.Database().Pending() == 0; }, ms);
}

// Waits until every statement posted to the database thread has answered and its answer is handled.
inline bool WaitForDatabase(Tmain& w, int ms = 20000) {
    return QTest::qWaitFor([&] { return w.Database().Pending() == 0; }, ms);
}

// A statement of the database thread's session, by name.
inline TDataSet& SessionStatement(DatabaseSession& s, const QString& name) {
    for (TDataSet* q : {&s.dm.q_pedidos, &s.dm.q_pedidosext, &s.dm.q_paginaext, &s.dm.q_paginaextcor, &s.dm.q_obs,
                        &s.dm.q_updobs, &s.dm.q_updstatus_all, &s.q_totpedidos, &s.q_esgot})
        if (q->Name() == name) return *q;
    throw std::logic_error("no statement " + name.toStdString());
}

// The value bound to a statement's parameter on the database thread (nothing while the parameter is unbound).
inline std::optional<qint32> BoundParam(Tmain& w, const QString& statement, const QString& param) {
    return w.Database().Call([&](DatabaseSession& s) -> std::optional<qint32> {
        TDataSet& q = SessionStatement(s, statement);
        if (!q.HasParam(param)) return std::nullopt;
        return q.Param(param);
    });
}

class BoardFixture : public ::testing::Test {
protected:
    TempFolder work;
    QString oldDir = QDir::currentPath();
    std::unique_ptr<KitchenDb> db;
    std::unique_ptr<Tmain> w;
    QStringList errors;
    ErrorReportSink oldSink;
    QDateTime now{QDate(2026, 3, 10), QTime(12, 0, 0)};

    void SetUp() override {
        QDir::setCurrent(work.Path());
        db = std::make_unique<KitchenDb>(work.Path(u"cozinha.db"_qs));
        work.Write(u"Petisco.UDL"_qs, WindowsDataLink(u"Provider=SQLite;Data Source=cozinha.db"_qs));
        oldSink = SetErrorReportSink([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        w.reset();
        SetErrorReportSink(oldSink);
        LocaleFormats::SetForTesting({}, {});
        QDir::setCurrent(oldDir);
    }

    // Creates the window with its database thread on the settings file in the working folder, shows it and
    // waits for start-up; the refresh timer is left off.
    void ShowWindow() {
        w = std::make_unique<Tmain>();
        w->StartDatabaseThread();
        w->SetClock([this] { return now; });
        w->SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
        // The tests tap again as soon as a box has closed; the moment a cook's second tap is ignored has its own
        // test.
        w->SetTouchQuiet(std::chrono::milliseconds(0));
        w->show();
        ASSERT_TRUE(WaitForStartup(*w));
        ASSERT_FALSE(w->StartupFailed());
        w->tupdate->stop();
    }

    // Runs one refresh cycle and waits for the board it hands over; the timer stays off.
    void RunOneCycle() {
        w->tupdateTimer();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !w->CycleRunning(); }, 20000)) << "the cycle never answered";
        w->tupdate->stop();
    }
};

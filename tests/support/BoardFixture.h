#pragma once
// The main window on a kitchen database file of its own, in a working folder of its own, with a fixed
// clock and a tone player whose device does not exist. Error reports are collected instead of shown.
// For tests that link the board.
#include "board/_dm.h"
#include "board/_main.h"
#include "platform/Application.h"
#include "platform/LocaleFormats.h"
#include "platform/TonePlayer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

class BoardFixture : public ::testing::Test {
protected:
    TempFolder work;
    QString oldDir = QDir::currentPath();
    std::unique_ptr<KitchenDb> db;
    std::unique_ptr<Tdm> dm;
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
        dm.reset();
        SetErrorReportSink(oldSink);
        LocaleFormats::SetForTesting({}, {});
        QDir::setCurrent(oldDir);
    }

    // Creates the data module and the window on the settings file in the working folder and shows it;
    // the refresh timer is left off.
    void ShowWindow() {
        dm = std::make_unique<Tdm>();
        w = std::make_unique<Tmain>();
        w->AttachDataModule(dm.get());
        w->SetClock([this] { return now; });
        w->SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
        w->show();
        ASSERT_FALSE(w->StartupFailed());
        w->tupdate->stop();
    }
};

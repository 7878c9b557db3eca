// The application object catches what escapes an event handler and reports it; the program goes on.
#include "app/Application.h"
#include "ui/Dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(ErrorReportTest, AnErrorEscapingAHandlerIsShownAndTheLoopGoesOn) {
    QPushButton button; // a visible window, as the board is, so closing the box does not end the program
    button.show();
    QObject::connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("no such table: pedidos"); });
    QString shown;
    int boxes = 0;
    // The real box: answered as soon as it is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            shown = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(10);
    bool loopWentOn = false;
    QTimer::singleShot(0, &button, [&] { button.click(); });
    QTimer::singleShot(300, [&] {
        loopWentOn = true;
        QApplication::quit();
    });
    QApplication::exec();
    EXPECT_TRUE(loopWentOn);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shown, u"no such table: pedidos"_qs);
}

// An exception that escapes a handler on another thread (the database thread's event loop) is reported by a
// box made on the screen's thread: no widget is ever made elsewhere.
TEST(ErrorReportTest, AnErrorOnAnotherThreadIsShownOnTheScreensThread) {
    QThread worker;
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&onWorker, [] { throw std::runtime_error("database is locked"); }, Qt::QueuedConnection);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        },
        5000));
    EXPECT_EQ(box->thread(), QApplication::instance()->thread());
    EXPECT_EQ(box->text(), u"database is locked"_qs);
    box->button(QMessageBox::Ok)->click();
    worker.quit();
    worker.wait();
}

TEST(ErrorReportTest, RunReportingErrorsSendsTheTextToTheSink) {
    QStringList reports;
    auto old = SetErrorReportSink([&](const QString& t) { reports << t; });
    RunReportingErrors([] { throw std::runtime_error("database is locked"); });
    RunReportingErrors([] {});
    SetErrorReportSink(std::move(old));
    EXPECT_EQ(reports, QStringList{u"database is locked"_qs});
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    FornalhaApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

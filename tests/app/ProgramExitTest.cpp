// A program that ends at once (_Exit, with a call left to its thread) leaves no private ODBC folder behind: no exit
// handler runs on that path, so it removes the folder itself. The program is this suite, run again as a child.
#include "app/ProgramExit.h"
#include "platform/DataLink.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The child: makes its private data source, says where, and ends as a program with a call left behind.
TEST(ProgramExitChild, EndsAtOnce) {
    if (qgetenv("FORNALHA_EXIT_CHILD").isEmpty()) GTEST_SKIP() << "run by ProgramExitTest";
    const ConnectionPlan plan =
        PlanConnection(u"Provider=SQLOLEDB.1;User ID=u;Password=p;Data Source=cozinha"_qs, {u"FreeTDS"_qs});
    PrivateDataSource(plan);
    std::printf("%s\n", QFileInfo(PrivateOdbcIni()).path().toUtf8().constData());
    std::fflush(stdout);
    FinishProgram(7, true);
    ADD_FAILURE() << "FinishProgram returned";
}

TEST(ProgramExitTest, EndingAtOnceRemovesThePrivateFolder) {
    TempFolder state;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"FORNALHA_EXIT_CHILD"_qs, u"1"_qs);
    env.insert(u"XDG_STATE_HOME"_qs, state.Path());
    env.remove(u"XDG_RUNTIME_DIR"_qs);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=ProgramExitChild.*"_qs});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 7) << child.readAllStandardError().toStdString();
    QString folder;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n'))
        if (line.contains(u"fornalha-odbc-"_qs)) folder = line.trimmed();
    ASSERT_TRUE(folder.startsWith(state.Path(u"fornalha/fornalha-odbc-"_qs))) << folder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the private folder was left behind";
    EXPECT_TRUE(
        QDir(state.Path(u"fornalha"_qs)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace

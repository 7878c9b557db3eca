// The station's files read as files: a FIFO, a device without end and a file far larger than any real one, each
// as the data link, the settings and a language file, give a clear reason at once; nothing blocks, nothing fills
// the memory, and a settings write leaves such a file as it is.
#include "platform/StationFile.h"
#include "platform/DataLink.h"
#include "platform/LanguageTexts.h"
#include "platform/ProfileIni.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs read on a thread of its own and waits for it; a read that has not returned after a while (a blocked open, a
// read without end) ends the test program, failed, since the thread still holds the test's variables.
bool Returns(std::function<void()> read) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([read = std::move(read), done] {
        read();
        done->set_value();
    }).detach();
    if (returned.wait_for(10s) == std::future_status::ready) return true;
    std::fprintf(stderr, "%s: the read has not returned after 10 s\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::_Exit(1);
}

struct Kind {
    const char* name;
    const char* reason; // in the message
    std::function<void(const QString& path)> make;
};

const Kind kKinds[] = {
    {"Fifo", "is a FIFO, not a regular file",
     [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }},
    {"DevZero", "is a character device, not a regular file",
     [](const QString& path) { ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, path)); }},
    {"TwoMebibytes", "is larger than 1 MiB",
     [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         // Settings a reader would take if it read them: the size alone refuses it.
         QByteArray text = "[OPCOES]\r\nImpressora=ali.txt\r\n[main]\r\nPage=Seite\r\n";
         text.append(QByteArray(2 * 1024 * 1024, ';'));
         ASSERT_EQ(file.write(text), text.size());
     }},
};

class StationFileTest : public ::testing::TestWithParam<Kind> {
protected:
    TempFolder tmp;
};

TEST_P(StationFileTest, DataLinkGivesTheReason) {
    const QString path = tmp.Path(u"Petisco.UDL"_qs);
    GetParam().make(path);
    QString error;
    ASSERT_TRUE(Returns([&] {
        try {
            ReadDataLinkFile(path);
        } catch (const DataLinkError& e) {
            error = QString::fromUtf8(e.what());
        }
    }));
    EXPECT_TRUE(
        error.startsWith(u"Cannot read the data link: "_qs + path + u' ' + QLatin1StringView(GetParam().reason)))
        << error.toStdString();
}

TEST_P(StationFileTest, SettingsReadAsDefaultsWithTheReasonAndAreNotOverwritten) {
    const QString path = tmp.Path(u"Fornalha.ini"_qs);
    GetParam().make(path);
    const QFileInfo before(path);
    const qint64 size = QFileInfo(path).size();
    QString printer, problem;
    bool written = true;
    ASSERT_TRUE(Returns([&] {
        printer = IniFile(path).ReadString(u"OPCOES"_qs, u"Impressora"_qs, u"impressora.txt"_qs);
        problem = ProfileFileProblem(path);
        written = WritePrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, u"3"_qs, path);
    }));
    EXPECT_EQ(printer, u"impressora.txt"_qs);
    EXPECT_TRUE(problem.startsWith(path + u' ' + QLatin1StringView(GetParam().reason))) << problem.toStdString();
    EXPECT_FALSE(written);
    const QFileInfo after(path);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(QFileInfo(path).size(), size);
}

TEST_P(StationFileTest, LanguageFileGivesTheBuiltInTexts) {
    const QString path = tmp.Path(u"EN.lng"_qs);
    GetParam().make(path);
    TLanguagePack pack;
    pack.LoadLanguageFile(path);
    QString page;
    ASSERT_TRUE(Returns([&] { page = pack.ReadText(u"main"_qs, u"Page"_qs, u"Página"_qs); }));
    EXPECT_EQ(page, u"Página"_qs);
    EXPECT_TRUE(ProfileFileProblem(path).contains(QLatin1StringView(GetParam().reason)));
}

INSTANTIATE_TEST_SUITE_P(NotAFileOfTheStation, StationFileTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Up to the limit a file reads whole; one byte more is refused. A missing file and a dangling link are missing,
// not unreadable; a folder is no file.
TEST(StationFileLimitTest, ReadsUpToTheLimitAndTellsMissingFromUnreadable) {
    TempFolder tmp;
    tmp.Write(u"at-limit"_qs, QByteArray(1024 * 1024, 'x'));
    tmp.Write(u"past-limit"_qs, QByteArray(1024 * 1024 + 1, 'x'));
    const StationFile at = ReadStationFile(tmp.Path(u"at-limit"_qs));
    EXPECT_TRUE(at.Ok());
    EXPECT_EQ(at.bytes.size(), 1024 * 1024);
    const StationFile past = ReadStationFile(tmp.Path(u"past-limit"_qs));
    EXPECT_EQ(past.status, StationFile::Status::Unreadable);
    EXPECT_TRUE(past.bytes.isEmpty());

    EXPECT_EQ(ReadStationFile(tmp.Path(u"none"_qs)).status, StationFile::Status::Missing);
    ASSERT_TRUE(QFile::link(tmp.Path(u"none"_qs), tmp.Path(u"dangling"_qs)));
    EXPECT_EQ(ReadStationFile(tmp.Path(u"dangling"_qs)).status, StationFile::Status::Missing);
    EXPECT_EQ(ProfileFileProblem(tmp.Path(u"dangling"_qs)), QString());
    const StationFile folder = ReadStationFile(tmp.Path());
    EXPECT_EQ(folder.status, StationFile::Status::Unreadable);
    EXPECT_TRUE(folder.error.endsWith(u" is a folder, not a regular file"_qs)) << folder.error.toStdString();
}

} // namespace

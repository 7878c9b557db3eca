// The data-link dialog on the offscreen platform: fields typed in, tests against fornalha-tds and SQLite files
// answered on the database thread, the file written, and an existing or unreadable file read back.
#include "db/DatabaseThread.h"
#include "platform/DataLinkFile.h"
#include "platform/Log.h"
#include "support/StderrToFile.h"
#include "support/TdsServer.h"
#include "support/TestSupport.h"
#include "translation/LanguagePacks.h"
#include "ui/DataLinkDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converted because gtest's failure messages stream std::string directly; the bytes are UTF-8.
std::string S(const QString& s) {
    return s.toStdString();
}

// Members are built in the order written: tmp comes first because kitchen and path are initialised
// from it, and db comes before the dialog that is opened on it. Keep that order when adding
// members.
class DataLinkDialogTest : public ::testing::Test {
protected:
    TempFolder tmp;
    KitchenDb kitchen{tmp.Path(u"cozinha.db"_qs)};
    DatabaseThread db;
    QString path = tmp.Path(u"Petisco.UDL"_qs);
    // The dialog deletes itself when it closes, so the pointer turns null by itself. Tests wait on
    // isNull() for this, and any plain DataLinkDialog* they hold must not be used afterwards.
    QPointer<DataLinkDialog> dialog;

    void SetUp() override { LanguagePack().LoadLanguageFile(QString()); }
    // Runs before the fixture's members are destroyed, so a dialog left open goes before the
    // database thread it was given. After a dialog has closed itself the pointer is null and the
    // delete does nothing.
    void TearDown() override { delete dialog.data(); }

    // Opens the dialog on the data link and waits until the file has been read into it.
    DataLinkDialog* Open() {
        // Replaces whatever dialog was held before, and TearDown deletes only the one held last. A
        // test that opens several must first let the earlier one go, by saving or with delete.
        dialog = new DataLinkDialog(db, path);
        QSignalSpy read(dialog.data(), &DataLinkDialog::fileRead);
        dialog->show();
        // The count is looked at first because wait() succeeds only on a signal that arrives while
        // it runs, and would miss one sent during show(). This is an EXPECT since gtest's ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(read.count() > 0 || read.wait(5000)) << "the file was not read";
        return dialog.data();
    }

    // Presses a key in a control, then waits for the test it starts; returns whether it connected.
    bool TestWithKey(QWidget* where, Qt::Key key = Qt::Key_Return) {
        // Connected before the key is pressed, so that the answer cannot slip past. The key must
        // really start a test: if it saves or is refused instead, the busy checks fail and the
        // wait runs its full 20 seconds.
        QSignalSpy tested(dialog.data(), &DataLinkDialog::tested);
        QTest::keyClick(where, key);
        // The login runs on the database thread: the busy mark is up before its answer.
        EXPECT_TRUE(dialog->Busy());
        EXPECT_TRUE(dialog->pbusy->isVisible());
        EXPECT_TRUE(tested.wait(20000)) << "no answer to the test";
        EXPECT_FALSE(dialog->Busy());
        EXPECT_FALSE(dialog->pbusy->isVisible());
        // The expectations above do not stop the function, so after a timeout the list can be
        // empty and last() would be invalid. False then means no answer, and the test has already
        // been marked as failed.
        return !tested.isEmpty() && tested.last().at(0).toBool();
    }

    QString Status() const { return dialog->lestado->text(); }
};

mode_t ModeOf(const QString& path) {
    struct stat st {};
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 gives
    // 0600. A file that cannot be examined gives 0, which never equals the mode expected of a
    // saved one.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(DataLinkDialogTest, TypedInTestedAgainstTheServerAndSaved) {
    TdsServer server(kitchen.File());
    DataLinkDialog* d = Open();
    EXPECT_TRUE(d->btsqlserver->isChecked());
    EXPECT_EQ(Status(), UdlText(UdlMessages::NewFile).arg(u"Petisco.UDL"_qs));
    EXPECT_TRUE(d->eservidor->hasFocus());
    EXPECT_EQ(d->epalavra->echoMode(), QLineEdit::Password);

    QTest::keyClicks(d->eservidor, QStringLiteral("127.0.0.1,%1").arg(server.Port()));
    QTest::keyClicks(d->ebase, u"cozinha"_qs);
    QTest::keyClicks(d->eutilizador, u"cozinha"_qs);
    QTest::keyClicks(d->epalavra, u"Forno#25"_qs);
    // Return in a field tests first.
    EXPECT_FALSE(TestWithKey(d->epalavra));
    EXPECT_TRUE(Status().startsWith(UdlText(UdlMessages::LoginRefused))) << S(Status());
    // "Forno" begins both the wrong and the right password, so this catches either of them leaking
    // into the message.
    EXPECT_FALSE(Status().contains(u"Forno"_qs)) << S(Status());
    EXPECT_FALSE(QFile::exists(path));

    // Without the selection the new text would be added to the old, giving "Forno#25Forno#24".
    d->epalavra->selectAll();
    QTest::keyClicks(d->epalavra, u"Forno#24"_qs);
    EXPECT_TRUE(TestWithKey(d->epalavra));
    EXPECT_EQ(Status(), UdlText(UdlMessages::TestOk));

    // Tested well as they stand: Return now saves, and the dialog closes.
    QSignalSpy saved(d, &DataLinkDialog::saved);
    QTest::keyClick(d->epalavra, Qt::Key_Return);
    // wait() counts only signals sent after it starts, so this also relies on the save finishing
    // through the event loop and not inside the key press. It is an ASSERT because everything
    // below reads the saved file.
    ASSERT_TRUE(saved.wait(5000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 5000));
    // The file carries the password, as the last check here shows, so only its owner may read or
    // write it.
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    const DataLinkFields f = FieldsOfInitString(ReadDataLinkFile(path));
    EXPECT_EQ(f.server, QStringLiteral("127.0.0.1,%1").arg(server.Port()));
    EXPECT_EQ(f.database, u"cozinha"_qs);
    EXPECT_EQ(f.user, u"cozinha"_qs);
    EXPECT_EQ(f.password, u"Forno#24"_qs);
}

TEST_F(DataLinkDialogTest, ChangedValuesAreTestedAgainBeforeReturnSaves) {
    DataLinkDialog* d = Open();
    d->btsqlite->click();
    QTest::keyClicks(d->eficheiro, kitchen.File());
    // The keypad's Enter has to start a test just as Return does.
    EXPECT_TRUE(TestWithKey(d->eficheiro, Qt::Key_Enter));
    // The test that just passed was for the old file name. Had its result outlived this change,
    // the next Return would save instead of testing.
    d->eficheiro->setText(tmp.Path(u"gone.db"_qs));
    EXPECT_FALSE(TestWithKey(d->eficheiro));
    EXPECT_TRUE(Status().startsWith(UdlText(UdlMessages::FileMissing))) << S(Status());
    EXPECT_FALSE(QFile::exists(path));
    // SQLite creates a missing database when it is opened with its default flags; trying out a
    // wrong name must leave no empty file behind.
    EXPECT_FALSE(QFile::exists(tmp.Path(u"gone.db"_qs)));
}

TEST_F(DataLinkDialogTest, EngineChosenByKeysShowsItsFields) {
    DataLinkDialog* d = Open();
    d->btsqlite->setFocus();
    // On the engine button Return chooses the engine and moves the focus to that engine's first
    // field, where in a text field it would start a test.
    QTest::keyClick(d->btsqlite, Qt::Key_Return);
    EXPECT_TRUE(d->btsqlite->isChecked());
    EXPECT_TRUE(d->eficheiro->isVisible());
    EXPECT_FALSE(d->eservidor->isVisible());
    EXPECT_FALSE(d->epalavra->isVisible());
    EXPECT_TRUE(d->eficheiro->hasFocus());
    d->btsqlserver->setFocus();
    QTest::keyClick(d->btsqlserver, Qt::Key_Space);
    EXPECT_TRUE(d->btsqlserver->isChecked());
    EXPECT_TRUE(d->eservidor->isVisible());
    EXPECT_FALSE(d->eficheiro->isVisible());
}

TEST_F(DataLinkDialogTest, NothingIsTriedWithoutAServerAUserForThePasswordOrAFile) {
    DataLinkDialog* d = Open();
    QTest::keyClick(d->eservidor, Qt::Key_Return);
    // No wait is needed: the fields are checked before anything is handed to the database thread,
    // so a refusal shows at once.
    EXPECT_FALSE(d->Busy());
    EXPECT_EQ(Status(), UdlText(UdlMessages::NoServer));
    // A password with no user would be dropped for a Windows login: the user is asked for.
    d->eservidor->setText(u"cozinha"_qs);
    d->epalavra->setText(u"Forno#24"_qs);
    QTest::keyClick(d->epalavra, Qt::Key_Return);
    EXPECT_FALSE(d->Busy());
    EXPECT_EQ(Status(), UdlText(UdlMessages::NoUser));
    EXPECT_TRUE(d->eutilizador->hasFocus());
    d->btsqlite->click();
    // Saving makes the same check as testing. The server and password typed above do not count
    // once SQLite is chosen.
    d->btgravar->click();
    EXPECT_FALSE(d->Busy());
    EXPECT_EQ(Status(), UdlText(UdlMessages::NoFile));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(DataLinkDialogTest, EscapeClosesWithoutSaving) {
    DataLinkDialog* d = Open();
    QSignalSpy saved(d, &DataLinkDialog::saved);
    QTest::keyClicks(d->eservidor, u"cozinha"_qs);
    QTest::keyClick(d->eservidor, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] { return dialog.isNull(); }, 5000));
    // The spy keeps its own record, so it can still be asked after the dialog is gone.
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

// What no field shows (the login timeout) goes back into the file with the fields.
TEST_F(DataLinkDialogTest, ExistingFileReadsBackIntoTheFields) {
    // Spaces at both ends, the semicolon that separates properties, both kinds of quote and a
    // character outside ASCII: each would be lost or cut short if the value were written without
    // proper quoting.
    const QString password = u" p;a\"s's€ "_qs;
    DataLinkFields written;
    written.provider = u"MSOLEDBSQL19"_qs;
    written.server = u"cozinha\\SQLEXPRESS"_qs;
    written.database = u"Petisco"_qs;
    written.user = u"chef"_qs;
    written.password = password;
    written.others = {{u"Connect Timeout"_qs, u"4"_qs}};
    WriteDataLinkFile(path, InitStringOfFields(written));

    DataLinkDialog* d = Open();
    EXPECT_TRUE(d->btsqlserver->isChecked());
    EXPECT_EQ(d->eservidor->text(), u"cozinha\\SQLEXPRESS"_qs);
    EXPECT_EQ(d->ebase->text(), u"Petisco"_qs);
    EXPECT_EQ(d->eutilizador->text(), u"chef"_qs);
    EXPECT_EQ(d->epalavra->text(), password);
    EXPECT_EQ(d->epalavra->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Status().isEmpty()) << S(Status());

    d->ebase->setText(u"Cozinha2"_qs);
    QSignalSpy saved(d, &DataLinkDialog::saved);
    // The save button writes the changed values without a test having been run; only Return
    // insists on one first.
    d->btgravar->click();
    ASSERT_TRUE(saved.wait(5000));
    written.database = u"Cozinha2"_qs;
    // Comparing the whole string shows that the provider and the timeout survive while the
    // database name alone changes.
    EXPECT_EQ(ReadDataLinkFile(path), InitStringOfFields(written));

    // An SQLite data link shows its file alone.
    WriteDataLinkFile(path, u"Provider=SQLite;Data Source=cozinha.db"_qs);
    d = Open();
    EXPECT_TRUE(d->btsqlite->isChecked());
    EXPECT_EQ(d->eficheiro->text(), u"cozinha.db"_qs);
    EXPECT_FALSE(d->eservidor->isVisible());
}

// Both settings of the encryption read from the file, shown for SQL Server alone, and written back as the data
// link's own properties; the second only counts, and can only be ticked, with the first.
TEST_F(DataLinkDialogTest, EncryptionSettingsReadAndWrittenBack) {
    WriteDataLinkFile(path, u"Provider=SQLOLEDB.1;User ID=chef;Password=p;Data Source=cozinha;Encrypt=yes"_qs);
    DataLinkDialog* d = Open();
    EXPECT_TRUE(d->cencriptar->isChecked());
    EXPECT_FALSE(d->cconfiar->isChecked());
    EXPECT_TRUE(d->cconfiar->isEnabled());
    EXPECT_TRUE(d->cencriptar->isVisible());
    d->cconfiar->click();
    QSignalSpy saved(d, &DataLinkDialog::saved);
    d->btgravar->click();
    ASSERT_TRUE(saved.wait(5000));
    const QString both = ReadDataLinkFile(path);
    // The property already in the file keeps its spelling, "Encrypt=yes", and the newly ticked one
    // is added at the end.
    EXPECT_TRUE(both.endsWith(u";Encrypt=yes;Trust Server Certificate=True"_qs)) << S(both);
    const ConnectionPlan trusted = PlanConnection(both, {u"FreeTDS"_qs});
    EXPECT_TRUE(trusted.encrypted);
    // Trusting the certificate leaves the connection encrypted but drops the check of who is at
    // the other end.
    EXPECT_FALSE(trusted.certificateChecked);

    d = Open();
    EXPECT_TRUE(d->cconfiar->isChecked());
    d->cencriptar->click();
    EXPECT_FALSE(d->cconfiar->isEnabled());
    QSignalSpy savedAgain(d, &DataLinkDialog::saved);
    d->btgravar->click();
    ASSERT_TRUE(savedAgain.wait(5000));
    const QString plain = ReadDataLinkFile(path);
    // Unticking writes an explicit False instead of merely leaving the property out.
    EXPECT_TRUE(plain.contains(u"Use Encryption for Data=False"_qs)) << S(plain);
    EXPECT_FALSE(PlanConnection(plain, {u"FreeTDS"_qs}).encrypted) << S(plain);

    d = Open();
    d->btsqlite->click();
    EXPECT_FALSE(d->cencriptar->isVisible());
    EXPECT_FALSE(d->cconfiar->isVisible());
}

// The driver's words in the log come without the values they quote; the dialog shows them whole.
TEST_F(DataLinkDialogTest, DriverWordsInTheLogAreScrubbed) {
    TdsServer server(kitchen.File());
    // Done once the server is already running on the file, so the login gets as far as opening the
    // database and fails there.
    ASSERT_TRUE(QFile::rename(kitchen.File(), tmp.Path(u"elsewhere.db"_qs))); // the server then names the database
    QByteArray log;
    {
        // The inner block ends the capture before the log is read back.
        const StderrToFile capture(tmp.Path(u"stderr.log"_qs));
        DataLinkDialog* d = Open();
        d->eservidor->setText(QStringLiteral("127.0.0.1,%1").arg(server.Port()));
        d->ebase->setText(u"segredo"_qs);
        d->eutilizador->setText(u"cozinha"_qs);
        d->epalavra->setText(u"Forno#24"_qs);
        EXPECT_FALSE(TestWithKey(d->epalavra));
        EXPECT_TRUE(Status().contains(u"Cannot open database \"segredo\""_qs)) << S(Status());
    }
    log = tmp.Read(u"stderr.log"_qs);
    EXPECT_TRUE(log.contains("database missing: ")) << log.constData();
    // Only the quoted name gives way to an ellipsis; the words around it stay, so the log still
    // tells what went wrong.
    EXPECT_TRUE(log.contains("Cannot open database \"\u2026\" requested")) << log.constData();
    EXPECT_FALSE(log.contains("Cannot open database \"segredo\"")) << log.constData();
}

TEST_F(DataLinkDialogTest, UnreadableFileOpensEmptyWithANote) {
    // The three fail at different points: a well-formed string with a provider the dialog does not
    // handle, a quote that never closes, and a file with a header but no connection string.
    struct Case {
        const char* name;
        QByteArray bytes;
    } const cases[] = {
        {"UnknownProvider", WindowsDataLink(u"Provider=MSDASQL;DSN=cozinha;User ID=chef"_qs)},
        {"UnterminatedQuote", WindowsDataLink(u"Provider=SQLOLEDB.1;Data Source='cozinha;User ID=chef"_qs)},
        {"NoConnection", "[oledb]\r\n; nothing after this line\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmp.Write(u"Petisco.UDL"_qs, c.bytes);
        DataLinkDialog* d = Open();
        EXPECT_TRUE(d->eservidor->text().isEmpty());
        // Two of the cases do contain "User ID=chef": a file that cannot be used as a whole must
        // not fill in some of the fields.
        EXPECT_TRUE(d->eutilizador->text().isEmpty());
        EXPECT_TRUE(d->btsqlserver->isChecked());
        EXPECT_TRUE(Status().startsWith(UdlText(UdlMessages::Unreadable).arg(u"Petisco.UDL"_qs))) << S(Status());
        // The reason, below the note.
        EXPECT_GT(Status().count(u'\n'), 0) << S(Status());
        // Opening must leave the bytes as they were, so that a file the dialog cannot read is not
        // lost.
        EXPECT_EQ(tmp.Read(u"Petisco.UDL"_qs), c.bytes);
        // Deleted here because the next round's Open() replaces the pointer.
        delete d;
    }
}

} // namespace

// Writing the data link as Windows does, and reading back exactly what was written.
#include "platform/DataLinkFile.h"
#include "support/StderrToFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Latin-1 text as UTF-16LE bytes, written out by hand.
QByteArray Wide(const char* latin1) {
    QByteArray out;
    for (const char* c = latin1; *c; ++c)
        out.append(*c).append('\0');
    return out;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList FolderEntries(const TempFolder& tmp) {
    return QDir(tmp.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The umask of the test, put back afterwards.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

TEST(DataLinkFileTest, WritesUtf16LeWithByteOrderMarkHeadersAndCrlf) {
    TempFolder tmp;
    const QString path = tmp.Path(u"Petisco.UDL"_qs);
    WriteDataLinkFile(path, u"Provider=SQLite;Data Source=caf\u00e9\u20ac.db"_qs);
    QByteArray expected("\xFF\xFE", 2);
    expected += Wide("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n");
    expected += Wide("Provider=SQLite;Data Source=caf");
    expected += QByteArray("\xE9\x00\xAC\x20", 4); // U+00E9, U+20AC: low byte first
    expected += Wide(".db\r\n");
    EXPECT_EQ(tmp.Read(u"Petisco.UDL"_qs).toHex(' '), expected.toHex(' '));
}

struct RoundTrip {
    const char* name;
    QString value;
    QString written; // how the value stands in the file; empty: not checked
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class DataLinkRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// Every field holds the value; the file read back gives each one exactly, through the monitor's own reader.
TEST_P(DataLinkRoundTripTest, ReaderGivesBackEveryValueAsWritten) {
    const RoundTrip& c = GetParam();
    TempFolder tmp;
    const QString path = tmp.Path(u"Petisco.UDL"_qs);

    DataLinkFields server;
    server.provider = u"SQLOLEDB.1"_qs;
    server.server = server.database = server.user = server.password = c.value;
    if (!c.written.isEmpty()) {
        EXPECT_EQ(InitStringOfFields(server),
                  u"Provider=SQLOLEDB.1;Password=%1;Persist Security Info=True;User ID=%1;Initial Catalog=%1;"
                  u"Data Source=%1"_qs.arg(c.written));
    }
    WriteDataLinkFile(path, InitStringOfFields(server));
    const QString init = ReadDataLinkFile(path);
    const QMap<QString, QString> props = ParseInitString(init);
    for (const QString& key : {u"password"_qs, u"user id"_qs, u"initial catalog"_qs, u"data source"_qs})
        EXPECT_EQ(props.value(key), c.value) << key.toStdString();
    EXPECT_EQ(FieldsOfInitString(init), server);

    DataLinkFields sqlite;
    sqlite.engine = sqlite.othersEngine = DataLinkFields::Engine::Sqlite;
    sqlite.sqliteFile = c.value;
    WriteDataLinkFile(path, InitStringOfFields(sqlite));
    EXPECT_EQ(ParseInitString(ReadDataLinkFile(path)).value(u"data source"_qs), c.value);
    EXPECT_EQ(FieldsOfInitString(ReadDataLinkFile(path)), sqlite);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DataLinkRoundTripTest,
    ::testing::Values(
        RoundTrip{"Plain", u"Forno#24"_qs, u"Forno#24"_qs}, RoundTrip{"Semicolon", u"pa;ss"_qs, u"\"pa;ss\""_qs},
        RoundTrip{"LoneSemicolon", u";"_qs, u"\";\""_qs}, RoundTrip{"EqualsSigns", u"a=b=="_qs, u"a=b=="_qs},
        RoundTrip{"LeadingEquals", u"=x"_qs, u"=x"_qs}, RoundTrip{"QuoteInside", u"a'b\"c"_qs, u"a'b\"c"_qs},
        RoundTrip{"LeadingSingleQuote", u"'x"_qs, u"\"'x\""_qs},
        RoundTrip{"LeadingDoubleQuote", u"\"x"_qs, u"'\"x'"_qs},
        RoundTrip{"BothQuotesAndSemicolon", u"\"a';b\""_qs, u"\"\"\"a';b\"\"\""_qs},
        RoundTrip{"DoubleQuoteAndSemicolon", u"a\";b"_qs, u"'a\";b'"_qs},
        RoundTrip{"LeadingSpaces", u"  x"_qs, u"\"  x\""_qs}, RoundTrip{"TrailingSpace", u"x "_qs, u"\"x \""_qs},
        RoundTrip{"OnlySpaces", u"   "_qs, u"\"   \""_qs}, RoundTrip{"TabAtTheEnd", u"x\t"_qs, u"\"x\t\""_qs},
        RoundTrip{"SpaceInside", u"a b"_qs, u"a b"_qs}, RoundTrip{"Braces", u"{a}b}"_qs, u"{a}b}"_qs},
        RoundTrip{"NonAscii", u"Coração ñ ü €"_qs, u"Coração ñ ü €"_qs},
        RoundTrip{"BeyondTheBasicPlane", u"\U0001F525x"_qs, u"\U0001F525x"_qs},
        RoundTrip{"Everything", u" ;'\"=ç "_qs, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataLinkFileTest, ValueTheFileCannotHoldIsRefusedWithoutShowingIt) {
    TempFolder tmp;
    const QString path = tmp.Path(u"Petisco.UDL"_qs);
    tmp.Write(u"Petisco.UDL"_qs, "old");
    for (const QString& password : QStringList{u"sec\nret"_qs, u"sec\rret"_qs, u"sec"_qs + QChar(0) + u"ret"_qs}) {
        DataLinkFields f;
        f.server = u"cozinha"_qs;
        f.user = u"u"_qs;
        f.password = password;
        try {
            WriteDataLinkFile(path, InitStringOfFields(f));
            ADD_FAILURE() << "written";
        } catch (const DataLinkError& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains(u"sec"_qs)) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"password"_qs)) << e.what();
        }
    }
    EXPECT_THROW(WriteDataLinkFile(path, u"Provider=SQLite;Data Source=a\nb"_qs), DataLinkError);
    EXPECT_EQ(tmp.Read(u"Petisco.UDL"_qs), QByteArray("old"));
    EXPECT_EQ(FolderEntries(tmp), QStringList{u"Petisco.UDL"_qs});
}

TEST(DataLinkFileTest, NewFileIsReadableByItsOwnerAloneWhateverTheUmask) {
    const Umask open(0);
    TempFolder tmp;
    const QString path = tmp.Path(u"Petisco.UDL"_qs);
    WriteDataLinkFile(path, u"Provider=SQLite;Data Source=k.db"_qs);
    EXPECT_EQ(ModeOf(path), mode_t(0600));
}

// The old file is put aside whole, not rewritten where it stands: a reader that opened it still reads all of the
// old text, the name holds all of the new one, and no temporary file is left behind.
TEST(DataLinkFileTest, ReplacesAnExistingFileAtOnce) {
    const Umask open(0);
    TempFolder tmp;
    const QString path = tmp.Path(u"Petisco.UDL"_qs);
    const QByteArray old = DataLinkFileBytes(u"Provider=SQLite;Data Source=old-kitchen.db"_qs);
    tmp.Write(u"Petisco.UDL"_qs, old);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const ino_t before = InodeOf(path);
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    WriteDataLinkFile(path, u"Provider=SQLOLEDB.1;Password=x;User ID=u;Data Source=cozinha"_qs);
    EXPECT_EQ(reader.readAll(), old);
    EXPECT_NE(InodeOf(path), before);
    EXPECT_EQ(ReadDataLinkFile(path), u"Provider=SQLOLEDB.1;Password=x;User ID=u;Data Source=cozinha"_qs);
    EXPECT_EQ(ModeOf(path), mode_t(0644)); // kept, as its owner set it
    EXPECT_EQ(FolderEntries(tmp), QStringList{u"Petisco.UDL"_qs});
}

TEST(DataLinkFileTest, FailedReplaceLeavesNoTemporaryFile) {
    TempFolder tmp;
    // A folder where the file should be: the new file cannot take its name.
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(u"Petisco.UDL"_qs));
    EXPECT_THROW(WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=k.db"_qs), DataLinkError);
    EXPECT_EQ(FolderEntries(tmp), QStringList{u"Petisco.UDL"_qs});
    EXPECT_THROW(WriteDataLinkFile(tmp.Path(u"missing/Petisco.UDL"_qs), u"Provider=SQLite;Data Source=k.db"_qs),
                 DataLinkError);
}

// A data link that is a symbolic link of the user writing is written where it points and stays a link.
TEST(DataLinkFileTest, WritesThroughALinkOfItsOwnUser) {
    TempFolder tmp;
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(u"shared"_qs));
    tmp.Write(u"shared/Petisco.UDL"_qs, DataLinkFileBytes(u"Provider=SQLite;Data Source=old.db"_qs));
    ASSERT_TRUE(QFile::link(u"shared/Petisco.UDL"_qs, tmp.Path(u"Petisco.UDL"_qs))); // relative to its folder

    WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=new.db"_qs);
    EXPECT_TRUE(QFileInfo(tmp.Path(u"Petisco.UDL"_qs)).isSymLink());
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"shared/Petisco.UDL"_qs)), u"Provider=SQLite;Data Source=new.db"_qs);
    EXPECT_EQ(FolderEntries(tmp), (QStringList{u"Petisco.UDL"_qs, u"shared"_qs}));
}

// The tests below give files to a second user and run as root, as the machines that run them do.
constexpr uid_t kOther = 65534;      // nobody
constexpr gid_t kOtherGroup = 65534; // nogroup

bool Root() {
    return ::geteuid() == 0;
}

void Own(const QString& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid), 0) << path.toStdString();
}

struct stat LinkStat(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A link another user put in the folder (or one further down a chain of the writer's own links) is not followed:
// the file it points at is left as it was, and so is the link.
TEST(DataLinkFileTest, LinkOfAnotherUserIsNotFollowed) {
    if (!Root()) {
        GTEST_SKIP() << "needs root to give a link to another user";
    }
    for (const bool chained : {false, true}) {
        TempFolder tmp;
        tmp.Write(u"victim"_qs, "root's own file");
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.Path(u"victim"_qs)).constData(), 0644), 0);
        const QString hostile = chained ? u"hop"_qs : u"Petisco.UDL"_qs;
        ASSERT_TRUE(QFile::link(tmp.Path(u"victim"_qs), tmp.Path(hostile)));
        Own(tmp.Path(hostile), kOther, kOtherGroup);
        if (chained) {
            ASSERT_TRUE(QFile::link(tmp.Path(u"hop"_qs), tmp.Path(u"Petisco.UDL"_qs)));
        }

        try {
            WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=k.db"_qs);
            ADD_FAILURE() << "written through a link of another user";
        } catch (const DataLinkError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"is a symbolic link of nobody"_qs)) << e.what();
        }
        EXPECT_EQ(tmp.Read(u"victim"_qs), QByteArray("root's own file"));
        EXPECT_EQ(ModeOf(tmp.Path(u"victim"_qs)), mode_t(0644));
        EXPECT_EQ(LinkStat(tmp.Path(hostile)).st_uid, kOther);
        EXPECT_TRUE(QFileInfo(tmp.Path(u"Petisco.UDL"_qs)).isSymLink());
        QStringList expected{u"Petisco.UDL"_qs, u"victim"_qs};
        if (chained) expected.append(u"hop"_qs);
        expected.sort();
        QStringList entries = FolderEntries(tmp);
        entries.sort();
        EXPECT_EQ(entries, expected);
    }
}

// The file replaced keeps its owner, group and mode, directly and through a link: a data link of the station's
// user written by root stays readable by that user.
TEST(DataLinkFileTest, ReplacedFileKeepsItsOwnerAndMode) {
    if (!Root()) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    for (const bool throughLink : {false, true}) {
        TempFolder tmp;
        const QString file = tmp.Path(throughLink ? u"shared.UDL"_qs : u"Petisco.UDL"_qs);
        tmp.Write(QFileInfo(file).fileName(), DataLinkFileBytes(u"Provider=SQLite;Data Source=old.db"_qs));
        Own(file, kOther, kOtherGroup);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        if (throughLink) {
            ASSERT_TRUE(QFile::link(file, tmp.Path(u"Petisco.UDL"_qs)));
        }
        const ino_t before = InodeOf(file);

        WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=new.db"_qs);
        const struct stat st = LinkStat(file);
        EXPECT_NE(st.st_ino, before);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(st.st_gid, kOtherGroup);
        EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
        EXPECT_EQ(ReadDataLinkFile(file), u"Provider=SQLite;Data Source=new.db"_qs);
        EXPECT_EQ(QFileInfo(tmp.Path(u"Petisco.UDL"_qs)).isSymLink(), throughLink);
    }
}

// Root is refused a folder of another user, with the command to run instead; asked for by name, it writes there,
// and a new file goes to the folder's owner.
TEST(DataLinkFileTest, RootIsRefusedAnotherUsersFolderUnlessAsked) {
    if (!Root()) {
        GTEST_SKIP() << "needs root";
    }
    TempFolder tmp;
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(u"station"_qs));
    const QString folder = tmp.Path(u"station"_qs);
    Own(folder, kOther, kOtherGroup);
    const QString path = folder + u"/Petisco.UDL"_qs;

    const QString refusal = DataLinkRootRefusal(path);
    EXPECT_TRUE(refusal.contains(u"sudo -u nobody fornalha --data-link"_qs)) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(u"--as-root"_qs)) << refusal.toStdString();
    try {
        WriteDataLinkFile(path, u"Provider=SQLite;Data Source=k.db"_qs);
        ADD_FAILURE() << "root wrote in another user's folder";
    } catch (const DataLinkError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), refusal);
    }
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_EQ(DataLinkRootRefusal(tmp.Path(u"Petisco.UDL"_qs)), QString()); // root's own folder

    WriteDataLinkFile(path, u"Provider=SQLite;Data Source=k.db"_qs, true);
    const struct stat st = LinkStat(path);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_gid, kOtherGroup);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    EXPECT_EQ(ReadDataLinkFile(path), u"Provider=SQLite;Data Source=k.db"_qs);
}

// The command refuses before any window opens (none could here: there is no display), says whom to run it as
// and ends with status 2; the data link is not made.
TEST(DataLinkFileTest, CommandRefusesRootInAStationFolder) {
    if (!Root()) {
        GTEST_SKIP() << "needs root";
    }
    TempFolder station;
    Own(station.Path(), kOther, kOtherGroup);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(station.Path());
    process.start(BuildPath("exe"), {u"--data-link"_qs});
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        FAIL() << "fornalha --data-link did not end";
    }
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains(u"sudo -u nobody fornalha --data-link"_qs)) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(station.Path(u"Petisco.UDL"_qs)));
}

// The copies a cut write left (they may hold the password) go at the next write, each logged, whether named as
// now or as before: only regular files of the user writing with mode 0600, older than a minute. A copy of another
// user, one of another mode, a link, a folder and a write under way stay.
TEST(DataLinkFileTest, ClearsOnlyItsOwnCopiesLeftBehind) {
    if (!Root()) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    TempFolder tmp;
    TempFolder logFolder;
    struct Left {
        const char* name;
        bool removed;
        std::function<void(const QString&)> make; // after the file is written, 0600, an hour old
    };
    const auto old = [](const QString& path) {
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const auto file = [&tmp](const QString& path, mode_t mode) {
        tmp.Write(QFileInfo(path).fileName(), "Password=segredo");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const Left left[] = {
        {"Petisco.UDL.fornalha-tmp-aB3dE9", true, [&](const QString& p) { file(p, 0600), old(p); }},
        {"Petisco.UDL.backup", false, [&](const QString& p) { file(p, 0600), old(p); }}, // a keeper's copy
        {"Petisco.UDL.fornalha-tmp-zZ9yY8", false, [&](const QString& p) { file(p, 0600); }}, // a write under way
        {"Petisco.UDL.qQ1wW2", false, [&](const QString& p) { file(p, 0600), Own(p, kOther, kOtherGroup), old(p); }},
        {"Petisco.UDL.fornalha-tmp-qQ1wW2", false,
         [&](const QString& p) { file(p, 0600), Own(p, kOther, kOtherGroup), old(p); }},
        {"Petisco.UDL.mM3nN4", false, [&](const QString& p) { file(p, 0644), old(p); }},
        {"Petisco.UDL.sS5tT6", false,
         [&](const QString& p) { file(p + u"-target"_qs, 0600), QFile::link(p + u"-target"_qs, p), old(p); }},
        {"Petisco.UDL.dD7fF8", false, [&](const QString& p) { QDir().mkdir(p), old(p); }},
    };
    for (const Left& l : left)
        l.make(tmp.Path(QString::fromLatin1(l.name)));

    StderrToFile err(logFolder.Path(u"stderr.txt"_qs));
    WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=k.db"_qs);
    const QString log = QString::fromUtf8(err.Finish());
    for (const Left& l : left) {
        const QString path = tmp.Path(QString::fromLatin1(l.name));
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st) != 0, l.removed) << l.name;
        EXPECT_EQ(log.contains(u"removed "_qs + path + u", a copy of the data link left by a write"_qs), l.removed)
            << l.name << "\n"
            << log.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(tmp.Path(u"Petisco.UDL.sS5tT6-target"_qs)));
}

TEST(DataLinkFieldsTest, FieldsOfWhatWindowsWrites) {
    // A Windows login: no user, no password; the server under its other name.
    DataLinkFields f =
        FieldsOfInitString(u"Provider=SQLNCLI11;Integrated Security=SSPI;User ID=ignored;Persist Security Info=False;"
                           u"Initial Catalog=Petisco;Server=caixa\\SQLEXPRESS;Connect Timeout=5"_qs);
    EXPECT_EQ(f.engine, DataLinkFields::Engine::SqlServer);
    EXPECT_EQ(f.provider, u"SQLNCLI11"_qs);
    EXPECT_EQ(f.server, u"caixa\\SQLEXPRESS"_qs);
    EXPECT_EQ(f.database, u"Petisco"_qs);
    EXPECT_TRUE(f.user.isEmpty());
    EXPECT_TRUE(f.password.isEmpty());
    EXPECT_EQ(InitStringOfFields(f), u"Provider=SQLNCLI11;Integrated Security=SSPI;Persist Security Info=False;"
                                     u"Initial Catalog=Petisco;Data Source=caixa\\SQLEXPRESS;Connect Timeout=5"_qs);

    // A user given: the login replaces the Windows login; what no field shows stays, in its order and spelling.
    f.user = u"cozinha"_qs;
    f.password = u"p"_qs;
    EXPECT_EQ(InitStringOfFields(f), u"Provider=SQLNCLI11;Password=p;Persist Security Info=True;User ID=cozinha;"
                                     u"Initial Catalog=Petisco;Data Source=caixa\\SQLEXPRESS;Connect Timeout=5"_qs);
    f.password.clear();
    f.database.clear();
    EXPECT_EQ(InitStringOfFields(f), u"Provider=SQLNCLI11;Persist Security Info=False;User ID=cozinha;"
                                     u"Data Source=caixa\\SQLEXPRESS;Connect Timeout=5"_qs);

    // Another engine: the SQL Server properties are not carried over.
    f.engine = DataLinkFields::Engine::Sqlite;
    f.sqliteFile = u"cozinha.db"_qs;
    EXPECT_EQ(InitStringOfFields(f), u"Provider=SQLite;Data Source=cozinha.db"_qs);

    // A new file names SQLOLEDB.1.
    DataLinkFields fresh;
    fresh.server = u"192.168.1.10,1433"_qs;
    fresh.user = u"sa"_qs;
    EXPECT_EQ(InitStringOfFields(fresh),
              u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Data Source=192.168.1.10,1433"_qs);

    // As the connection takes them: a password needs a user, and Server stands in for an empty Data Source.
    const DataLinkFields loose = FieldsOfInitString(u"Provider=SQLOLEDB.1;Password=p;Data Source= ;Server=caixa"_qs);
    EXPECT_TRUE(loose.password.isEmpty());
    EXPECT_EQ(loose.server, u"caixa"_qs);
    EXPECT_EQ(FieldsOfInitString(u"Provider=SQLOLEDB.1;Data Source=\"  \""_qs).server, u"  "_qs);

    EXPECT_THROW(FieldsOfInitString(u"Provider=MSDASQL;DSN=x"_qs), DataLinkError);
    EXPECT_THROW(FieldsOfInitString(u"Provider=SQLite;Data Source='open"_qs), DataLinkError);
}

} // namespace

// Writing the data link as Windows does, and reading back exactly what was written.
#include "platform/DataLinkFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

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
    EXPECT_EQ(ModeOf(path), mode_t(0600));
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

// A data link that is a symbolic link is written where it points and stays a link; a copy left by a write
// that was cut short (it holds the password) goes at the next write, one just made is spared.
TEST(DataLinkFileTest, WritesThroughALinkAndClearsCopiesLeftBehind) {
    TempFolder tmp;
    ASSERT_TRUE(QDir(tmp.Path()).mkdir(u"shared"_qs));
    tmp.Write(u"shared/Petisco.UDL"_qs, DataLinkFileBytes(u"Provider=SQLite;Data Source=old.db"_qs));
    ASSERT_TRUE(QFile::link(tmp.Path(u"shared/Petisco.UDL"_qs), tmp.Path(u"Petisco.UDL"_qs)));
    tmp.Write(u"shared/Petisco.UDL.aB3dE9"_qs, "left by a cut write");
    const QString old = tmp.Path(u"shared/Petisco.UDL.aB3dE9"_qs);
    QFile stale(old);
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    ASSERT_TRUE(stale.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    stale.close();
    tmp.Write(u"shared/Petisco.UDL.zZ9yY8"_qs, "a write under way");

    WriteDataLinkFile(tmp.Path(u"Petisco.UDL"_qs), u"Provider=SQLite;Data Source=new.db"_qs);
    EXPECT_TRUE(QFileInfo(tmp.Path(u"Petisco.UDL"_qs)).isSymLink());
    EXPECT_EQ(ReadDataLinkFile(tmp.Path(u"shared/Petisco.UDL"_qs)), u"Provider=SQLite;Data Source=new.db"_qs);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(tmp.Path(u"shared/Petisco.UDL.zZ9yY8"_qs)));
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

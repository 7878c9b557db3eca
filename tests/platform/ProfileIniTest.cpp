/*
 * Exercises the INI profile code on real files in a temporary folder, through both IniFile and the
 * free profile functions. A test typically writes raw bytes, builds an accessor on the path and
 * compares what it returns, or the bytes it leaves behind, with exact text. Reads fall back to a
 * default, while a failed write is reported.
 */
#include "platform/CodePage.h"
#include "platform/ProfileIni.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

class ProfileIniTest : public ::testing::Test {
protected:
    TempFolder tmp;
    // Built from tmp, so it has to stay declared after it: members are initialised in declaration
    // order.
    QString file = tmp.Path(u"test.ini"_qs);
    void Write(const char* text) { tmp.Write(u"test.ini"_qs, text); }
};

// The content reaches the file as raw bytes and is read back as Windows-1252, while the other
// fields are decoded as UTF-8. Rows agree on both sides only while they stay ASCII; accented text
// has its own test.
struct ReadCase {
    const char* content;
    const char* section;
    const char* key;
    const char* defaultText;
    const char* expected;
};

TEST_F(ProfileIniTest, ReadsByTheProfileRules) {
    const ReadCase cases[] = {
        {"[main]\r\nPage=Pagina\r\n", "MAIN", "page", "x", "Pagina"},                 // names ignore case
        {"[main]\nPage =   spaced out  \n", "main", "Page", "x", "spaced out"},      // blanks trimmed
        {"[main]\nPage=\"  quoted  \"\n", "main", "Page", "x", "  quoted  "},        // one pair of quotes
        {"[main]\nPage='single'\n", "main", "Page", "x", "single"},
        {"[main]\nPage=\"\"twice\"\"\n", "main", "Page", "x", "\"twice\""},          // only one pair goes
        {"[main]\nPage=\"open\n", "main", "Page", "x", "\"open"},                    // unmatched quote stays
        {"[main]\nPage=\n", "main", "Page", "default", ""},                          // present empty value
        {"[main]\nPage=first\nPage=second\n", "main", "Page", "x", "first"},         // first duplicate counts
        {"[other]\nPage=no\n[main]\nOther=1\n", "main", "Page", "def  ", "def"},     // missing key: default trimmed
        {"[main]\n;Page=commented\n", "main", "Page", "d", "d"},                     // comment line
        {"[main]\nPage=a\n[main]\nPage=b\n", "main", "Page", "x", "a"},
        {"[ main ]\nPage=ok\n", "main", "Page", "x", "ok"},
    };
    for (const auto& c : cases) {
        // Each row replaces the same file and gets a new accessor, so no row depends on an earlier
        // one.
        Write(c.content);
        EXPECT_EQ(IniFile(file).ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                                           QString::fromUtf8(c.defaultText)),
                  QString::fromUtf8(c.expected))
            << c.content;
    }
}

TEST_F(ProfileIniTest, MissingFileGivesDefaultWithoutTrailingBlanks) {
    // Only the trailing blanks of a default go; the two leading ones stay.
    EXPECT_EQ(IniFile(tmp.Path(u"none.ini"_qs)).ReadString(u"a"_qs, u"b"_qs, u"  text  "_qs), u"  text"_qs);
    EXPECT_FALSE(IniFile(tmp.Path(u"none.ini"_qs)).SectionExists(u"a"_qs));
}

TEST_F(ProfileIniTest, ReadsAreCutToTheBuffer) {
    Write(QByteArray("[main]\nLong=" + QByteArray(3000, 'x') + "\nShort=123456789012\n").constData());
    EXPECT_EQ(IniFile(file).ReadString(u"main"_qs, u"Long"_qs, {}).size(), 2047);
    // A size of 10 leaves room for 9 characters, as the last place belongs to the terminator:
    // 123456789012 comes back as 123456789. The default in the next check is cut the same way.
    EXPECT_EQ(GetPrivateProfileString(u"main"_qs, u"Short"_qs, {}, 10, file), u"123456789"_qs);
    EXPECT_EQ(GetPrivateProfileString(u"main"_qs, u"None"_qs, u"1234567890123"_qs, 10, file), u"123456789"_qs);
}

// The listing sees what the reads see: the first of duplicate sections and keys, names matched without case, no
// comment or line without '=' taken for a key.
TEST_F(ProfileIniTest, ListsSectionsAndKeysAsTheReadsFindThem) {
    Write("[main]\r\nPage=1\r\n;Hidden=2\r\nnot a key\r\nPAGE=3\r\n Caption = x\r\n"
          "[opcoes]\r\nbtok=a\r\n[MAIN]\r\nLater=4\r\n");
    // The later [MAIN] repeats the first section, so it adds no name.
    EXPECT_EQ(ProfileSectionNames(file), (QStringList{u"main"_qs, u"opcoes"_qs}));
    // PAGE repeats Page, and Later sits in the second [MAIN], which reads never reach; Caption
    // loses its surrounding blanks.
    EXPECT_EQ(ProfileSectionKeys(u"Main"_qs, file), (QStringList{u"Page"_qs, u"Caption"_qs}));
    EXPECT_TRUE(ProfileSectionKeys(u"none"_qs, file).isEmpty());
    EXPECT_TRUE(ProfileSectionNames(tmp.Path(u"none.ini"_qs)).isEmpty());
}

TEST_F(ProfileIniTest, WritesReplaceInPlaceAppendToSectionAndCreate) {
    Write("; settings\r\n[OPCOES]\r\nCorte=1\r\nCentro de producao=3\r\nEspacos=5\r\n\r\n[Outra]\r\nX=1\r\n");
    IniFile ini(file);
    // The replaced line takes the caller's spelling of the key, while the section header keeps its
    // own.
    ini.WriteString(u"opcoes"_qs, u"centro de producao"_qs, u"7"_qs);
    // A new key goes after Espacos=5, before the blank line that separates the sections.
    ini.WriteString(u"OPCOES"_qs, u"Novo"_qs, u"n"_qs);
    // An unknown section is added at the end of the file.
    ini.WriteString(u"Nova"_qs, u"K"_qs, u"v"_qs);
    const QString text = QString::fromLatin1(tmp.Read(u"test.ini"_qs));
    EXPECT_EQ(text, u"; settings\r\n[OPCOES]\r\nCorte=1\r\ncentro de producao=7\r\nEspacos=5\r\nNovo=n\r\n\r\n"
                    "[Outra]\r\nX=1\r\n[Nova]\r\nK=v\r\n"_qs);
    // A second accessor sees the writes at once.
    EXPECT_EQ(IniFile(file).ReadString(u"OPCOES"_qs, u"Centro de producao"_qs, {}), u"7"_qs);

    const QString fresh = tmp.Path(u"fresh.ini"_qs);
    EXPECT_TRUE(WritePrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, u"0"_qs, fresh));
    EXPECT_EQ(GetPrivateProfileString(u"OPCOES"_qs, u"Centro de producao"_qs, u"x"_qs, 10, fresh), u"0"_qs);
}

TEST_F(ProfileIniTest, SectionCountsOnlyWithAKey) {
    Write("[empty]\n; nothing\n[full]\nk=v\n");
    IniFile ini(file);
    // A section holding only a comment counts as absent.
    EXPECT_FALSE(ini.SectionExists(u"empty"_qs));
    EXPECT_TRUE(ini.SectionExists(u"FULL"_qs));
    EXPECT_FALSE(ini.SectionExists(u"absent"_qs));
}

TEST_F(ProfileIniTest, TextIsWindows1252BothWays) {
    // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it tells
    // the two apart.
    tmp.Write(u"test.ini"_qs, "[main]\nConnectionError=Erro na liga\xe7\xe3o \x80\n");
    EXPECT_EQ(IniFile(file).ReadString(u"main"_qs, u"ConnectionError"_qs, {}), u"Erro na ligação €"_qs);
    IniFile(file).WriteString(u"main"_qs, u"Page"_qs, u"Página"_qs);
    // The written line ends in \r\n even though the file used bare \n.
    EXPECT_TRUE(tmp.Read(u"test.ini"_qs).contains("Page=P\xe1gina\r\n"));
    EXPECT_EQ(CodePage::FromWindows1252(CodePage::ToWindows1252(u"ç€Ž…"_qs)), u"ç€Ž…"_qs);
}

TEST_F(ProfileIniTest, FailedWriteRaisesWithThePath) {
    // The parent folders don't exist and a write doesn't create them. The free function answers
    // with false, where IniFile throws.
    const QString bad = tmp.Path(u"no/such/folder/x.ini"_qs);
    EXPECT_FALSE(WritePrivateProfileString(u"a"_qs, u"b"_qs, u"c"_qs, bad));
    try {
        IniFile(bad).WriteString(u"a"_qs, u"b"_qs, u"c"_qs);
        FAIL() << "no error raised";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), u"Unable to write to "_qs + bad);
    }
}

} // namespace

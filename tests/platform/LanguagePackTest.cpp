/*
 * Checks how interface texts are chosen: a pack returns a loaded file's entry or else the caller's
 * default, and start-up picks the country code and file from a folder. SelectLanguage must run
 * first in the start-up tests, because MainText, LanguageIni and LanguagePack take no folder and
 * answer from the selection it left behind.
 */
#include "support/TestSupport.h"
#include "platform/LanguageTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(LanguagePackTest, ReadTextFollowsTheFileOrTheDefault) {
    TempFolder tmp;
    TLanguagePack pack;
    EXPECT_EQ(pack.ReadText(u"main"_qs, u"Page"_qs, u"Página"_qs), u"Página"_qs); // nothing loaded yet
    pack.LoadLanguageFile(tmp.Path(u"none.lng"_qs));
    EXPECT_EQ(pack.ReadText(u"main"_qs, u"Page"_qs, u"Página"_qs), u"Página"_qs);
    // Section and key differ in case from the lookups below, and the last value has outer spaces
    // and quotes that must be stripped.
    tmp.Write(u"EN.lng"_qs, "[MAIN]\r\npage=Page\r\nWarning=\r\nConnectionError=  'Server error'  \r\n");
    pack.LoadLanguageFile(tmp.Path(u"EN.lng"_qs));
    EXPECT_EQ(pack.ReadText(u"main"_qs, u"Page"_qs, u"Página"_qs), u"Page"_qs);
    // A key present with an empty value wins over the default, so "Aviso" must not come back.
    EXPECT_EQ(pack.ReadText(u"main"_qs, u"Warning"_qs, u"Aviso"_qs), QString());
    EXPECT_EQ(pack.ReadText(u"main"_qs, u"ConnectionError"_qs, u"x"_qs), u"Server error"_qs);
}

struct SelectionCase {
    const char* besideIni; // Fornalha.ini beside the executable, or nullptr
    const char* lngFile;   // language file present, or nullptr
    const char* code;
    bool translate;
};

TEST(LanguagePackTest, SelectionAtStartUp) {
    const SelectionCase cases[] = {
        {nullptr, nullptr, "PT", false},
        {nullptr, "PT.lng", "PT", false},                       // PT keeps the window's own texts
        {"[OPCOES]\nCountryCode=pt\n", "pt.lng", "pt", true},  // lower case is another code
        {"[OPCOES]\nCountryCode=EN\n", nullptr, "EN", false},  // no file: built-in texts
        {"[OPCOES]\nCountryCode=EN\n", "EN.lng", "EN", true},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row keeps files apart, but the selection carries over: the
        // fourth row must lose the "Seite" loaded by the third.
        TempFolder exeDir;
        if (c.besideIni) exeDir.Write(u"Fornalha.ini"_qs, c.besideIni);
        if (c.lngFile) exeDir.Write(QString::fromUtf8(c.lngFile), "[main]\nPage=Seite\n");
        const LanguageSelection sel = SelectLanguage(exeDir.Path());
        EXPECT_EQ(sel.countryCode, QString::fromUtf8(c.code));
        // The path is built from the code even when no such file exists.
        EXPECT_EQ(sel.languageFile, exeDir.Path(QString::fromUtf8(c.code) + u".lng"_qs));
        EXPECT_EQ(sel.translateMainWindow, c.translate) << c.code;
        // Messages come from the file whenever it exists, PT included.
        EXPECT_EQ(MainText(Messages::Page), c.lngFile ? u"Seite"_qs : u"Página"_qs);
        ASSERT_NE(LanguageIni(), nullptr);
        EXPECT_EQ(LanguageIni()->SectionExists(u"main"_qs), c.lngFile != nullptr);
    }
}

TEST(LanguagePackTest, LanguageIniSeesWritesMadeThroughThePack) {
    TempFolder exeDir;
    SelectLanguage(exeDir.Path());
    EXPECT_FALSE(LanguageIni()->SectionExists(u"obsform"_qs));
    // No reload follows, so the new section shows up only if both accessors reach the same data.
    LanguagePack().LanguageFile()->WriteString(u"obsform"_qs, u"Caption"_qs, u"Comentários"_qs);
    EXPECT_TRUE(LanguageIni()->SectionExists(u"obsform"_qs));
}

} // namespace

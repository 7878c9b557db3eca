/*
 * Checks how the monitor's settings are read from an ini file and what stands in for a missing or
 * unusable value. Most checks write a small Fornalha.ini to a temporary folder, load it with
 * LoadMonitorSettings and compare fields of the result, including the ones derived from other
 * keys, such as the panel count and the centre range. The last test calls ParseIntegerSetting
 * directly, to pin down the number syntax and the fallback without a file.
 */
#include "kitchen/MonitorSettings.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace {

// The folder is left empty, so each value here is a fallback. Centre 0 stands for the whole range,
// 0 to 999999999, not for a single centre.
TEST(MonitorSettingsTest, NoFileGivesTheDefaults) {
    TempFolder tmp;
    const MonitorSettings s = LoadMonitorSettings(tmp.Path(u"Fornalha.ini"_qs));
    EXPECT_EQ(s.StartPosition, 0);
    EXPECT_EQ(s.ScreenWidth, 1024);
    EXPECT_EQ(s.ScreenHeight, 768);
    EXPECT_FALSE(s.FamilyColours);
    EXPECT_EQ(s.FontSize, 18);
    EXPECT_FALSE(s.LargeScreen);
    EXPECT_EQ(s.PanelCount, 12);
    EXPECT_EQ(s.PrinterPath, u"impressora.txt"_qs);
    EXPECT_EQ(s.FeedLines, 5);
    EXPECT_EQ(s.CancelButton, CancelButtonPlace::AtLeft);
    EXPECT_EQ(s.ProductionCentre, 0);
    EXPECT_EQ(s.CentreFrom, 0);
    EXPECT_EQ(s.CentreTo, 999999999);
    EXPECT_TRUE(s.CutPaper);
    EXPECT_EQ(s.JournalPath, u"Servico.db"_qs);
    EXPECT_EQ(s.JournalDays, 400);
    // Compared with the host name read at run time, so the check holds on whichever machine runs
    // it.
    EXPECT_EQ(s.StationName, QSysInfo::machineHostName());
}

// The ini text goes below the section header, and one text may hold several keys separated by
// newlines. The check gets the loaded settings and makes its own expectations.
struct Case {
    const char* ini;
    std::function<void(const MonitorSettings&)> check;
};

TEST(MonitorSettingsTest, KeysAreReadAsTheSettingsFileSays) {
    // Bad input is not treated alike. Text that is no number gives the default, but a number out
    // of range is limited: 256 feed lines become 255, 0 journal days become 1, while -3 feed lines
    // stay -3. A ten-digit width keeps its first nine digits. Switches are on only for exactly
    // "1", so "Corte=true" turns off a cut that is on by default. An empty journal path stays
    // empty, whereas an empty station name falls back to the host name.
    const Case cases[] = {
        {"Resolucao vertical=abc", [](auto& s) { EXPECT_EQ(s.ScreenHeight, 768); }},
        {"Resolucao vertical=", [](auto& s) { EXPECT_EQ(s.ScreenHeight, 768); }},
        {"Resolucao horizontal=1280\nResolucao vertical=1024",
         [](auto& s) { EXPECT_TRUE(s.LargeScreen); EXPECT_EQ(s.PanelCount, 20); }},
        {"Resolucao horizontal=1279\nResolucao vertical=1024", [](auto& s) { EXPECT_EQ(s.PanelCount, 12); }},
        {"Resolucao horizontal=800\nResolucao vertical=600", [](auto& s) { EXPECT_EQ(s.PanelCount, 6); }},
        {"Resolucao horizontal=800\nResolucao vertical=601", [](auto& s) { EXPECT_EQ(s.PanelCount, 12); }},
        {"Resolucao horizontal=1234567890", [](auto& s) { EXPECT_EQ(s.ScreenWidth, 123456789); }},
        {"Posicao inicial=-1024", [](auto& s) { EXPECT_EQ(s.StartPosition, -1024); }},
        {"Posicao inicial=+5", [](auto& s) { EXPECT_EQ(s.StartPosition, 5); }},
        {"Posicao inicial=12 ", [](auto& s) { EXPECT_EQ(s.StartPosition, 12); }},
        {"Posicao inicial=1e3", [](auto& s) { EXPECT_EQ(s.StartPosition, 0); }},
        {"Posicao inicial=0x10", [](auto& s) { EXPECT_EQ(s.StartPosition, 0); }},
        {"Espacos=-", [](auto& s) { EXPECT_EQ(s.FeedLines, 5); }},
        {"Espacos=", [](auto& s) { EXPECT_EQ(s.FeedLines, 5); }},
        {"Espacos=0", [](auto& s) { EXPECT_EQ(s.FeedLines, 0); }},
        {"Espacos=-3", [](auto& s) { EXPECT_EQ(s.FeedLines, -3); }},
        {"Espacos=255", [](auto& s) { EXPECT_EQ(s.FeedLines, 255); }},
        {"Espacos=256", [](auto& s) { EXPECT_EQ(s.FeedLines, 255); }},
        {"Espacos=50000000", [](auto& s) { EXPECT_EQ(s.FeedLines, 255); }},
        {"Espacos=99999999999", [](auto& s) { EXPECT_EQ(s.FeedLines, 255); }},
        {"Cor da familia=1\nCorte=1", [](auto& s) { EXPECT_TRUE(s.FamilyColours); EXPECT_TRUE(s.CutPaper); }},
        {"Cor da familia=yes\nCorte=true", [](auto& s) { EXPECT_FALSE(s.FamilyColours); EXPECT_FALSE(s.CutPaper); }},
        {"Cor da familia=01\nCorte=2", [](auto& s) { EXPECT_FALSE(s.FamilyColours); EXPECT_FALSE(s.CutPaper); }},
        {"Botao Cancelar=0", [](auto& s) { EXPECT_EQ(s.CancelButton, CancelButtonPlace::Hidden); }},
        {"Botao Cancelar=2", [](auto& s) { EXPECT_EQ(s.CancelButton, CancelButtonPlace::AtRight); }},
        {"Botao Cancelar=3", [](auto& s) { EXPECT_EQ(s.CancelButton, CancelButtonPlace::AtLeft); }},
        {"Botao Cancelar=", [](auto& s) { EXPECT_EQ(s.CancelButton, CancelButtonPlace::AtLeft); }},
        {"Centro de producao=abc", [](auto& s) { EXPECT_EQ(s.CentreTo, 999999999); EXPECT_EQ(s.ProductionCentre, 0); }},
        {"Centro de producao=7", [](auto& s) { EXPECT_EQ(s.CentreFrom, 7); EXPECT_EQ(s.CentreTo, 7); }},
        {"Impressora=/dev/usb/lp0 com espaço e um caminho longo", [](auto& s) {
             // The spaces and the ç must survive: the value runs to the end of the line.
             EXPECT_EQ(s.PrinterPath, u"/dev/usb/lp0 com espaço e um caminho longo"_qs); }},
        {"Tamanho da letra=24", [](auto& s) { EXPECT_EQ(s.FontSize, 24); }},
        {"Registo de servico=", [](auto& s) { EXPECT_TRUE(s.JournalPath.isEmpty()); }},
        {"Registo de servico=/var/lib/cozinha/registo do posto 2.db", [](auto& s) {
             EXPECT_EQ(s.JournalPath, u"/var/lib/cozinha/registo do posto 2.db"_qs); }},
        {"Dias de registo=30", [](auto& s) { EXPECT_EQ(s.JournalDays, 30); }},
        {"Dias de registo=0", [](auto& s) { EXPECT_EQ(s.JournalDays, 1); }},
        {"Dias de registo=muitos", [](auto& s) { EXPECT_EQ(s.JournalDays, 400); }},
        {"Nome do posto=Grelha", [](auto& s) { EXPECT_EQ(s.StationName, u"Grelha"_qs); }},
        {"Nome do posto=", [](auto& s) { EXPECT_EQ(s.StationName, QSysInfo::machineHostName()); }},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        // The file is written in Windows-1252, where ç is one byte; the UTF-8 literal is decoded
        // first. The section name is lower case here and upper case in the next test, and both
        // must be found.
        tmp.Write(u"Fornalha.ini"_qs, CodePage::ToWindows1252(u"[opcoes]\n"_qs + QString::fromUtf8(c.ini) + u"\n"_qs));
        SCOPED_TRACE(c.ini);
        // The trace names the ini text, since a failure inside a lambda would not tell which case
        // was loaded.
        c.check(LoadMonitorSettings(tmp.Path(u"Fornalha.ini"_qs)));
    }
}

TEST(MonitorSettingsTest, PrinterPathSeesAtMost511Characters) {
    TempFolder tmp;
    // Plain ASCII, so the bytes need no conversion; of the 600 characters the last 89 are dropped.
    tmp.Write(u"Fornalha.ini"_qs, "[OPCOES]\nImpressora=" + QByteArray(600, 'p') + "\n");
    EXPECT_EQ(LoadMonitorSettings(tmp.Path(u"Fornalha.ini"_qs)).PrinterPath.size(), 511);
}

TEST(MonitorSettingsTest, IntegerParsing) {
    // The largest 32-bit signed value is accepted; one more gives the fallback rather than
    // wrapping or being limited.
    EXPECT_EQ(ParseIntegerSetting(u"2147483647"_qs, 1), 2147483647);
    EXPECT_EQ(ParseIntegerSetting(u"2147483648"_qs, 1), 1);
    EXPECT_EQ(ParseIntegerSetting(u"-"_qs, 1), 1);
    EXPECT_EQ(ParseIntegerSetting(u" 5"_qs, 1), 1);
    // The fallback is 1, so a result of 0 shows that "-0" was parsed and not refused.
    EXPECT_EQ(ParseIntegerSetting(u"-0"_qs, 1), 0);
}

} // namespace

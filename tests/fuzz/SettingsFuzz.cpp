// The settings parser on any Fornalha.ini, and the integer rule on any text.
// Properties: each integer setting is what an independent reading of "[sign]digits within 32 bits" gives
// from the text the file holds (nine characters seen), else its default; the derived values agree with
// the screen size and the production centre; the feed lines stop at 255; the printer path stays within its 511
// characters.
#include "FuzzSupport.h"
#include "kitchen/MonitorSettings.h"
#include "platform/ProfileIni.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<qint32> IndependentInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > qint64(1) << 32) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<qint32>(value);
}

// The integer a setting takes from the file, read as the monitor reads it (nine characters).
qint32 Expected(const QString& path, const char* key, qint32 fallback) {
    const QString text =
        GetPrivateProfileString(u"OPCOES"_qs, QString::fromLatin1(key), QString::number(fallback), 10, path);
    FUZZ_CHECK(text.size() <= 9, text);
    return IndependentInteger(text).value_or(fallback);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const QString loose = fuzz::AnyText(in, 24);
    const qint32 fallback = in.ConsumeIntegral<qint32>();
    FUZZ_CHECK(ParseIntegerSetting(loose, fallback) == IndependentInteger(loose).value_or(fallback), loose);

    const QString path = fuzz::ScratchPath(u"Fornalha.ini"_qs);
    fuzz::WriteFile(path, fuzz::Bytes(in, 4096));
    const MonitorSettings s = LoadMonitorSettings(path);

    FUZZ_CHECK(s.StartPosition == Expected(path, "Posicao inicial", 0), QString::number(s.StartPosition));
    FUZZ_CHECK(s.ScreenWidth == Expected(path, "Resolucao horizontal", 1024), QString::number(s.ScreenWidth));
    FUZZ_CHECK(s.ScreenHeight == Expected(path, "Resolucao vertical", 768), QString::number(s.ScreenHeight));
    FUZZ_CHECK(s.FontSize == Expected(path, "Tamanho da letra", 18), QString::number(s.FontSize));
    FUZZ_CHECK(s.FeedLines == std::min(Expected(path, "Espacos", 5), 255), QString::number(s.FeedLines)); // at most 255 feeds
    FUZZ_CHECK(s.ProductionCentre == Expected(path, "Centro de producao", 0), QString::number(s.ProductionCentre));

    FUZZ_CHECK(s.LargeScreen == (s.ScreenWidth >= 1280 && s.ScreenHeight >= 1024), QString());
    const qint32 panels = s.LargeScreen ? 20 : (s.ScreenWidth <= 800 && s.ScreenHeight <= 600) ? 6 : 12;
    FUZZ_CHECK(s.PanelCount == panels, QString::number(s.PanelCount));
    if (s.ProductionCentre == 0)
        FUZZ_CHECK(s.CentreFrom == 0 && s.CentreTo == 999999999, QString());
    else
        FUZZ_CHECK(s.CentreFrom == s.ProductionCentre && s.CentreTo == s.ProductionCentre, QString());

    FUZZ_CHECK(s.PrinterPath.size() <= 511, s.PrinterPath);
    FUZZ_CHECK(!s.PrinterPath.contains(u'\n') && !s.PrinterPath.contains(u'\r'), s.PrinterPath);
    return 0;
}

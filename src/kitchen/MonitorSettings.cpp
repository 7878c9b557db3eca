#include "kitchen/MonitorSettings.h"

#include "db/_dm.h"
#include "platform/ProfileIni.h"

#include <QSysInfo>

#include <algorithm>

namespace {

constexpr int kValueBuffer = 10;       // nine characters seen
constexpr int kPrinterPathBuffer = 512; // 511 characters seen
// Each feed is three bytes of the ticket, so a mistyped count must not build a ticket of gigabytes.
constexpr qint32 kMaxFeedLines = 255;
constexpr int kJournalPathBuffer = 512; // 511 characters seen
constexpr int kStationNameBuffer = 64;  // 63 characters seen

QString Read(const QString& path, const char* key, const char* defaultText, int buffer = kValueBuffer) {
    return GetPrivateProfileString(u"OPCOES"_qs, QString::fromUtf8(key), QString::fromUtf8(defaultText), buffer,
                                   path);
}

qint32 ReadInteger(const QString& path, const char* key, const char* defaultText, qint32 fallback) {
    return ParseIntegerSetting(Read(path, key, defaultText), fallback);
}

} // namespace

qint32 ParseIntegerSetting(const QString& text, qint32 fallback) {
    if (text.isEmpty()) return fallback;
    qsizetype i = 0;
    if (text[0] == u'+' || text[0] == u'-') i = 1;
    if (i == text.size()) return fallback;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return fallback;
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

void MonitorSettings::DeriveScreen() {
    LargeScreen = ScreenWidth >= 1280 && ScreenHeight >= 1024;
    if (LargeScreen) PanelCount = 20;
    // Every size up to 800 x 600 uses the six-slot table, so no panel goes without a place.
    else if (ScreenWidth <= 800 && ScreenHeight <= 600) PanelCount = 6;
    else PanelCount = 12;
}

void MonitorSettings::DeriveCentreRange() {
    if (ProductionCentre == 0) {
        CentreFrom = 0;
        CentreTo = 999999999;
    } else {
        CentreFrom = ProductionCentre;
        CentreTo = ProductionCentre;
    }
}

MonitorSettings LoadMonitorSettings(const QString& path) {
    MonitorSettings s;
    s.StartPosition = ReadInteger(path, "Posicao inicial", "0", 0);
    s.ScreenWidth = ReadInteger(path, "Resolucao horizontal", "1024", 1024);
    s.ScreenHeight = ReadInteger(path, "Resolucao vertical", "768", 768);
    s.FamilyColours = Read(path, "Cor da familia", "0") == u"1"_qs;
    s.FontSize = ReadInteger(path, "Tamanho da letra", "18", 18);
    s.PrinterPath = Read(path, "Impressora", "impressora.txt", kPrinterPathBuffer);
    s.FeedLines = std::min(ReadInteger(path, "Espacos", "5", 5), kMaxFeedLines);
    const QString cancel = Read(path, "Botao Cancelar", "1");
    s.CancelButton = cancel == u"0"_qs   ? CancelButtonPlace::Hidden
                     : cancel == u"2"_qs ? CancelButtonPlace::AtRight
                                         : CancelButtonPlace::AtLeft;
    s.ProductionCentre = ReadInteger(path, "Centro de producao", "0", 0);
    s.CutPaper = Read(path, "Corte", "1") == u"1"_qs;
    // A key present with no value switches the journal off; a missing key gives the default file.
    s.JournalPath = Read(path, "Registo de servico", "Servico.db", kJournalPathBuffer);
    s.JournalDays = std::max(ReadInteger(path, "Dias de registo", "400", 400), 1);
    s.StationName = Read(path, "Nome do posto", "", kStationNameBuffer);
    if (s.StationName.isEmpty()) s.StationName = QSysInfo::machineHostName();
    s.DeriveScreen();
    s.DeriveCentreRange();
    return s;
}

void BindCentreRange(MonitorSettings& settings, Tdm& dm, TDataSet& q_totpedidos) {
    settings.DeriveCentreRange();
    // q_orderstatus reads the lines q_updstatus_all writes: the two always take the same range.
    for (TDataSet* q : {&dm.q_pedidos, &dm.q_pedidosext, &dm.q_paginaext, &dm.q_paginaextcor, &dm.q_updstatus_all,
                        &dm.q_orderstatus, &dm.q_updobs, &q_totpedidos}) {
        q->Bind(u"cinicial"_qs, settings.CentreFrom);
        q->Bind(u"cfinal"_qs, settings.CentreTo);
    }
}

#pragma once
#include <QString>

class Tdm;
class TDataSet;

enum class CancelButtonPlace { AtLeft, Hidden, AtRight };

// The settings of section [OPCOES] of Fornalha.ini, with the values derived from them.
struct MonitorSettings {
    qint32 StartPosition = 0;
    qint32 ScreenWidth = 1024;
    qint32 ScreenHeight = 768;
    bool FamilyColours = false;
    qint32 FontSize = 18;
    bool LargeScreen = false;
    qint32 PanelCount = 12;
    QString PrinterPath = QStringLiteral("impressora.txt");
    qint32 FeedLines = 5;
    CancelButtonPlace CancelButton = CancelButtonPlace::AtLeft;
    qint32 ProductionCentre = 0;
    qint32 CentreFrom = 0;
    qint32 CentreTo = 999999999;
    bool CutPaper = true;
    QString CountryCode = QStringLiteral("PT");
    // The service journal: its file (empty: none), the days it keeps, and the station's name in it (the host's
    // name unless set).
    QString JournalPath = QStringLiteral("Servico.db");
    qint32 JournalDays = 400;
    QString StationName;

    // Derives LargeScreen and PanelCount from the screen size.
    void DeriveScreen();
    // Derives CentreFrom and CentreTo from ProductionCentre.
    void DeriveCentreRange();
};

// Reads every key but "CountryCode" from section [OPCOES] of the INI file at path.
MonitorSettings LoadMonitorSettings(const QString& path);

// An integer setting: optional sign and decimal digits fitting 32 bits, else the fallback.
qint32 ParseIntegerSetting(const QString& text, qint32 fallback);

// Binds CentreFrom and CentreTo to cinicial and cfinal of the statements that take the range.
void BindCentreRange(MonitorSettings& settings, Tdm& dm, TDataSet& q_totpedidos);

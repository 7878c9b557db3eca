#pragma once
#include "platform/ProfileIni.h"

#include <QString>

#include <memory>

// The language pack: message and window texts from the language file, Portuguese built-ins as defaults.
// Windows are translated from its file by translation/LanguagePacks.h.
class TLanguagePack {
public:
    // Replaces the language file; never fails (a missing file gives the defaults).
    void LoadLanguageFile(const QString& path);
    QString ReadText(const QString& section, const QString& key, const QString& defaultText) const;

    const IniFile* LanguageFile() const { return languageFile_.get(); }

private:
    std::unique_ptr<IniFile> languageFile_;
};

// The program-wide pack and the second accessor on the same file; both live until the program ends.
TLanguagePack& LanguagePack();
IniFile* LanguageIni();

struct LanguageSelection {
    QString countryCode;
    QString languageFile;
    // The main window's own texts are translated (the code is not exactly "PT" and the file exists).
    bool translateMainWindow = false;
};

// Language selection at start-up: CountryCode from Fornalha.ini in exeDir (default "PT"), the pack
// loaded from exeDir + CountryCode + ".lng" for every code, and LanguageIni opened on the same file.
LanguageSelection SelectLanguage(const QString& exeDir);

// The message texts of section main: English key and Portuguese built-in text.
struct MessageText {
    const char* key;
    const char* portuguese;
};
namespace Messages {
inline constexpr MessageText Warning{"Warning", "Aviso"};
inline constexpr MessageText PrintError{"PrintError", "Erro de escrita na impressora!"};
inline constexpr MessageText Table{"Table", "MESA"};
inline constexpr MessageText Counter{"Counter", "BALCAO"};
inline constexpr MessageText Card{"Card", "CARTAO"};
inline constexpr MessageText Seat{"Seat", "Lugar:"};
inline constexpr MessageText RequestBy{"RequestBy", "Pedido por:"};
inline constexpr MessageText RequestAt{"RequestAt", "Pedido as:"};
inline constexpr MessageText ServedAt{"ServedAt", "Servido as:"};
inline constexpr MessageText ConnectionError{"ConnectionError", "Erro na ligação ao servidor!"};
// Below ConnectionError, when the server's certificate was refused.
inline constexpr MessageText CertificateRefused{
    "CertificateRefused",
    "O certificado do servidor foi recusado. Marque \"Confiar no certificado do servidor\" na ligação "
    "(fornalha --data-link), ou instale neste posto a autoridade que assinou o certificado."};
inline constexpr MessageText Confirm{"Confirm", "Confirmação"};
inline constexpr MessageText ResetSoldOut{"ResetSoldOut", "Desejar reiniciar a lista de produtos esgotados?"};
inline constexpr MessageText CleanAllRequests{"CleanAllRequests", "Deseja reiniciar a base de dados?"};
inline constexpr MessageText CleanAllRequestsInfo{
    "CleanAllRequestsInfo", "Esta opção irá eliminar todos os pedidos e informações até ao momento!"};
inline constexpr MessageText Page{"Page", "Página"};
inline constexpr MessageText ConnectionLost{"ConnectionLost",
                                            "Sem ligação à base de dados: o quadro não está atualizado!"};
// After a recall that left lines alone: %1 lines of the %2 the action had changed.
inline constexpr MessageText RecallNote{"RecallNote", "%1 de %2 linhas não puderam ser recuperadas"};
// After a recall that reached an action which ended having changed no line.
inline constexpr MessageText RecallNothing{"RecallNothing",
                                           "A última ação não alterou nenhuma linha: nada foi recuperado"};
// The board's strip while the monitor stops.
inline constexpr MessageText Closing{"Closing", "A fechar: a terminar os talões e registos em curso..."};
inline constexpr MessageText All[] = {Warning,
                                      PrintError,
                                      Table,
                                      Counter,
                                      Card,
                                      Seat,
                                      RequestBy,
                                      RequestAt,
                                      ServedAt,
                                      ConnectionError,
                                      CertificateRefused,
                                      Confirm,
                                      ResetSoldOut,
                                      CleanAllRequests,
                                      CleanAllRequestsInfo,
                                      Page,
                                      ConnectionLost,
                                      RecallNote,
                                      RecallNothing,
                                      Closing};
} // namespace Messages

// The texts of the platform's own standard buttons (Yes, No, OK, Cancel) in the language of the country
// code, when the system has them.
void InstallPlatformTranslation(const QString& countryCode);

// A message text of section main, read at the moment of use.
QString MainText(const MessageText& message);

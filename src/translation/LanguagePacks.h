#pragma once
#include "platform/ProfileIni.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;

// A translator of one kind of composite component: reads its texts from the language file into it, or
// writes its current texts into the file. Created for one call and destroyed after it.
class TTranslator {
public:
    virtual ~TTranslator() = default;
    virtual void TranslateComponent(QObject* component, const IniFile& iniFile, bool inFrame) = 0;
    virtual void ExportComponent(QObject* component, const IniFile& iniFile, bool inFrame) = 0;
};

// A translator class reference: its name, its base class (null for TTranslator itself) and how to make one.
struct TTranslatorClass {
    const char* name;
    const TTranslatorClass* base;
    std::unique_ptr<TTranslator> (*create)();
    // True for this class and every class derived from other.
    bool InheritsFrom(const TTranslatorClass* other) const;
};
// The class reference of the abstract base.
extern const TTranslatorClass TTranslatorClassRef;

// One registry entry.
struct TClassType {
    const TTranslatorClass* TranslatorClass;
    QString ComponentClassName;
};

// The translator registry: entries in registration order; the same component class name may occur twice.
class TClassTypeList {
public:
    void RegisterTranslator(const QString& componentClassName, const TTranslatorClass* translatorClass);
    // Searches from the last entry; exact, case-sensitive names. Null when none matches.
    const TTranslatorClass* FindTranslator(const QString& componentClassName) const;
    // Removes every entry of the class or of a class derived from it.
    void UnregisterTranslator(const TTranslatorClass* translatorClass);
    int Count() const { return static_cast<int>(entries_.size()); }
    const TClassType& Entry(int i) const { return *entries_[static_cast<size_t>(i)]; }

private:
    std::vector<std::unique_ptr<TClassType>> entries_;
};

// The program's one registry, created empty on first use.
TClassTypeList& TranslatorRegistry();
// Empties and releases the registry (at shutdown, after the translators have unregistered).
void ReleaseTranslatorRegistry();

// Windows write their built-in texts into a language file that has no section for them (build-time switch).
#ifndef FORNALHA_EXPORT_LANGUAGE_TEXTS
#define FORNALHA_EXPORT_LANGUAGE_TEXTS false
#endif
inline constexpr bool ExportLanguageTexts = FORNALHA_EXPORT_LANGUAGE_TEXTS;

// The language pack: message and window texts from the language file, Portuguese built-ins as defaults.
class TLanguagePack {
public:
    // Replaces the language file; never fails (a missing file gives the defaults).
    void LoadLanguageFile(const QString& path);
    QString ReadText(const QString& section, const QString& key, const QString& defaultText) const;
    // Applies the language file to root (a window or a data module) and every component it owns.
    void TranslateForm(QObject* root);
    // Writes the current texts of root and its components into the language file; raises IniWriteError.
    void ExportForm(QObject* root, bool includeQueries);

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

// The window language step, run by each window while it is created: export its built-in texts first when
// the switch is on and the file has no section for it, then translate it. A failed export write goes to the
// language step's report and the window stays untranslated.
void WindowLanguageStep(QObject* window, bool exportTexts = ExportLanguageTexts);
// Where the language step's failures go: the screens set the generic error report here (ui/Dialogs.cpp).
// Until one is set, a failure is logged as an error. Returns the previous report; an empty one restores the log.
using LanguageStepReport = std::function<void(const QString&)>;
LanguageStepReport SetLanguageStepReport(LanguageStepReport report);

// The name of the nearest owner of component that is a form or a data module; empty when there is none.
QString OwnerFormName(const QObject* component);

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
                                      Confirm,
                                      ResetSoldOut,
                                      CleanAllRequests,
                                      CleanAllRequestsInfo,
                                      Page,
                                      ConnectionLost,
                                      RecallNote};
} // namespace Messages

// The texts of the platform's own standard buttons (Yes, No, OK, Cancel) in the language of the country
// code, when the system has them.
void InstallPlatformTranslation(const QString& countryCode);

// A message text of section main, read at the moment of use.
QString MainText(const MessageText& message);

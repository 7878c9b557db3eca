#pragma once
#include "platform/LanguageTexts.h"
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

// Applies the pack's language file to root (a window or a data module) and every component it owns.
void TranslateForm(QObject* root, const TLanguagePack& pack = LanguagePack());
// Writes the current texts of root and its components into the pack's language file; raises IniWriteError.
void ExportForm(QObject* root, bool includeQueries, const TLanguagePack& pack = LanguagePack());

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

#pragma once
#include "platform/ProfileIni.h"

#include <QString>
#include <memory>

// The language pack: message and window texts from the language file, Portuguese built-ins as defaults.
class TLanguagePack {
public:
    static TLanguagePack* Create() { return new TLanguagePack(); }
    void Destroy() { delete this; }

    // Replaces the language file; never fails (a missing file gives the defaults).
    void LoadLanguageFile(const QString& path);
    QString ReadText(const QString& section, const QString& key, const QString& defaultText) const;

    const IniFile* LanguageFile() const { return languageFile_.get(); }

    TLanguagePack() = default;
    ~TLanguagePack() = default;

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

// A message text of section main, read at the moment of use.
QString MainText(const char* key, const char* portugueseDefault);

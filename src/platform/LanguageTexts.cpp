/*
 * Chooses the language at start-up and serves texts from its file. SelectLanguage opens that file
 * twice, once for LanguageIni and once inside the pack that MainText reads through. Before a file
 * is loaded LanguageIni returns null and the pack answers with the defaults. Selecting again
 * replaces both objects, so pointers obtained earlier from LanguageIni or LanguageFile must not be
 * kept.
 */
#include "platform/LanguageTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
std::unique_ptr<IniFile> gLanguageIni;
} // namespace

void TLanguagePack::LoadLanguageFile(const QString& path) {
    languageFile_ = std::make_unique<IniFile>(path);
}

QString TLanguagePack::ReadText(const QString& section, const QString& key, const QString& defaultText) const {
    if (!languageFile_) return defaultText;
    return languageFile_->ReadString(section, key, defaultText);
}

TLanguagePack& LanguagePack() {
    static TLanguagePack pack;
    return pack;
}

IniFile* LanguageIni() {
    return gLanguageIni.get();
}

LanguageSelection SelectLanguage(const QString& exeDir) {
    LanguageSelection sel;
    const IniFile beside(QDir(exeDir).filePath(u"Fornalha.ini"_qs));
    sel.countryCode = beside.ReadString(u"OPCOES"_qs, u"CountryCode"_qs, u"PT"_qs);
    // The folder, the code and ".lng" joined with nothing between the last two.
    sel.languageFile = QDir(exeDir).filePath(sel.countryCode + u".lng"_qs);
    gLanguageIni = std::make_unique<IniFile>(sel.languageFile);
    LanguagePack().LoadLanguageFile(sel.languageFile);
    sel.translateMainWindow = sel.countryCode != u"PT"_qs && QFileInfo::exists(sel.languageFile);
    return sel;
}

void InstallPlatformTranslation(const QString& countryCode) {
    static QTranslator* installed = nullptr;
    // The earlier translator goes even if no new one loads below, so the old language does not
    // linger.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    // The country code serves as a language name: "PT" asks for the "pt" texts. installTranslator
    // takes no ownership, so the pointer is released into the static only on success; otherwise
    // the unique_ptr frees it.
    if (translator->load(QLocale(countryCode.toLower()), u"qtbase"_qs, u"_"_qs,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installed = translator.release();
}

QString MainText(const MessageText& message) {
    return LanguagePack().ReadText(u"main"_qs, QString::fromUtf8(message.key), QString::fromUtf8(message.portuguese));
}

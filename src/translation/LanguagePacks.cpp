#include "translation/LanguagePacks.h"

#include "platform/Log.h"
#include "translation/Components.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QTableView>
#include <QTranslator>

#include <mutex>

namespace {
std::unique_ptr<IniFile> gLanguageIni;
std::unique_ptr<TClassTypeList> gRegistry;

using namespace Components;

// Runs the registered translator of c, if any; true when there was one.
bool RunTranslator(QObject* c, const IniFile& ini, bool inFrame, bool exporting) {
    const TTranslatorClass* cls = TranslatorRegistry().FindTranslator(ClassName(c));
    if (!cls) return false;
    std::unique_ptr<TTranslator> translator = cls->create();
    if (exporting)
        translator->ExportComponent(c, ini, inFrame);
    else
        translator->TranslateComponent(c, ini, inFrame);
    return true;
}

// The texts a list box, combo box or data-aware grid shows, in order (written by the export's own rules).
QStringList ListTexts(const QObject* c) {
    QStringList texts;
    if (const auto* list = qobject_cast<const QListWidget*>(c)) {
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(c)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    } else if (const auto* grid = qobject_cast<const QTableView*>(c); grid && grid->model()) {
        for (int i = 0; i < grid->model()->columnCount(); ++i)
            texts << grid->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return texts;
}

std::mutex& ReportLock() {
    static std::mutex lock;
    return lock;
}
LanguageStepReport& Report() {
    static LanguageStepReport report;
    return report;
}

void ReportLanguageStepFailure(const QString& text) {
    LanguageStepReport report;
    {
        std::lock_guard<std::mutex> hold(ReportLock());
        report = Report();
    }
    if (report)
        report(text);
    else
        Log(LogLevel::Error, text);
}

} // namespace

// ---- translator registry ---------------------------------------------------------------------

const TTranslatorClass TTranslatorClassRef{"TTranslator", nullptr, nullptr};

bool TTranslatorClass::InheritsFrom(const TTranslatorClass* other) const {
    for (const TTranslatorClass* c = this; c; c = c->base)
        if (c == other) return true;
    return false;
}

void TClassTypeList::RegisterTranslator(const QString& componentClassName, const TTranslatorClass* translatorClass) {
    entries_.push_back(std::make_unique<TClassType>(TClassType{translatorClass, componentClassName}));
}

const TTranslatorClass* TClassTypeList::FindTranslator(const QString& componentClassName) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if ((*it)->ComponentClassName == componentClassName) return (*it)->TranslatorClass;
    return nullptr;
}

void TClassTypeList::UnregisterTranslator(const TTranslatorClass* translatorClass) {
    for (auto i = static_cast<std::ptrdiff_t>(entries_.size()) - 1; i >= 0; --i)
        if (entries_[static_cast<size_t>(i)]->TranslatorClass->InheritsFrom(translatorClass))
            entries_.erase(entries_.begin() + i);
}

TClassTypeList& TranslatorRegistry() {
    if (!gRegistry) gRegistry = std::make_unique<TClassTypeList>();
    return *gRegistry;
}

void ReleaseTranslatorRegistry() {
    gRegistry.reset();
}

// ---- language pack ---------------------------------------------------------------------------

void TLanguagePack::LoadLanguageFile(const QString& path) {
    languageFile_ = std::make_unique<IniFile>(path);
}

QString TLanguagePack::ReadText(const QString& section, const QString& key, const QString& defaultText) const {
    if (!languageFile_) return defaultText;
    return languageFile_->ReadString(section, key, defaultText);
}

void TLanguagePack::TranslateForm(QObject* root) {
    if (!languageFile_) return;
    const IniFile& ini = *languageFile_;
    const QString section = Name(root);
    const auto read = [&](const QString& key, const QString& current) { return ini.ReadString(section, key, current); };
    if (IsForm(root)) SetCaption(root, read(u"Caption"_qs, Caption(root)));
    const QObjectList owned = Owned(root);
    for (QObject* c : owned) {
        if (IsFrame(c)) {
            for (QObject* f : Owned(c)) {
                const QString key = u"Frame_"_qs + Name(f);
                if (RunTranslator(f, ini, true, false)) continue;
                if (HasCaption(f)) {
                    if (!IsFrame(f)) SetCaption(f, read(key, Caption(f)));
                } else if (HasText(f)) {
                    SetText(f, read(key, Text(f)));
                }
            }
        }
        if (RunTranslator(c, ini, false, false)) continue;
        if (HasCaption(c)) {
            if (!IsFrame(c)) SetCaption(c, read(Name(c), Caption(c)));
        } else if (HasText(c)) {
            SetText(c, read(Name(c), Text(c)));
        }
    }
    // Components with a statement text are translated once more (their parameters may follow the texts).
    for (QObject* c : owned)
        if (HasSQL(c)) RunTranslator(c, ini, false, false);
}

void TLanguagePack::ExportForm(QObject* root, bool includeQueries) {
    if (!languageFile_) return;
    const IniFile& ini = *languageFile_;
    const QString section = Name(root);
    const auto write = [&](const QString& key, const QString& value) { ini.WriteString(section, key, value); };
    if (IsForm(root)) write(u"Caption"_qs, Caption(root));
    const QObjectList owned = Owned(root);
    for (QObject* c : owned) {
        if (IsFrame(c)) {
            for (QObject* f : Owned(c)) {
                if (RunTranslator(f, ini, true, true)) continue;
                if (HasCaption(f))
                    write(u"Frame_"_qs + Name(f), Caption(f));
                else if (HasText(f))
                    write(u"Frame_"_qs + Name(f), Text(f));
            }
        }
        if (IsListBox(c) || IsComboBox(c) || IsDataGrid(c)) {
            const QStringList texts = ListTexts(c);
            for (int i = 0; i < texts.size(); ++i)
                write(Name(c) + u'_' + QString::number(i), texts[i]);
        } else if (RunTranslator(c, ini, false, true)) {
        } else if (HasCaption(c)) {
            write(Name(c), Caption(c));
        } else if (HasText(c)) {
            write(Name(c), Text(c));
        }
    }
    if (includeQueries)
        for (QObject* c : owned)
            if (HasSQL(c)) RunTranslator(c, ini, false, true);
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
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(countryCode.toLower()), u"qtbase"_qs, u"_"_qs,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        installed = translator.release();
}

void WindowLanguageStep(QObject* window, bool exportTexts) {
    try {
        const IniFile* sections = LanguageIni() ? LanguageIni() : LanguagePack().LanguageFile();
        if (exportTexts && sections && !sections->SectionExists(Name(window))) LanguagePack().ExportForm(window, false);
        LanguagePack().TranslateForm(window);
    } catch (const std::exception& e) {
        ReportLanguageStepFailure(QString::fromUtf8(e.what()));
    }
}

LanguageStepReport SetLanguageStepReport(LanguageStepReport report) {
    std::lock_guard<std::mutex> hold(ReportLock());
    LanguageStepReport old = std::move(Report());
    Report() = std::move(report);
    return old;
}

QString OwnerFormName(const QObject* component) {
    for (const QObject* p = component->parent(); p; p = p->parent())
        if (IsForm(p) || IsDataModule(p)) return Name(p);
    return {};
}

QString MainText(const MessageText& message) {
    return LanguagePack().ReadText(u"main"_qs, QString::fromUtf8(message.key), QString::fromUtf8(message.portuguese));
}

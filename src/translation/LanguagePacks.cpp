/*
 * Carries texts between a language file and the components of a window or data module, whose name
 * is the section. TranslateForm and ExportForm walk the same Owned lists and share their keys:
 * "Caption" for a window, the component's name, or "Frame_" and the name inside a frame.
 * Translators found in the registry by class name handle components that a single caption or text
 * cannot describe. WindowLanguageStep joins the two directions and turns exceptions into a report.
 * The registry and the report are shared by the whole program.
 */
#include "translation/LanguagePacks.h"

#include "platform/Log.h"
#include "translation/Components.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QListWidget>
#include <QTableView>

#include <mutex>

namespace {
std::unique_ptr<TClassTypeList> gRegistry;

using namespace Components;

// Runs the registered translator of c, if any; true when there was one.
bool RunTranslator(QObject* c, const IniFile& ini, bool inFrame, bool exporting) {
    // The lookup uses the object's exact class name, so a translator registered for QTableView is
    // not used for a DBAdvGrid, which needs an entry of its own.
    const TTranslatorClass* cls = TranslatorRegistry().FindTranslator(ClassName(c));
    if (!cls) return false;
    // A registered class must have a create function; TTranslatorClassRef has a null one, so it
    // serves as a base and not as an entry.
    std::unique_ptr<TTranslator> translator = cls->create();
    if (exporting)
        translator->ExportComponent(c, ini, inFrame);
    else
        translator->TranslateComponent(c, ini, inFrame);
    return true;
}

// The texts a list box, combo box or data-aware grid shows, in order (written by the export's own rules).
QStringList ListTexts(const QObject* c) {
    // The position in this list becomes the number in the exported key. A grid without a model
    // leaves the list empty, so nothing is written for it.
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

// Report() is read or replaced with this lock held. Both are function statics, so they exist from
// the first call, even one made during static initialization.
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
        // The report is copied under the lock and called after its release, so a report that
        // itself calls SetLanguageStepReport does not deadlock.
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
    // Classes are compared by address, so each translator class needs exactly one TTranslatorClass
    // object.
    for (const TTranslatorClass* c = this; c; c = c->base)
        if (c == other) return true;
    return false;
}

void TClassTypeList::RegisterTranslator(const QString& componentClassName, const TTranslatorClass* translatorClass) {
    entries_.push_back(std::make_unique<TClassType>(TClassType{translatorClass, componentClassName}));
}

const TTranslatorClass* TClassTypeList::FindTranslator(const QString& componentClassName) const {
    // The latest registration wins; once it is removed, an earlier entry for the same name takes
    // effect again.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if ((*it)->ComponentClassName == componentClassName) return (*it)->TranslatorClass;
    return nullptr;
}

void TClassTypeList::UnregisterTranslator(const TTranslatorClass* translatorClass) {
    // Going backwards, an erase shifts just the entries already checked. The index is signed so
    // that an empty registry starts at -1 and the loop ends at once.
    for (auto i = static_cast<std::ptrdiff_t>(entries_.size()) - 1; i >= 0; --i)
        if (entries_[static_cast<size_t>(i)]->TranslatorClass->InheritsFrom(translatorClass))
            entries_.erase(entries_.begin() + i);
}

TClassTypeList& TranslatorRegistry() {
    // After a release this makes a new, empty registry, so a reference kept from before the
    // release must not be used.
    if (!gRegistry) gRegistry = std::make_unique<TClassTypeList>();
    return *gRegistry;
}

void ReleaseTranslatorRegistry() {
    gRegistry.reset();
}

// ---- form translation ---------------------------------------------------------------------------

void TranslateForm(QObject* root, const TLanguagePack& pack) {
    if (!pack.LanguageFile()) return;
    const IniFile& ini = *pack.LanguageFile();
    const QString section = Name(root);
    // The text now on the component goes along as the fallback for its key.
    const auto read = [&](const QString& key, const QString& current) { return ini.ReadString(section, key, current); };
    if (IsForm(root)) SetCaption(root, read(u"Caption"_qs, Caption(root)));
    // These are plain pointers walked twice, so a translator must not delete a listed component.
    // One with a statement meets its translator in both passes, which must therefore bear
    // repetition.
    const QObjectList owned = Owned(root);
    for (QObject* c : owned) {
        if (IsFrame(c)) {
            for (QObject* f : Owned(c)) {
                // The frame's own name is not in the key: Label1 in a frame is "Frame_Label1" in
                // the window's section, and two frames that each hold a Label1 share that entry.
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
            // A frame's caption is left alone, although ExportForm does write it when the frame
            // has one.
            if (!IsFrame(c)) SetCaption(c, read(Name(c), Caption(c)));
        } else if (HasText(c)) {
            SetText(c, read(Name(c), Text(c)));
        }
    }
    // Components with a statement text are translated once more (their parameters may follow the texts).
    for (QObject* c : owned)
        if (HasSQL(c)) RunTranslator(c, ini, false, false);
}

void ExportForm(QObject* root, bool includeQueries, const TLanguagePack& pack) {
    if (!pack.LanguageFile()) return;
    const IniFile& ini = *pack.LanguageFile();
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
        // Lists come before the registered translators here, unlike in TranslateForm: a combo box
        // Colors with Red and Green is written as Colors_0 and Colors_1. For other components the
        // next condition runs the translator itself, so its empty branch means the export is
        // already done.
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

void WindowLanguageStep(QObject* window, bool exportTexts) {
    try {
        const IniFile* sections = LanguageIni() ? LanguageIni() : LanguagePack().LanguageFile();
        // A section that exists, even an incomplete one, is not written again. The export has to
        // come first, since TranslateForm replaces the built-in texts it saves.
        if (exportTexts && sections && !sections->SectionExists(Name(window))) ExportForm(window, false);
        TranslateForm(window);
    } catch (const std::exception& e) {
        // A failed export skips TranslateForm altogether, while a failure inside TranslateForm can
        // leave the window partly translated.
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
    // The search starts at the parent, so a form does not find itself, and it passes over frames:
    // a label in a frame gives the window's name, the section that holds its "Frame_" key.
    for (const QObject* p = component->parent(); p; p = p->parent())
        if (IsForm(p) || IsDataModule(p)) return Name(p);
    return {};
}

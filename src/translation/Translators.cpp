#include "translation/Translators.h"

#include "translation/ComponentKinds.h"
#include "translation/Components.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// The texts of one component as the shared loop sees them: how many there are, the key suffix of each, and
// reading and replacing one by its index.
struct TextList {
    std::function<int()> count;
    std::function<QString(int)> suffix;
    std::function<QString(int)> text;
    std::function<void(int, const QString&)> setText;
};

// A list of texts keyed Name_0, Name_1, ...
TextList Indexed(std::function<int()> count, std::function<QString(int)> text,
                 std::function<void(int, const QString&)> setText) {
    return {std::move(count), [](int i) { return QStringLiteral("_%1").arg(i); }, std::move(text), std::move(setText)};
}

// One text of a component with a fixed key suffix (empty for the bare Name).
struct NamedText {
    QString suffix;
    std::function<QString()> text;
    std::function<void(const QString&)> setText;
};

TextList Named(std::vector<NamedText> parts) {
    const int n = static_cast<int>(parts.size());
    return {[n] { return n; }, [parts](int i) { return parts[static_cast<size_t>(i)].suffix; },
            [parts](int i) { return parts[static_cast<size_t>(i)].text(); },
            [parts](int i, const QString& value) { parts[static_cast<size_t>(i)].setText(value); }};
}

QString Key(const QObject* component, const QString& suffix, bool inFrame) {
    const QString key = Components::Name(component) + suffix;
    return inFrame ? u"Frame_"_qs + key : key;
}

// The shared loop of every translator: takes the number of texts once, then reads each text from the owner
// form's section with the current text as default and stores the result. A text whose handling fails goes to
// onFailure and the loop goes on with the next; without onFailure the failure propagates.
void TranslateTexts(const QObject* component, const IniFile& ini, bool inFrame, const TextList& texts,
                    const std::function<void()>& onFailure = {}) {
    const QString section = OwnerFormName(component);
    const int count = texts.count();
    for (int i = 0; i < count; ++i) {
        try {
            texts.setText(i, ini.ReadString(section, Key(component, texts.suffix(i), inFrame), texts.text(i)));
        } catch (const std::exception&) {
            if (!onFailure) throw;
            onFailure();
        }
    }
}

// Writes every current text of the list under its key; a failure propagates.
void ExportTexts(const QObject* component, const IniFile& ini, bool inFrame, const TextList& texts) {
    const QString section = OwnerFormName(component);
    const int count = texts.count();
    for (int i = 0; i < count; ++i)
        ini.WriteString(section, Key(component, texts.suffix(i), inFrame), texts.text(i));
}

// The component as the kind its translator handles.
template <typename Kind> Kind* As(QObject* component) {
    auto* kind = qobject_cast<Kind*>(component);
    if (!kind)
        throw std::invalid_argument(QStringLiteral("%1 (%2) is not a %3")
                                        .arg(Components::Name(component),
                                             QLatin1StringView(component->metaObject()->className()),
                                             QLatin1StringView(Kind::staticMetaObject.className()))
                                        .toStdString());
    return kind;
}

// --- The texts of each kind ---

TextList TreeNodeTexts(QTreeWidget* tree) {
    // Every node of every level in flat pre-order: a node, then its children, then its next sibling.
    QList<QTreeWidgetItem*> nodes;
    std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* node) {
        nodes.append(node);
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        visit(tree->topLevelItem(i));
    return Indexed([nodes] { return static_cast<int>(nodes.size()); }, [nodes](int i) { return nodes[i]->text(0); },
                   [nodes](int i, const QString& value) { nodes[i]->setText(0, value); });
}

// The column captions of a view: its model's horizontal header texts (none without a model).
TextList ColumnHeaderTexts(QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    return Indexed(
        [model] { return model ? model->columnCount() : 0; },
        [model](int i) { return model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(); },
        [model](int i, const QString& value) { model->setHeaderData(i, Qt::Horizontal, value, Qt::DisplayRole); });
}

// The item captions of a list view: its model's first column, row by row (none without a model).
TextList ListItemTexts(QListView* view) {
    QAbstractItemModel* model = view->model();
    return Indexed(
        [model] { return model ? model->rowCount() : 0; },
        [model](int i) { return model->data(model->index(i, 0), Qt::DisplayRole).toString(); },
        [model](int i, const QString& value) { model->setData(model->index(i, 0), value, Qt::DisplayRole); });
}

TextList ComboItemTexts(QComboBox* box) {
    return Indexed([box] { return box->count(); }, [box](int i) { return box->itemText(i); },
                   [box](int i, const QString& value) { box->setItemText(i, value); });
}

// The header of a column of a string grid; a column without a header item is an error.
QTableWidgetItem* HeaderItem(QTableWidget* grid, int column) {
    QTableWidgetItem* item = grid->horizontalHeaderItem(column);
    if (!item)
        throw std::runtime_error(
            QStringLiteral("Column %1 of %2 has no header item").arg(column).arg(Components::Name(grid)).toStdString());
    return item;
}

TextList GridHeaderTexts(QTableWidget* grid) {
    return Indexed([grid] { return grid->columnCount(); }, [grid](int i) { return HeaderItem(grid, i)->text(); },
                   [grid](int i, const QString& value) { HeaderItem(grid, i)->setText(value); });
}

TextList ListBoxItemTexts(QListWidget* list) {
    return Indexed([list] { return list->count(); }, [list](int i) { return list->item(i)->text(); },
                   [list](int i, const QString& value) { list->item(i)->setText(value); });
}

TextList TabTexts(QTabWidget* tabs) {
    return Indexed([tabs] { return tabs->count(); }, [tabs](int i) { return tabs->tabText(i); },
                   [tabs](int i, const QString& value) { tabs->setTabText(i, value); });
}

TextList ToolBoxTexts(QToolBox* box) {
    return Indexed([box] { return box->count(); }, [box](int i) { return box->itemText(i); },
                   [box](int i, const QString& value) { box->setItemText(i, value); });
}

TextList GroupTitleText(QGroupBox* group) {
    return Named({{QString(), [group] { return group->title(); }, [group](const QString& v) { group->setTitle(v); }}});
}

TextList FolderDialogTexts(FolderDialog* dialog) {
    return Named(
        {{u"_Caption"_qs, [dialog] { return dialog->windowTitle(); },
          [dialog](const QString& v) { dialog->setWindowTitle(v); }},
         {u"_Title"_qs, [dialog] { return dialog->Title(); }, [dialog](const QString& v) { dialog->SetTitle(v); }}});
}

TextList LabelText(SmoothLabel* label) {
    return Named({{QString(), [label] { return label->text(); }, [label](const QString& v) { label->setText(v); }}});
}

TextList PopupHeaderText(SmoothPopup* popup) {
    return Named({{QString(), [popup] { return popup->headerCaption(); },
                   [popup](const QString& v) { popup->setHeaderCaption(v); }}});
}

TextList DockTitleText(QDockWidget* dock) {
    return Named(
        {{QString(), [dock] { return dock->windowTitle(); }, [dock](const QString& v) { dock->setWindowTitle(v); }}});
}

TextList SliderTexts(SmoothSlider* slider) {
    return Named(
        {{u"_On"_qs, [slider] { return slider->onCaption(); }, [slider](const QString& v) { slider->setOnCaption(v); }},
         {u"_Off"_qs, [slider] { return slider->offCaption(); },
          [slider](const QString& v) { slider->setOffCaption(v); }}});
}

// A statement's parameters, keyed Name_<parameter name>, in order.
TextList ParamTexts(TQuery* query) {
    auto& params = query->Params();
    return {[&params] { return static_cast<int>(params.size()); },
            [&params](int i) { return QStringLiteral("_%1").arg(params[i].name); },
            [&params](int i) { return params[i].value; },
            [&params](int i, const QString& value) { params[i].value = value; }};
}

// Shows the report of a text that could not be translated, one box per failure.
void ReportTranslateError(QObject* component) {
    auto* widget = qobject_cast<QWidget*>(component);
    QMessageBox box(QMessageBox::Critical, u"Error"_qs, u"Error translating "_qs + Components::Name(component),
                    QMessageBox::Ok, widget ? widget->window() : nullptr);
    box.setObjectName(u"TranslateErrorBox"_qs);
    box.exec();
}

// --- After translating ---

// A translated combo box selects its first item, when it has any.
void SelectFirstItem(QComboBox* box) {
    if (box->count() > 0) box->setCurrentIndex(0);
}

// A smooth label's shadow shows the translated text too.
void ShadowFollowsText(SmoothLabel* label) {
    label->setShadowCaption(label->text());
}

// --- The translators ---

// What translating does with a text whose handling fails: let the failure end the translation, or report it
// in a box and go on with the next text (string grids).
enum class OnFailure { Raise, Report };

// The shape the translators share: the component is taken as its kind, its texts (Texts) are read from the
// language file with the current texts as defaults or written into it by the shared loops, and a kind may do
// one more thing once translated (AfterTranslate).
template <typename Kind, auto Texts, OnFailure onFailure = OnFailure::Raise, auto AfterTranslate = nullptr>
class KindTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        Kind* kind = As<Kind>(c);
        std::function<void()> failed;
        if constexpr (onFailure == OnFailure::Report) failed = [c] { ReportTranslateError(c); };
        TranslateTexts(c, ini, inFrame, Texts(kind), failed);
        if constexpr (!std::is_null_pointer_v<decltype(AfterTranslate)>) AfterTranslate(kind);
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, Texts(As<Kind>(c)));
    }
};

// Statements: translation sets each parameter's value from Name_<parameter> (never with the frame prefix);
// a parameter whose handling fails is skipped without a message. Export writes the statement text under the
// bare Name, each line break (CR LF, LF or CR) written as one space, as an INI value holds one line only.
class QueryTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool) override {
        TranslateTexts(c, ini, false, ParamTexts(As<TQuery>(c)), [] {});
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool) override {
        QString sql = As<TQuery>(c)->SQL();
        sql.replace(u"\r\n"_qs, u" "_qs).replace(u'\r', u' ').replace(u'\n', u' ');
        ExportTexts(c, ini, false, Named({{QString(), [sql] { return sql; }, [](const QString&) {}}}));
    }
};

// A translator class reference; every translator derives from TTranslator directly.
template <typename T> constexpr TTranslatorClass ClassOf(const char* name) {
    return {name, &TTranslatorClassRef, []() -> std::unique_ptr<TTranslator> { return std::make_unique<T>(); }};
}

} // namespace

// The nineteen translator classes: each its name and the shape of its translator.
const TTranslatorClass TTreeViewTranslatorClass =
    ClassOf<KindTranslator<QTreeWidget, TreeNodeTexts>>("TTreeViewTranslator");
const TTranslatorClass TListViewTranslatorClass =
    ClassOf<KindTranslator<QTreeView, ColumnHeaderTexts>>("TListViewTranslator");
const TTranslatorClass TComboBoxTranslatorClass =
    ClassOf<KindTranslator<QComboBox, ComboItemTexts, OnFailure::Raise, SelectFirstItem>>("TComboBoxTranslator");
const TTranslatorClass TAdvComboBoxTranslatorClass =
    ClassOf<KindTranslator<AdvComboBox, ComboItemTexts, OnFailure::Raise, SelectFirstItem>>("TAdvComboBoxTranslator");
const TTranslatorClass TAdvPanelTranslatorClass =
    ClassOf<KindTranslator<QGroupBox, GroupTitleText>>("TAdvPanelTranslator");
const TTranslatorClass TFolderDialogTranslatorClass =
    ClassOf<KindTranslator<FolderDialog, FolderDialogTexts>>("TFolderDialogTranslator");
// A column without a header item is reported in a box on translate, and the next column follows.
const TTranslatorClass TAdvStringGridTranslatorClass =
    ClassOf<KindTranslator<QTableWidget, GridHeaderTexts, OnFailure::Report>>("TAdvStringGridTranslator");
const TTranslatorClass TAdvSmoothLabelTranslatorClass =
    ClassOf<KindTranslator<SmoothLabel, LabelText, OnFailure::Raise, ShadowFollowsText>>("TAdvSmoothLabelTranslator");
const TTranslatorClass TDBGridTranslatorClass =
    ClassOf<KindTranslator<QTableView, ColumnHeaderTexts>>("TDBGridTranslator");
const TTranslatorClass TAdvSmoothListBoxTranslatorClass =
    ClassOf<KindTranslator<QListView, ListItemTexts>>("TAdvSmoothListBoxTranslator");
const TTranslatorClass TAdvSmoothPopupTranslatorClass =
    ClassOf<KindTranslator<SmoothPopup, PopupHeaderText>>("TAdvSmoothPopupTranslator");
const TTranslatorClass TAdvSmoothPanelTranslatorClass =
    ClassOf<KindTranslator<QDockWidget, DockTitleText>>("TAdvSmoothPanelTranslator");
const TTranslatorClass TAdvSmoothSliderTranslatorClass =
    ClassOf<KindTranslator<SmoothSlider, SliderTexts>>("TAdvSmoothSliderTranslator");
const TTranslatorClass TPageControlTranslatorClass =
    ClassOf<KindTranslator<QTabWidget, TabTexts>>("TPageControlTranslator");
const TTranslatorClass TsuiPageControlTranslatorClass =
    ClassOf<KindTranslator<QToolBox, ToolBoxTexts>>("TsuiPageControlTranslator");
const TTranslatorClass TZReadOnlyQueryTranslatorClass = ClassOf<QueryTranslator>("TZReadOnlyQueryTranslator");
const TTranslatorClass TZQueryTranslatorClass = ClassOf<QueryTranslator>("TZQueryTranslator");
const TTranslatorClass TDBAdvGridTranslatorClass =
    ClassOf<KindTranslator<QTableView, ColumnHeaderTexts>>("TDBAdvGridTranslator");
// Item texts only: the selection stays as it was.
const TTranslatorClass TListBoxTranslatorClass =
    ClassOf<KindTranslator<QListWidget, ListBoxItemTexts>>("TListBoxTranslator");

namespace {

struct Registration {
    const QMetaObject* componentClass;
    const TTranslatorClass* translatorClass;
};

// The component kinds in registration order, each by the Qt class that stands for it.
const Registration kRegistrations[] = {
    {&QTreeWidget::staticMetaObject, &TTreeViewTranslatorClass},
    {&QTreeView::staticMetaObject, &TListViewTranslatorClass},
    {&QComboBox::staticMetaObject, &TComboBoxTranslatorClass},
    {&AdvComboBox::staticMetaObject, &TAdvComboBoxTranslatorClass},
    {&QGroupBox::staticMetaObject, &TAdvPanelTranslatorClass},
    {&FolderDialog::staticMetaObject, &TFolderDialogTranslatorClass},
    {&QTableWidget::staticMetaObject, &TAdvStringGridTranslatorClass},
    {&SmoothLabel::staticMetaObject, &TAdvSmoothLabelTranslatorClass},
    {&QTableView::staticMetaObject, &TDBGridTranslatorClass},
    {&QListView::staticMetaObject, &TAdvSmoothListBoxTranslatorClass},
    {&SmoothPopup::staticMetaObject, &TAdvSmoothPopupTranslatorClass},
    {&QDockWidget::staticMetaObject, &TAdvSmoothPanelTranslatorClass},
    {&SmoothSlider::staticMetaObject, &TAdvSmoothSliderTranslatorClass},
    {&QTabWidget::staticMetaObject, &TPageControlTranslatorClass},
    {&QToolBox::staticMetaObject, &TsuiPageControlTranslatorClass},
    {&ReadOnlyQuery::staticMetaObject, &TZReadOnlyQueryTranslatorClass},
    {&TQuery::staticMetaObject, &TZQueryTranslatorClass},
    {&ColumnGrid::staticMetaObject, &TAdvStringGridTranslatorClass},
    {&DBAdvGrid::staticMetaObject, &TDBAdvGridTranslatorClass},
    {&QListWidget::staticMetaObject, &TListBoxTranslatorClass},
};

} // namespace

void RegisterTranslators() {
    for (const Registration& r : kRegistrations)
        TranslatorRegistry().RegisterTranslator(QLatin1StringView(r.componentClass->className()), r.translatorClass);
}

void UnregisterTranslators() {
    // Each class once: the string grid's class stands for two kinds, and unregistering it takes both entries.
    std::vector<const TTranslatorClass*> done;
    for (const Registration& r : kRegistrations) {
        if (std::find(done.begin(), done.end(), r.translatorClass) != done.end()) continue;
        TranslatorRegistry().UnregisterTranslator(r.translatorClass);
        done.push_back(r.translatorClass);
    }
}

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

#include <functional>
#include <stdexcept>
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

// --- The translators ---

class TTreeViewTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, TreeNodeTexts(As<QTreeWidget>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, TreeNodeTexts(As<QTreeWidget>(c)));
    }
};

class TListViewTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTreeView>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTreeView>(c)));
    }
};

// Translates the items, then selects the first one when there is any.
void TranslateComboBox(QObject* c, const IniFile& ini, bool inFrame) {
    QComboBox* box = As<QComboBox>(c);
    TranslateTexts(c, ini, inFrame, ComboItemTexts(box));
    if (box->count() > 0) box->setCurrentIndex(0);
}

class TComboBoxTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateComboBox(c, ini, inFrame);
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ComboItemTexts(As<QComboBox>(c)));
    }
};

class TAdvComboBoxTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateComboBox(c, ini, inFrame);
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ComboItemTexts(As<AdvComboBox>(c)));
    }
};

TextList GroupTitleText(QGroupBox* group) {
    return Named({{QString(), [group] { return group->title(); }, [group](const QString& v) { group->setTitle(v); }}});
}

class TAdvPanelTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, GroupTitleText(As<QGroupBox>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, GroupTitleText(As<QGroupBox>(c)));
    }
};

TextList FolderDialogTexts(FolderDialog* dialog) {
    return Named(
        {{u"_Caption"_qs, [dialog] { return dialog->windowTitle(); },
          [dialog](const QString& v) { dialog->setWindowTitle(v); }},
         {u"_Title"_qs, [dialog] { return dialog->Title(); }, [dialog](const QString& v) { dialog->SetTitle(v); }}});
}

class TFolderDialogTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, FolderDialogTexts(As<FolderDialog>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, FolderDialogTexts(As<FolderDialog>(c)));
    }
};

// Column headers of a string grid. On translate a column without a header is reported in a box and the next
// column follows; on export it raises.
class TAdvStringGridTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, GridHeaderTexts(As<QTableWidget>(c)), [c] { ReportTranslateError(c); });
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, GridHeaderTexts(As<QTableWidget>(c)));
    }
};

TextList LabelText(SmoothLabel* label) {
    return Named({{QString(), [label] { return label->text(); }, [label](const QString& v) { label->setText(v); }}});
}

// The label's text; its shadow then shows the same text.
class TAdvSmoothLabelTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        SmoothLabel* label = As<SmoothLabel>(c);
        TranslateTexts(c, ini, inFrame, LabelText(label));
        label->setShadowCaption(label->text());
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, LabelText(As<SmoothLabel>(c)));
    }
};

class TDBGridTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTableView>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTableView>(c)));
    }
};

class TAdvSmoothListBoxTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ListItemTexts(As<QListView>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ListItemTexts(As<QListView>(c)));
    }
};

TextList PopupHeaderText(SmoothPopup* popup) {
    return Named({{QString(), [popup] { return popup->headerCaption(); },
                   [popup](const QString& v) { popup->setHeaderCaption(v); }}});
}

class TAdvSmoothPopupTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, PopupHeaderText(As<SmoothPopup>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, PopupHeaderText(As<SmoothPopup>(c)));
    }
};

TextList DockTitleText(QDockWidget* dock) {
    return Named(
        {{QString(), [dock] { return dock->windowTitle(); }, [dock](const QString& v) { dock->setWindowTitle(v); }}});
}

class TAdvSmoothPanelTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, DockTitleText(As<QDockWidget>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, DockTitleText(As<QDockWidget>(c)));
    }
};

TextList SliderTexts(SmoothSlider* slider) {
    return Named(
        {{u"_On"_qs, [slider] { return slider->onCaption(); }, [slider](const QString& v) { slider->setOnCaption(v); }},
         {u"_Off"_qs, [slider] { return slider->offCaption(); },
          [slider](const QString& v) { slider->setOffCaption(v); }}});
}

class TAdvSmoothSliderTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, SliderTexts(As<SmoothSlider>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, SliderTexts(As<SmoothSlider>(c)));
    }
};

class TPageControlTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, TabTexts(As<QTabWidget>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, TabTexts(As<QTabWidget>(c)));
    }
};

class TsuiPageControlTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ToolBoxTexts(As<QToolBox>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ToolBoxTexts(As<QToolBox>(c)));
    }
};

// Statements: translation sets each parameter's value from Name_<parameter> (never with the frame prefix);
// a parameter whose handling fails is skipped without a message. Export writes the statement text under the
// bare Name, each line break (CR LF, LF or CR) written as one space, as an INI value holds one line only.
void TranslateQuery(QObject* c, const IniFile& ini) {
    TranslateTexts(c, ini, false, ParamTexts(As<TQuery>(c)), [] {});
}

void ExportQuery(QObject* c, const IniFile& ini) {
    QString sql = As<TQuery>(c)->SQL();
    sql.replace(u"\r\n"_qs, u" "_qs).replace(u'\r', u' ').replace(u'\n', u' ');
    ExportTexts(c, ini, false, Named({{QString(), [sql] { return sql; }, [](const QString&) {}}}));
}

class TZReadOnlyQueryTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool) override { TranslateQuery(c, ini); }
    void ExportComponent(QObject* c, const IniFile& ini, bool) override { ExportQuery(c, ini); }
};

class TZQueryTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool) override { TranslateQuery(c, ini); }
    void ExportComponent(QObject* c, const IniFile& ini, bool) override { ExportQuery(c, ini); }
};

class TDBAdvGridTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTableView>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ColumnHeaderTexts(As<QTableView>(c)));
    }
};

// Item texts only: the selection stays as it was.
class TListBoxTranslator final : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        TranslateTexts(c, ini, inFrame, ListBoxItemTexts(As<QListWidget>(c)));
    }
    void ExportComponent(QObject* c, const IniFile& ini, bool inFrame) override {
        ExportTexts(c, ini, inFrame, ListBoxItemTexts(As<QListWidget>(c)));
    }
};

template <typename T> std::unique_ptr<TTranslator> Create() {
    return std::make_unique<T>();
}

} // namespace

const TTranslatorClass TTreeViewTranslatorClass{"TTreeViewTranslator", &TTranslatorClassRef,
                                                &Create<TTreeViewTranslator>};
const TTranslatorClass TListViewTranslatorClass{"TListViewTranslator", &TTranslatorClassRef,
                                                &Create<TListViewTranslator>};
const TTranslatorClass TComboBoxTranslatorClass{"TComboBoxTranslator", &TTranslatorClassRef,
                                                &Create<TComboBoxTranslator>};
const TTranslatorClass TAdvComboBoxTranslatorClass{"TAdvComboBoxTranslator", &TTranslatorClassRef,
                                                   &Create<TAdvComboBoxTranslator>};
const TTranslatorClass TAdvPanelTranslatorClass{"TAdvPanelTranslator", &TTranslatorClassRef,
                                                &Create<TAdvPanelTranslator>};
const TTranslatorClass TFolderDialogTranslatorClass{"TFolderDialogTranslator", &TTranslatorClassRef,
                                                    &Create<TFolderDialogTranslator>};
const TTranslatorClass TAdvStringGridTranslatorClass{"TAdvStringGridTranslator", &TTranslatorClassRef,
                                                     &Create<TAdvStringGridTranslator>};
const TTranslatorClass TAdvSmoothLabelTranslatorClass{"TAdvSmoothLabelTranslator", &TTranslatorClassRef,
                                                      &Create<TAdvSmoothLabelTranslator>};
const TTranslatorClass TDBGridTranslatorClass{"TDBGridTranslator", &TTranslatorClassRef, &Create<TDBGridTranslator>};
const TTranslatorClass TAdvSmoothListBoxTranslatorClass{"TAdvSmoothListBoxTranslator", &TTranslatorClassRef,
                                                        &Create<TAdvSmoothListBoxTranslator>};
const TTranslatorClass TAdvSmoothPopupTranslatorClass{"TAdvSmoothPopupTranslator", &TTranslatorClassRef,
                                                      &Create<TAdvSmoothPopupTranslator>};
const TTranslatorClass TAdvSmoothPanelTranslatorClass{"TAdvSmoothPanelTranslator", &TTranslatorClassRef,
                                                      &Create<TAdvSmoothPanelTranslator>};
const TTranslatorClass TAdvSmoothSliderTranslatorClass{"TAdvSmoothSliderTranslator", &TTranslatorClassRef,
                                                       &Create<TAdvSmoothSliderTranslator>};
const TTranslatorClass TPageControlTranslatorClass{"TPageControlTranslator", &TTranslatorClassRef,
                                                   &Create<TPageControlTranslator>};
const TTranslatorClass TsuiPageControlTranslatorClass{"TsuiPageControlTranslator", &TTranslatorClassRef,
                                                      &Create<TsuiPageControlTranslator>};
const TTranslatorClass TZReadOnlyQueryTranslatorClass{"TZReadOnlyQueryTranslator", &TTranslatorClassRef,
                                                      &Create<TZReadOnlyQueryTranslator>};
const TTranslatorClass TZQueryTranslatorClass{"TZQueryTranslator", &TTranslatorClassRef, &Create<TZQueryTranslator>};
const TTranslatorClass TDBAdvGridTranslatorClass{"TDBAdvGridTranslator", &TTranslatorClassRef,
                                                 &Create<TDBAdvGridTranslator>};
const TTranslatorClass TListBoxTranslatorClass{"TListBoxTranslator", &TTranslatorClassRef, &Create<TListBoxTranslator>};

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

// Every translator class once (the string grid's class stands for two kinds).
const TTranslatorClass* const kTranslatorClasses[] = {
    &TTreeViewTranslatorClass,         &TListViewTranslatorClass,       &TComboBoxTranslatorClass,
    &TAdvComboBoxTranslatorClass,      &TAdvPanelTranslatorClass,       &TFolderDialogTranslatorClass,
    &TAdvStringGridTranslatorClass,    &TAdvSmoothLabelTranslatorClass, &TDBGridTranslatorClass,
    &TAdvSmoothListBoxTranslatorClass, &TAdvSmoothPopupTranslatorClass, &TAdvSmoothPanelTranslatorClass,
    &TAdvSmoothSliderTranslatorClass,  &TPageControlTranslatorClass,    &TsuiPageControlTranslatorClass,
    &TZReadOnlyQueryTranslatorClass,   &TZQueryTranslatorClass,         &TDBAdvGridTranslatorClass,
    &TListBoxTranslatorClass,
};

} // namespace

void RegisterTranslators() {
    for (const Registration& r : kRegistrations)
        TranslatorRegistry().RegisterTranslator(QLatin1StringView(r.componentClass->className()), r.translatorClass);
}

void UnregisterTranslators() {
    for (const TTranslatorClass* translatorClass : kTranslatorClasses)
        TranslatorRegistry().UnregisterTranslator(translatorClass);
}

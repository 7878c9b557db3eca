/*
 * Checks the translators that move a component's visible texts to and from a language file. The
 * fixture registers them before each test, picks one by the component's class name and runs it
 * against an INI file in a temporary folder, with a form named "main" giving the section. A table
 * of sample components drives the central check: export, compare the file's lines, write new
 * values under the same keys, translate, and read the component back. Further tests cover the
 * cases outside that path: selections, missing and empty values, grid columns without header
 * items, queries, components without a form, and views without a model.
 */
#include "translation/Translators.h"
#include "support/TestSupport.h"
#include "translation/ComponentKinds.h"
#include "translation/Components.h"
#include "translation/LanguagePacks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QGroupBox>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTabWidget>
#include <QTimer>
#include <QToolBox>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Decodes as UTF-8, so the plain char strings in the tables and loops can be compared with QString
// values.
QString Q(const char* s) {
    return QString::fromUtf8(s);
}

// A language file in a folder of its own and a form named "main"; the translators are registered for each
// test and the registry is emptied afterwards.
class TranslatorsTest : public ::testing::Test {
protected:
    // The form's object name becomes the section: texts of components inside it are exported under
    // [main] and looked up there.
    TranslatorsTest() { form.setObjectName(u"main"_qs); }
    void SetUp() override { RegisterTranslators(); }
    // The registration test has already unregistered everything when it gets here, so this must
    // also work on an empty registry.
    void TearDown() override { ReleaseTranslatorRegistry(); }

    // A new translator of the kind registered for the component's class.
    static std::unique_ptr<TTranslator> TranslatorFor(const QObject* component) {
        // The meta object gives the class of the actual object, whatever pointer type the caller
        // holds: a ColumnGrid passed as QTableWidget* still yields "ColumnGrid". A subclass
        // without Q_OBJECT would report its base class instead.
        const char* className = component->metaObject()->className();
        const TTranslatorClass* cls = TranslatorRegistry().FindTranslator(QLatin1StringView(className));
        // The lookup does not fall back to a base class, so an unregistered class yields null.
        // Throwing makes the test fail with the class name instead of crashing on the next line.
        if (!cls) throw std::logic_error(std::string("no translator for ") + className);
        return cls->create();
    }
    // Each call creates a new translator, so nothing remembered by an export can help the
    // translation that follows; the two share just the component and the file.
    void Translate(QObject* c, bool inFrame = false) { TranslatorFor(c)->TranslateComponent(c, ini, inFrame); }
    void Export(QObject* c, bool inFrame = false) { TranslatorFor(c)->ExportComponent(c, ini, inFrame); }

    // The language file's lines as written.
    QStringList FileLines() const {
        // Splitting on CRLF makes a bare LF show up, because two lines would stay joined in one
        // entry. Blank lines are skipped and so go unnoticed. Latin-1 is enough for the accented
        // texts used here, such as "talões".
        return QString::fromLatin1(tmp.Read(u"EN.lng"_qs)).split(u"\r\n"_qs, Qt::SkipEmptyParts);
    }

    // Must stay declared before ini, whose initialiser asks it for the path; members are built in
    // declaration order.
    TempFolder tmp;
    // The tests delete and rewrite EN.lng while this object exists and expect it to see the
    // change, so they depend on it not holding on to earlier content.
    IniFile ini{tmp.Path(u"EN.lng"_qs)};
    QWidget form;
};

// --- Registration ---

struct Registered {
    // The exact class name under which the translator is looked up.
    const char* componentClass;
    const TTranslatorClass* translatorClass;
    const char* translatorName;
};

// The position in the registry is part of what is checked: entry i must match row i, so a
// registration added or moved needs the same change in the table.
TEST_F(TranslatorsTest, RegistersEveryKindInOrderAndUnregistersThemAll) {
    // Twenty rows but nineteen translator classes: QTableWidget and ColumnGrid share
    // TAdvStringGridTranslatorClass. ColumnGrid still needs its own row because the lookup goes by
    // exact name.
    const Registered expected[] = {
        {"QTreeWidget", &TTreeViewTranslatorClass, "TTreeViewTranslator"},
        {"QTreeView", &TListViewTranslatorClass, "TListViewTranslator"},
        {"QComboBox", &TComboBoxTranslatorClass, "TComboBoxTranslator"},
        {"AdvComboBox", &TAdvComboBoxTranslatorClass, "TAdvComboBoxTranslator"},
        {"QGroupBox", &TAdvPanelTranslatorClass, "TAdvPanelTranslator"},
        {"FolderDialog", &TFolderDialogTranslatorClass, "TFolderDialogTranslator"},
        {"QTableWidget", &TAdvStringGridTranslatorClass, "TAdvStringGridTranslator"},
        {"SmoothLabel", &TAdvSmoothLabelTranslatorClass, "TAdvSmoothLabelTranslator"},
        {"QTableView", &TDBGridTranslatorClass, "TDBGridTranslator"},
        {"QListView", &TAdvSmoothListBoxTranslatorClass, "TAdvSmoothListBoxTranslator"},
        {"SmoothPopup", &TAdvSmoothPopupTranslatorClass, "TAdvSmoothPopupTranslator"},
        {"QDockWidget", &TAdvSmoothPanelTranslatorClass, "TAdvSmoothPanelTranslator"},
        {"SmoothSlider", &TAdvSmoothSliderTranslatorClass, "TAdvSmoothSliderTranslator"},
        {"QTabWidget", &TPageControlTranslatorClass, "TPageControlTranslator"},
        {"QToolBox", &TsuiPageControlTranslatorClass, "TsuiPageControlTranslator"},
        {"ReadOnlyQuery", &TZReadOnlyQueryTranslatorClass, "TZReadOnlyQueryTranslator"},
        {"TQuery", &TZQueryTranslatorClass, "TZQueryTranslator"},
        {"ColumnGrid", &TAdvStringGridTranslatorClass, "TAdvStringGridTranslator"},
        {"DBAdvGrid", &TDBAdvGridTranslatorClass, "TDBAdvGridTranslator"},
        {"QListWidget", &TListBoxTranslatorClass, "TListBoxTranslator"},
    };
    TClassTypeList& registry = TranslatorRegistry();
    // An ASSERT, because the loop indexes expected by the registry's count and would run past the
    // array if the registry were longer.
    ASSERT_EQ(registry.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < registry.Count(); ++i) {
        const Registered& e = expected[i];
        EXPECT_EQ(registry.Entry(i).ComponentClassName, Q(e.componentClass)) << i;
        // Compares addresses: the entry has to point at this very class descriptor, not at one
        // with equal contents.
        EXPECT_EQ(registry.Entry(i).TranslatorClass, e.translatorClass) << e.componentClass;
        EXPECT_STREQ(e.translatorClass->name, e.translatorName);
        // Every descriptor names the common one as its direct base, including kinds that resemble
        // each other, such as the two data grids.
        EXPECT_EQ(e.translatorClass->base, &TTranslatorClassRef) << e.translatorName;
    }

    EXPECT_EQ(registry.FindTranslator(u"QComboBox"_qs), &TComboBoxTranslatorClass);
    EXPECT_EQ(registry.FindTranslator(u"ColumnGrid"_qs), &TAdvStringGridTranslatorClass);
    // The names differ from a registered one by case, by a trailing space, by being a mere base
    // class, or by being empty; none may match.
    for (const char* unknown : {"qcombobox", "QComboBox ", "QWidget", ""})
        EXPECT_EQ(registry.FindTranslator(Q(unknown)), nullptr) << unknown;

    UnregisterTranslators();
    EXPECT_EQ(registry.Count(), 0);
    EXPECT_EQ(registry.FindTranslator(u"QTableWidget"_qs), nullptr);
}

// --- Export and translate of every widget kind ---

QStandardItemModel* HeaderModel(QObject* parent, const QStringList& headers) {
    // The parent owns the model. That matters because setModel() does not take ownership, so
    // callers pass the view itself. The two rows stay empty: the column headers are the texts
    // under test.
    auto* model = new QStandardItemModel(2, static_cast<int>(headers.size()), parent);
    model->setHorizontalHeaderLabels(headers);
    return model;
}

QStringList ModelHeaders(QAbstractItemView* view) {
    QStringList out;
    // Asks the model rather than the view, since a translated caption is expected to land in the
    // model's header data.
    for (int i = 0; i < view->model()->columnCount(); ++i)
        out << view->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

// Usable on grids where each column has a header item; horizontalHeaderItem() returns null for a
// column without one, and the text is read without a check.
template <typename Grid> QStringList GridHeaders(QObject* c) {
    auto* grid = static_cast<Grid*>(c);
    QStringList out;
    for (int i = 0; i < grid->columnCount(); ++i)
        out << grid->horizontalHeaderItem(i)->text();
    return out;
}

// One sample component with all that the round trip needs to know about it. The keys, the original
// texts and the result of texts() run in parallel: position i means the same text in all three.
struct RoundTrip {
    const char* kind;
    std::function<QObject*(QWidget* form)> make; // builds the component, with its texts, inside the form
    std::function<QStringList(QObject*)> texts;  // its current texts, in key order
    QStringList keys;
    QStringList original;
    // Passed to both export and translate; for the data grid it puts "Frame_" in front of the key.
    bool inFrame = false;
};

// A new component kind is covered by adding an entry here. Queries are left to a test of their
// own, since they export a statement but read back parameters.
std::vector<RoundTrip> RoundTrips() {
    return {
        {"tree: every level in pre-order",
         [](QWidget* f) {
             // Three top nodes with two children each, and one grandchild under B1. Pre-order
             // numbers them A=0, A1=1, A2=2, B=3, B1=4, B1a=5, B2=6, C=7, C1=8, C2=9. Numbering
             // level by level would make B=1, so the expected keys tell the two apart.
             auto* tree = new QTreeWidget(f);
             tree->setObjectName(u"Tree"_qs);
             for (const char* top : {"A", "B", "C"}) {
                 auto* node = new QTreeWidgetItem(tree, {Q(top)});
                 new QTreeWidgetItem(node, {Q(top) + u"1"_qs});
                 new QTreeWidgetItem(node, {Q(top) + u"2"_qs});
             }
             // Top item 1 is B and its child 0 is B1. The third level shows that the numbering
             // descends beyond direct children before it goes on to B2.
             new QTreeWidgetItem(tree->topLevelItem(1)->child(0), {u"B1a"_qs});
             return tree;
         },
         [](QObject* c) {
             auto* tree = static_cast<QTreeWidget*>(c);
             QStringList out;
             // Walks the tree by hand in the same pre-order, with the extra step for B1a when t is
             // 1, so the result lines up with Tree_0 to Tree_9.
             for (int t = 0; t < 3; ++t) {
                 QTreeWidgetItem* top = tree->topLevelItem(t);
                 out << top->text(0) << top->child(0)->text(0);
                 if (t == 1) out << top->child(0)->child(0)->text(0);
                 out << top->child(1)->text(0);
             }
             return out;
         },
         {u"Tree_0"_qs, u"Tree_1"_qs, u"Tree_2"_qs, u"Tree_3"_qs, u"Tree_4"_qs, u"Tree_5"_qs, u"Tree_6"_qs,
          u"Tree_7"_qs, u"Tree_8"_qs, u"Tree_9"_qs},
         {u"A"_qs, u"A1"_qs, u"A2"_qs, u"B"_qs, u"B1"_qs, u"B1a"_qs, u"B2"_qs, u"C"_qs, u"C1"_qs, u"C2"_qs}},
        {"tree view column captions",
         [](QWidget* f) {
             auto* view = new QTreeView(f);
             view->setObjectName(u"Orders"_qs);
             view->setModel(HeaderModel(view, {u"Mesa"_qs, u"Prato"_qs, u"Hora"_qs}));
             return view;
         },
         [](QObject* c) { return ModelHeaders(static_cast<QTreeView*>(c)); },
         {u"Orders_0"_qs, u"Orders_1"_qs, u"Orders_2"_qs},
         {u"Mesa"_qs, u"Prato"_qs, u"Hora"_qs}},
        {"combo box items",
         [](QWidget* f) {
             auto* box = new QComboBox(f);
             box->setObjectName(u"Status"_qs);
             box->addItems({u"Pendente"_qs, u"Pronto"_qs, u"Entregue"_qs});
             return box;
         },
         [](QObject* c) {
             auto* box = static_cast<QComboBox*>(c);
             QStringList out;
             for (int i = 0; i < box->count(); ++i)
                 out << box->itemText(i);
             return out;
         },
         {u"Status_0"_qs, u"Status_1"_qs, u"Status_2"_qs},
         {u"Pendente"_qs, u"Pronto"_qs, u"Entregue"_qs}},
        {"adv combo box items",
         [](QWidget* f) {
             auto* box = new AdvComboBox(f);
             box->setObjectName(u"Centre"_qs);
             box->addItems({u"Cozinha"_qs, u"Bar"_qs});
             return box;
         },
         [](QObject* c) {
             auto* box = static_cast<QComboBox*>(c);
             return QStringList{box->itemText(0), box->itemText(1)};
         },
         {u"Centre_0"_qs, u"Centre_1"_qs},
         {u"Cozinha"_qs, u"Bar"_qs}},
        {"group box title",
         [](QWidget* f) {
             // A component with a single text uses its bare name as the key, without an index:
             // "Panel", not "Panel_0".
             auto* group = new QGroupBox(u"Pedidos"_qs, f);
             group->setObjectName(u"Panel"_qs);
             return group;
         },
         [](QObject* c) { return QStringList{static_cast<QGroupBox*>(c)->title()}; },
         {u"Panel"_qs},
         {u"Pedidos"_qs}},
        {"folder dialog caption and title",
         [](QWidget* f) {
             auto* dialog = new FolderDialog(f);
             dialog->setObjectName(u"Folder"_qs);
             // Two separate texts: the window title goes under _Caption, and the text given to
             // SetTitle, read back as the LookIn label, under _Title.
             dialog->setWindowTitle(u"Escolher pasta"_qs);
             // The accented letter also checks the file's encoding: written as UTF-8, it would
             // read back as two characters and the line would not match.
             dialog->SetTitle(u"Pasta dos talões"_qs);
             return dialog;
         },
         [](QObject* c) {
             auto* dialog = static_cast<FolderDialog*>(c);
             return QStringList{dialog->windowTitle(), dialog->labelText(QFileDialog::LookIn)};
         },
         {u"Folder_Caption"_qs, u"Folder_Title"_qs},
         {u"Escolher pasta"_qs, u"Pasta dos talões"_qs}},
        {"string grid column headers",
         [](QWidget* f) {
             auto* grid = new QTableWidget(1, 3, f);
             grid->setObjectName(u"Grid"_qs);
             grid->setHorizontalHeaderLabels({u"Prato"_qs, u"Qtd"_qs, u"Obs"_qs});
             return grid;
         },
         GridHeaders<QTableWidget>,
         {u"Grid_0"_qs, u"Grid_1"_qs, u"Grid_2"_qs},
         {u"Prato"_qs, u"Qtd"_qs, u"Obs"_qs}},
        {"column grid headers",
         [](QWidget* f) {
             auto* grid = new ColumnGrid(1, 2, f);
             grid->setObjectName(u"Columns"_qs);
             grid->setHorizontalHeaderLabels({u"Mesa"_qs, u"Lugar"_qs});
             return grid;
         },
         GridHeaders<ColumnGrid>,
         {u"Columns_0"_qs, u"Columns_1"_qs},
         {u"Mesa"_qs, u"Lugar"_qs}},
        {"smooth label text",
         [](QWidget* f) {
             auto* label = new SmoothLabel(u"Hora"_qs, f);
             label->setObjectName(u"Clock"_qs);
             return label;
         },
         [](QObject* c) { return QStringList{static_cast<SmoothLabel*>(c)->text()}; },
         {u"Clock"_qs},
         {u"Hora"_qs}},
        {"data grid column titles",
         [](QWidget* f) {
             auto* grid = new QTableView(f);
             grid->setObjectName(u"DBGrid1"_qs);
             grid->setModel(HeaderModel(grid, {u"Prato"_qs, u"Qtd"_qs}));
             return grid;
         },
         [](QObject* c) { return ModelHeaders(static_cast<QTableView*>(c)); },
         {u"DBGrid1_0"_qs, u"DBGrid1_1"_qs},
         {u"Prato"_qs, u"Qtd"_qs}},
        {"data grid inside a frame",
         [](QWidget* f) {
             // The prefix in the key is the fixed word "Frame", not this frame's name "Totals".
             // The section is still [main], as the form is further up the parent chain.
             auto* frame = new TFrame(f);
             frame->setObjectName(u"Totals"_qs);
             auto* grid = new QTableView(frame);
             grid->setObjectName(u"DBGrid1"_qs);
             grid->setModel(HeaderModel(grid, {u"Prato"_qs, u"Qtd"_qs}));
             return grid;
         },
         [](QObject* c) { return ModelHeaders(static_cast<QTableView*>(c)); },
         {u"Frame_DBGrid1_0"_qs, u"Frame_DBGrid1_1"_qs},
         {u"Prato"_qs, u"Qtd"_qs},
         true},
        {"list view item captions",
         [](QWidget* f) {
             auto* view = new QListView(f);
             view->setObjectName(u"Smooth"_qs);
             // Here the texts are the rows of the model, unlike the table and tree views, whose
             // column headers are exported.
             view->setModel(new QStringListModel({u"Um"_qs, u"Dois"_qs}, view));
             return view;
         },
         [](QObject* c) { return static_cast<QStringListModel*>(static_cast<QListView*>(c)->model())->stringList(); },
         {u"Smooth_0"_qs, u"Smooth_1"_qs},
         {u"Um"_qs, u"Dois"_qs}},
        {"smooth popup header",
         [](QWidget* f) {
             auto* popup = new SmoothPopup(f);
             popup->setObjectName(u"Popup"_qs);
             popup->setHeaderCaption(u"Detalhes"_qs);
             return popup;
         },
         [](QObject* c) { return QStringList{static_cast<SmoothPopup*>(c)->headerCaption()}; },
         {u"Popup"_qs},
         {u"Detalhes"_qs}},
        {"dock title",
         [](QWidget* f) {
             auto* dock = new QDockWidget(u"Resumo"_qs, f);
             dock->setObjectName(u"Dock"_qs);
             return dock;
         },
         [](QObject* c) { return QStringList{static_cast<QDockWidget*>(c)->windowTitle()}; },
         {u"Dock"_qs},
         {u"Resumo"_qs}},
        {"slider on and off captions",
         [](QWidget* f) {
             auto* slider = new SmoothSlider(f);
             slider->setObjectName(u"Sound"_qs);
             slider->setOnCaption(u"Ligado"_qs);
             slider->setOffCaption(u"Desligado"_qs);
             return slider;
         },
         [](QObject* c) {
             auto* slider = static_cast<SmoothSlider*>(c);
             return QStringList{slider->onCaption(), slider->offCaption()};
         },
         {u"Sound_On"_qs, u"Sound_Off"_qs},
         {u"Ligado"_qs, u"Desligado"_qs}},
        {"tab captions",
         [](QWidget* f) {
             auto* tabs = new QTabWidget(f);
             tabs->setObjectName(u"Pages"_qs);
             // The tab widget takes ownership of the page, so a page created without a parent is
             // not leaked.
             tabs->addTab(new QWidget, u"Cozinha"_qs);
             tabs->addTab(new QWidget, u"Bar"_qs);
             return tabs;
         },
         [](QObject* c) {
             auto* tabs = static_cast<QTabWidget*>(c);
             return QStringList{tabs->tabText(0), tabs->tabText(1)};
         },
         {u"Pages_0"_qs, u"Pages_1"_qs},
         {u"Cozinha"_qs, u"Bar"_qs}},
        {"tool box item captions",
         [](QWidget* f) {
             auto* box = new QToolBox(f);
             box->setObjectName(u"Sections"_qs);
             box->addItem(new QWidget, u"Entradas"_qs);
             box->addItem(new QWidget, u"Sobremesas"_qs);
             return box;
         },
         [](QObject* c) {
             auto* box = static_cast<QToolBox*>(c);
             return QStringList{box->itemText(0), box->itemText(1)};
         },
         {u"Sections_0"_qs, u"Sections_1"_qs},
         {u"Entradas"_qs, u"Sobremesas"_qs}},
        {"adv data grid headers",
         [](QWidget* f) {
             auto* grid = new DBAdvGrid(f);
             grid->setObjectName(u"AdvGrid"_qs);
             grid->setModel(HeaderModel(grid, {u"Produto"_qs, u"Esgotado"_qs}));
             return grid;
         },
         [](QObject* c) { return ModelHeaders(static_cast<QTableView*>(c)); },
         {u"AdvGrid_0"_qs, u"AdvGrid_1"_qs},
         {u"Produto"_qs, u"Esgotado"_qs}},
        {"list box items",
         [](QWidget* f) {
             auto* list = new QListWidget(f);
             list->setObjectName(u"ccentrosprod"_qs);
             list->addItems({u"Cozinha"_qs, u"Bar"_qs, u"Esplanada"_qs});
             return list;
         },
         [](QObject* c) {
             auto* list = static_cast<QListWidget*>(c);
             QStringList out;
             for (int i = 0; i < list->count(); ++i)
                 out << list->item(i)->text();
             return out;
         },
         {u"ccentrosprod_0"_qs, u"ccentrosprod_1"_qs, u"ccentrosprod_2"_qs},
         {u"Cozinha"_qs, u"Bar"_qs, u"Esplanada"_qs}},
    };
}

// Export writes exactly the expected keys with the current texts into the form's section; translate then
// puts each key's new value back in the matching place.
TEST_F(TranslatorsTest, EveryKindExportsItsKeysAndTranslatesFromThem) {
    for (const RoundTrip& rt : RoundTrips()) {
        SCOPED_TRACE(rt.kind);
        // Starts each component with no file, so the exact comparison below sees its keys alone.
        // The components themselves pile up in the form until the test ends.
        QFile::remove(tmp.Path(u"EN.lng"_qs));
        QObject* component = rt.make(&form);

        Export(component, rt.inFrame);
        // The whole file is predicted, so a stray or misplaced key fails as well. For the smooth
        // label this gives "[main]" and "Clock=Hora".
        QStringList expectedLines{u"[main]"_qs};
        for (int i = 0; i < rt.keys.size(); ++i)
            expectedLines << rt.keys[i] + u'=' + rt.original[i];
        EXPECT_EQ(FileLines(), expectedLines);

        QStringList translated;
        // Each new value contains its own key, for example "en Grid_1", so two texts put back in
        // each other's place would be noticed.
        for (const QString& key : rt.keys) {
            translated << u"en "_qs + key;
            ini.WriteString(u"main"_qs, key, translated.last());
        }
        Translate(component, rt.inFrame);
        EXPECT_EQ(rt.texts(component), translated);
    }
}

TEST_F(TranslatorsTest, ComboBoxesSelectTheFirstItemListBoxesKeepTheirSelection) {
    auto* combo = new QComboBox(&form);
    combo->setObjectName(u"Status"_qs);
    combo->addItems({u"Pendente"_qs, u"Pronto"_qs, u"Entregue"_qs});
    // All three selections start away from the first item, so a reset to 0 can be told from a
    // selection that was kept.
    combo->setCurrentIndex(2);
    auto* adv = new AdvComboBox(&form);
    adv->setObjectName(u"Centre"_qs);
    adv->addItems({u"Cozinha"_qs, u"Bar"_qs});
    adv->setCurrentIndex(1);
    auto* list = new QListWidget(&form);
    list->setObjectName(u"ccentrosprod"_qs);
    list->addItems({u"Cozinha"_qs, u"Bar"_qs, u"Esplanada"_qs});
    list->setCurrentRow(2);
    // An empty editable box keeps what was typed in it: selecting an item that is not there would clear it.
    auto* empty = new QComboBox(&form);
    empty->setObjectName(u"Empty"_qs);
    empty->setEditable(true);
    empty->setEditText(u"mesa 4"_qs);
    // Just the last item of each list gets a key. The second combo box has none at all and is
    // still expected to go back to its first item.
    ini.WriteString(u"main"_qs, u"Status_2"_qs, u"Delivered"_qs);
    ini.WriteString(u"main"_qs, u"ccentrosprod_2"_qs, u"Terrace"_qs);

    for (QObject* c : std::initializer_list<QObject*>{combo, adv, list, empty})
        Translate(c);

    EXPECT_EQ(combo->itemText(2), u"Delivered"_qs);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(adv->currentIndex(), 0);
    EXPECT_EQ(list->item(2)->text(), u"Terrace"_qs);
    EXPECT_EQ(list->currentRow(), 2);
    // With no items there is nothing to select: the index stays -1 and the typed text survives.
    EXPECT_EQ(empty->currentIndex(), -1);
    EXPECT_EQ(empty->currentText(), u"mesa 4"_qs);
}

TEST_F(TranslatorsTest, MissingKeyKeepsTheTextEmptyValueBlanksIt) {
    auto* grid = new QTableView(&form);
    grid->setObjectName(u"DBGrid1"_qs);
    grid->setModel(HeaderModel(grid, {u"Prato"_qs, u"Qtd"_qs, u"Total"_qs}));
    // One file for several rules: section and key match despite different case, "dbgrid1_0=" is
    // present but empty, the spaces around "Sum" are dropped, and DBGrid1_1 stands in another
    // section, so it counts as missing.
    tmp.Write(u"EN.lng"_qs, "[MAIN]\r\ndbgrid1_0=\r\nDBGrid1_2=  Sum  \r\n[other]\r\nDBGrid1_1=Quantity\r\n");

    Translate(grid);

    EXPECT_EQ(ModelHeaders(grid), (QStringList{QString(), u"Qtd"_qs, u"Sum"_qs}));
}

// Both shadows start as "old". The label without a key keeps its text "Mesa", yet its shadow must
// change to match: the shadow is set from the final text whether or not a translation was found.
TEST_F(TranslatorsTest, SmoothLabelShadowFollowsTheTranslatedText) {
    auto* translated = new SmoothLabel(u"Hora"_qs, &form);
    translated->setObjectName(u"Clock"_qs);
    translated->setShadowCaption(u"old"_qs);
    auto* untouched = new SmoothLabel(u"Mesa"_qs, &form);
    untouched->setObjectName(u"Table"_qs);
    untouched->setShadowCaption(u"old"_qs);
    ini.WriteString(u"main"_qs, u"Clock"_qs, u"Time"_qs);

    Translate(translated);
    Translate(untouched);

    EXPECT_EQ(translated->text(), u"Time"_qs);
    EXPECT_EQ(translated->shadowCaption(), u"Time"_qs);
    EXPECT_EQ(untouched->text(), u"Mesa"_qs);
    EXPECT_EQ(untouched->shadowCaption(), u"Mesa"_qs);
}

// Answers every translation error box while it is shown, recording what it said.
class ErrorBoxAnswerer {
public:
    // Copied out of the box before it is closed, so the test can check it after Translate() has
    // returned.
    struct Report {
        QString text;
        QString caption;
        QList<QMessageBox::StandardButton> buttons;
    };

    ErrorBoxAnswerer() {
        // A modal box runs its own event loop and holds up Translate() until it is closed. The
        // timer keeps firing inside that loop, which is how the box gets answered from the same
        // thread.
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start(5);
    }
    const std::vector<Report>& Reports() const { return reports_; }

private:
    void Answer() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Leaves other windows alone and skips a box that is already closed but not yet
            // deleted, which would otherwise be recorded a second time.
            if (!box || !box->isVisible() || box->objectName() != u"TranslateErrorBox"_qs) continue;
            Report report{box->text(), box->windowTitle(), {}};
            for (QAbstractButton* b : box->buttons())
                report.buttons << box->standardButton(b);
            reports_.push_back(report);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject(); // a box without OK is reported above; closing it keeps the test from hanging
        }
    }
    QTimer timer_;
    std::vector<Report> reports_;
};

// Four columns with header items only on columns 0 and 2.
template <typename Grid> Grid* GridWithGaps(QWidget* form, const QString& name) {
    // The constructor creates columns without header items, so columns 1 and 3 return null from
    // horizontalHeaderItem().
    auto* grid = new Grid(1, 4, form);
    grid->setObjectName(name);
    grid->setHorizontalHeaderItem(0, new QTableWidgetItem(u"Prato"_qs));
    grid->setHorizontalHeaderItem(2, new QTableWidgetItem(u"Obs"_qs));
    return grid;
}

TEST_F(TranslatorsTest, StringGridReportsEachColumnWithoutHeaderAndGoesOn) {
    const std::vector<QTableWidget*> grids{GridWithGaps<QTableWidget>(&form, u"Grid"_qs),
                                           GridWithGaps<ColumnGrid>(&form, u"Columns"_qs)};
    for (QTableWidget* grid : grids) {
        const QString name = grid->objectName();
        SCOPED_TRACE(name.toStdString());
        // All four columns get a value, so columns 1 and 3 have a translation but no header item
        // to receive it.
        for (int i = 0; i < 4; ++i)
            ini.WriteString(u"main"_qs, name + u'_' + QString::number(i), u"col "_qs + QString::number(i));

        // Must exist before Translate() is called; without it the first error box would wait for a
        // click and the test would hang.
        ErrorBoxAnswerer answerer;
        Translate(grid);

        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), u"col 0"_qs);
        EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), u"col 2"_qs);
        // The missing header items are reported, not created on the way.
        EXPECT_EQ(grid->horizontalHeaderItem(1), nullptr);
        EXPECT_EQ(grid->horizontalHeaderItem(3), nullptr);
        // One box for column 1 and one for column 3. Column 2 being translated above shows that
        // the first error did not end the loop.
        ASSERT_EQ(answerer.Reports().size(), 2u);
        for (const auto& report : answerer.Reports()) {
            EXPECT_EQ(report.text, u"Error translating "_qs + name);
            EXPECT_EQ(report.caption, u"Error"_qs);
            EXPECT_EQ(report.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        }

        // Export treats the same gap differently: it raises an exception to the caller instead of
        // showing a box and going on.
        try {
            Export(grid);
            ADD_FAILURE() << "export of a column without header item did not raise";
        } catch (const IniWriteError&) {
            // Handlers are tried in order, so a write error is sorted out here before the general
            // handler below could accept it as the expected failure.
            ADD_FAILURE() << "raised a write error instead of the missing header";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(name)) << e.what();
        }
    }
}

// --- Statements ---

TQuery* QueryIn(QObject* owner, bool readOnly) {
    TQuery* query = readOnly ? new ReadOnlyQuery(owner) : new TQuery(owner);
    query->setObjectName(u"qryPedidos"_qs);
    // Holds all three kinds of line break, CRLF, LF and CR. Each must come out as one space; the
    // CRLF pair must not become two.
    query->SetSQL(u"SELECT mesa, prato\r\nFROM pedidos\nWHERE mesa = :mesa\rAND centro = :centro"_qs);
    // The parameter "estado" does not occur in the statement and never gets a key, so it shows
    // that a parameter without a translation keeps its value.
    query->Params() = {{u"mesa"_qs, u"1"_qs}, {u"estado"_qs, u"0"_qs}, {u"centro"_qs, u"3"_qs}};
    return query;
}

QStringList ParamValues(TQuery* query) {
    QStringList out;
    for (const auto& p : query->Params())
        out << p.value;
    return out;
}

TEST_F(TranslatorsTest, QueriesReadParametersAndExportTheirStatementWithoutFramePrefix) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only query" : "query");
        QFile::remove(tmp.Path(u"EN.lng"_qs));
        // The section comes from the data module's name here, so a data module serves as owner
        // just as a form does. It also owns the query and deletes it at the end of each pass.
        TDataModule dm;
        dm.setObjectName(u"dmKitchen"_qs);
        TQuery* query = QueryIn(&dm, readOnly);

        // Even inside a frame, the key is the bare Name: the statement text, line breaks as single spaces.
        Export(query, true);
        EXPECT_EQ(FileLines(),
                  (QStringList{u"[dmKitchen]"_qs, u"qryPedidos=SELECT mesa, prato FROM pedidos WHERE mesa = :mesa AND "
                                                  u"centro = :centro"_qs}));

        // Translation reads one key per parameter, the query's name plus the parameter's name. The
        // exported statement is still in the file under the bare name.
        ini.WriteString(u"dmKitchen"_qs, u"qryPedidos_mesa"_qs, u"12"_qs);
        ini.WriteString(u"dmKitchen"_qs, u"qryPedidos_centro"_qs, u"7"_qs);
        Translate(query, true);
        EXPECT_EQ(ParamValues(query), (QStringList{u"12"_qs, u"0"_qs, u"7"_qs}));
    }
}

// --- Owner rules and components without texts ---

TEST_F(TranslatorsTest, ComponentWithoutFormAncestorIsLeftAsItIs) {
    // Keys under the form's name and under the component's own name: neither is its section.
    tmp.Write(u"EN.lng"_qs, "[main]\r\nStatus_0=Ready\r\nqryPedidos_mesa=12\r\n"
                            "[Status]\r\nStatus_0=Ready\r\n[holder]\r\nqryPedidos_mesa=12\r\n");
    QComboBox loose;
    loose.setObjectName(u"Status"_qs);
    loose.addItems({u"Pronto"_qs, u"Entregue"_qs});
    // A plain QObject is neither a form nor a data module, so its name does not serve as a section
    // even though the file has a matching [holder].
    QObject holder;
    holder.setObjectName(u"holder"_qs);
    TQuery* query = QueryIn(&holder, false);

    Translate(&loose);
    Translate(query);

    EXPECT_EQ(loose.itemText(0), u"Pronto"_qs);
    EXPECT_EQ(ParamValues(query), (QStringList{u"1"_qs, u"0"_qs, u"3"_qs}));
}

TEST_F(TranslatorsTest, ViewsWithoutModelHaveNoTexts) {
    const std::vector<QAbstractItemView*> views{new QTreeView(&form), new QTableView(&form), new QListView(&form),
                                                new DBAdvGrid(&form)};
    for (QAbstractItemView* view : views) {
        SCOPED_TRACE(view->metaObject()->className());
        view->setObjectName(u"View"_qs);
        tmp.Write(u"EN.lng"_qs, "[main]\r\nView_0=Column\r\n");
        // The file offers View_0, but without a model there is no column or row to put it in. The
        // call must simply return.
        Translate(view);
        // Nothing to export either: the file must keep the one line written above, neither changed
        // nor added to.
        Export(view);
        EXPECT_EQ(FileLines(), (QStringList{u"[main]"_qs, u"View_0=Column"_qs}));
    }
}

} // namespace

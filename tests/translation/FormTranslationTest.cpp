#include "ui/_desbloqproduto.h"
#include "ui/_obsform.h"
#include "ui/_opcoes.h"
#include "ui/DataLinkDialog.h"
#include "ui/BoardWidgets.h"
#include "ui/TicketPanel.h"
#include "ui/TotalsModel.h"
#include "db/DatabaseThread.h"
#include "kitchen/CookActions.h"
#include "ui/_main.h"
#include "ui/Dialogs.h"
#include "support/TestSupport.h"
#include "translation/Components.h"
#include "translation/LanguagePacks.h"
#include "translation/Translators.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTableView>
#include <gtest/gtest.h>

#include <memory>

// A label with a caption and a text of its own.
class CaptionAndText : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString extra MEMBER extra_)
    Q_CLASSINFO("Text", "extra")
public:
    using QLabel::QLabel;

private:
    QString extra_ = QStringLiteral("Extra");
};

namespace {

// A language file in a folder of its own, loaded into the program's pack; the pack and the registry are
// put back afterwards.
class FormTranslationTest : public ::testing::Test {
protected:
    TempFolder tmp;
    QStringList errors;
    ErrorReportSink oldSink;

    void SetUp() override {
        RegisterTranslators();
        oldSink = SetErrorReportSink([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        UnregisterTranslators();
        SetErrorReportSink(oldSink);
        LanguagePack().LoadLanguageFile(tmp.Path(u"none.lng"_qs));
    }
    void Load(const QByteArray& lng) {
        tmp.Write(u"XX.lng"_qs, lng);
        LanguagePack().LoadLanguageFile(tmp.Path(u"XX.lng"_qs));
    }
    QString Read(const QString& section, const QString& key) const {
        return IniFile(tmp.Path(u"XX.lng"_qs)).ReadString(section, key, u"<absent>"_qs);
    }
};

// A small window: a label, an edit, a combo box, a list box and a label with both a caption and a text.
struct Form {
    QWidget window;
    QLabel* label;
    QLineEdit* edit;
    QComboBox* combo;
    QListWidget* list;
    QLabel* both;
    Form() {
        window.setObjectName(u"form1"_qs);
        window.setWindowTitle(u"Janela"_qs);
        label = new QLabel(u"Etiqueta"_qs, &window);
        label->setObjectName(u"label1"_qs);
        edit = new QLineEdit(u"texto"_qs, &window);
        edit->setObjectName(u"edit1"_qs);
        combo = new QComboBox(&window);
        combo->setObjectName(u"combo1"_qs);
        combo->addItems({u"Todos"_qs, u"Cozinha"_qs});
        combo->setCurrentIndex(1);
        list = new QListWidget(&window);
        list->setObjectName(u"list1"_qs);
        list->addItems({u"0"_qs, u"1"_qs});
        list->setCurrentRow(1);
        both = new CaptionAndText(u"Legenda"_qs, &window);
        both->setObjectName(u"both1"_qs);
    }
};

TEST_F(FormTranslationTest, TranslatesTitleCaptionsTextsAndLists) {
    Form f;
    Load("[FORM1]\r\nCaption=Window\r\nLABEL1=\r\nedit1=text\r\ncombo1=ignored\r\ncombo1_0=All\r\nlist1_1=one\r\n"
         "both1=Caption\r\nunrelated=x\r\n");
    TranslateForm(&f.window);
    EXPECT_EQ(f.window.windowTitle(), u"Window"_qs);
    EXPECT_EQ(f.label->text(), QString()); // an empty value blanks the caption
    EXPECT_EQ(f.edit->text(), u"text"_qs);
    // The combo box goes through its translator alone: its own text is not looked up, item 0 is selected.
    EXPECT_EQ(f.combo->itemText(0), u"All"_qs);
    EXPECT_EQ(f.combo->currentIndex(), 0);
    EXPECT_EQ(f.list->item(1)->text(), u"one"_qs);
    EXPECT_EQ(f.list->currentRow(), 1);
    // A caption and a text: only the caption is looked up.
    EXPECT_EQ(f.both->text(), u"Caption"_qs);
    EXPECT_EQ(f.both->property("extra").toString(), u"Extra"_qs);
}

TEST_F(FormTranslationTest, ExportThenTranslateKeepsTheTextsButTrimsThem) {
    Form f;
    f.label->setText(u"  Etiqueta com espaços "_qs);
    f.edit->setText(u"'entre aspas'"_qs);
    Load({});
    ExportForm(&f.window, false);
    EXPECT_EQ(Read(u"form1"_qs, u"Caption"_qs), u"Janela"_qs);
    EXPECT_EQ(Read(u"form1"_qs, u"combo1_1"_qs), u"Cozinha"_qs);
    EXPECT_EQ(Read(u"form1"_qs, u"list1_0"_qs), u"0"_qs);
    EXPECT_EQ(Read(u"form1"_qs, u"combo1"_qs), u"<absent>"_qs); // the combo's text is not a key
    TranslateForm(&f.window);
    EXPECT_EQ(f.window.windowTitle(), u"Janela"_qs);
    EXPECT_EQ(f.label->text(), u"Etiqueta com espaços"_qs);
    EXPECT_EQ(f.edit->text(), u"entre aspas"_qs);
    EXPECT_EQ(f.combo->itemText(1), u"Cozinha"_qs);
}

TEST_F(FormTranslationTest, FramesPrefixTheirKeysAndKeepTheirOwnCaption) {
    QWidget window;
    window.setObjectName(u"form1"_qs);
    auto* frame = new TFrame(&window);
    frame->setObjectName(u"frame1"_qs);
    auto* inside = new QLabel(u"Dentro"_qs, frame);
    inside->setObjectName(u"label1"_qs);
    auto* grid = new QTableView(frame);
    grid->setObjectName(u"grid1"_qs);
    TotalsModel model;
    grid->setModel(&model);
    Load("[form1]\r\nFrame_label1=Inside\r\nlabel1=Wrong\r\nFrame_grid1_1=Description\r\n");
    TranslateForm(&window);
    EXPECT_EQ(inside->text(), u"Inside"_qs);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"Description"_qs);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Qtd."_qs);
}

// A component with a statement is translated a second time; reading the same keys with the translated
// values as defaults changes nothing further.
TEST_F(FormTranslationTest, DataModuleAsRootAndTheSecondQueryPass) {
    TDataModule dm;
    dm.setObjectName(u"dm"_qs);
    auto* q = new TQuery(&dm);
    q->setObjectName(u"q_pedidos"_qs);
    q->SetSQL(u"SELECT *\nFROM pedidos WHERE numero=:numero"_qs);
    q->Params() = {{u"numero"_qs, u"1"_qs}};
    Load("[dm]\r\nq_pedidos_numero=7\r\n");
    TranslateForm(&dm);
    EXPECT_EQ(q->Params()[0].value, u"7"_qs);
    EXPECT_EQ(OwnerFormName(q), u"dm"_qs);
    ExportForm(&dm, true);
    EXPECT_EQ(Read(u"dm"_qs, u"Caption"_qs), u"<absent>"_qs); // a data module has no title
    EXPECT_NE(Read(u"dm"_qs, u"q_pedidos"_qs), u"<absent>"_qs);
}

// ---- registry --------------------------------------------------------------------------------------

class Upper : public TTranslator {
public:
    void TranslateComponent(QObject* c, const IniFile&, bool) override {
        auto* l = static_cast<QLabel*>(c);
        l->setText(l->text().toUpper());
    }
    void ExportComponent(QObject*, const IniFile&, bool) override {}
};
class Lower : public Upper {
public:
    void TranslateComponent(QObject* c, const IniFile&, bool) override {
        auto* l = static_cast<QLabel*>(c);
        l->setText(l->text().toLower());
    }
};
template <class T> std::unique_ptr<TTranslator> Make() {
    return std::make_unique<T>();
}
const TTranslatorClass UpperClass{"Upper", &TTranslatorClassRef, &Make<Upper>};
const TTranslatorClass LowerClass{"Lower", &UpperClass, &Make<Lower>};

TEST_F(FormTranslationTest, LastRegistrationWinsAndUnregisteringABaseRemovesItsDescendants) {
    TClassTypeList& r = TranslatorRegistry();
    const int before = r.Count();
    r.RegisterTranslator(u"QLabel"_qs, &UpperClass);
    r.RegisterTranslator(u"QLabel"_qs, &LowerClass);
    r.RegisterTranslator(u"RaisedLabel"_qs, &UpperClass);
    EXPECT_EQ(r.FindTranslator(u"QLabel"_qs), &LowerClass);
    EXPECT_EQ(r.FindTranslator(u"qlabel"_qs), nullptr);
    // Exact class names: a label of a derived class is not handed to the QLabel translator.
    QWidget window;
    window.setObjectName(u"form1"_qs);
    auto* plain = new QLabel(u"Mixed Case"_qs, &window);
    plain->setObjectName(u"plain"_qs);
    auto* derived = new CaptionAndText(&window);
    derived->setObjectName(u"derived"_qs);
    derived->setText(u"Mixed Case"_qs);
    Load("[form1]\r\nplain=Not used\r\nderived=Derived\r\n");
    TranslateForm(&window);
    EXPECT_EQ(plain->text(), u"mixed case"_qs);
    EXPECT_EQ(derived->text(), u"Derived"_qs);
    r.UnregisterTranslator(&UpperClass);
    EXPECT_EQ(r.Count(), before);
    EXPECT_EQ(r.FindTranslator(u"RaisedLabel"_qs), nullptr);
}

// ---- the window language step ----------------------------------------------------------------------

TEST_F(FormTranslationTest, DialogsAlwaysRunTheStepWithTheLoadedFile) {
    Load("[opcoes]\r\nCaption=Choose\r\nbtok=Line ready\r\n[obsform]\r\nCaption=Comments\r\n"
         "[desbloqproduto]\r\nCaption=Unlock\r\nDBGrid1_0=Product\r\n");
    CookActions actions;
    Topcoes opcoes;
    Tobsform obs(nullptr);
    Tdesbloqproduto desbloq(actions);
    EXPECT_EQ(opcoes.windowTitle(), u"Choose"_qs);
    EXPECT_EQ(opcoes.btok->text(), u"Line ready"_qs);
    EXPECT_EQ(opcoes.btall->text(), u"Pedido completo"_qs);
    EXPECT_EQ(obs.windowTitle(), u"Comments"_qs);
    EXPECT_EQ(desbloq.windowTitle(), u"Unlock"_qs);
    EXPECT_EQ(desbloq.DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), u"Product"_qs);
}

TEST_F(FormTranslationTest, AFailedExportIsReportedAndLeavesTheWindowUntranslated) {
    Load("[other]\r\nx=1\r\n[opcoes]\r\n");
    // The language file lies in a folder that cannot be written any more.
    LanguagePack().LoadLanguageFile(tmp.Path(u"missing-folder/XX.lng"_qs));
    Topcoes opcoes;
    WindowLanguageStep(&opcoes, true);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"Unable to write to "_qs)) << errors[0].toStdString();
    EXPECT_EQ(opcoes.windowTitle(), u"Seleccione a opção"_qs);
    // With a file that has no section for the window, the export writes the built-in texts first.
    Load("[other]\r\nx=1\r\n");
    Topcoes second;
    WindowLanguageStep(&second, true);
    EXPECT_EQ(Read(u"opcoes"_qs, u"btdelall"_qs), u"Eliminar todo o pedido"_qs);
    EXPECT_EQ(Read(u"opcoes"_qs, u"btclose"_qs), QString());
    EXPECT_EQ(second.btdelall->text(), u"Eliminar todo o pedido"_qs);
}

// The chooser's keys stand in a language file in the order its controls are designed in: title, heading,
// close button, then the actions.
TEST_F(FormTranslationTest, ChooserExportsItsKeysInTheDesignOrder) {
    Load({});
    Topcoes opcoes;
    ExportForm(&opcoes, false);
    QFile raw(tmp.Path(u"XX.lng"_qs));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    QStringList keys;
    bool inSection = false;
    for (const QByteArray& line : raw.readAll().split('\n')) {
        const QString l = QString::fromLatin1(line).trimmed();
        if (l.startsWith(u'[')) inSection = l == u"[opcoes]"_qs;
        else if (inSection && l.contains(u'=')) keys << l.left(l.indexOf(u'='));
    }
    EXPECT_EQ(keys, (QStringList{u"Caption"_qs, u"descricao"_qs, u"btclose"_qs, u"btok"_qs, u"btdel"_qs, u"btoff"_qs,
                                 u"btdelall"_qs, u"btall"_qs}));
}

// The sold-out list's heading is sized to its text after translation: a longer text than the built-in one is
// not cut, and one wider than the dialog is set smaller until it fits.
TEST_F(FormTranslationTest, SoldOutHeadingIsSizedToItsTranslatedText) {
    struct Case {
        QByteArray text;
        bool designFont; // still the designed 27 px
    };
    const Case cases[] = {
        {"Products that are sold out", true},
        {"Products that are sold out in the kitchen today", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        Load("[desbloqproduto]\r\ndescricao=" + c.text + "\r\n");
        CookActions actions;
        Tdesbloqproduto dialog(actions);
        const QLabel* heading = dialog.descricao;
        ASSERT_EQ(heading->text(), QString::fromLatin1(c.text));
        EXPECT_LE(QFontMetrics(heading->font()).horizontalAdvance(heading->text()), heading->width());
        EXPECT_LE(heading->geometry().right(), dialog.width());
        EXPECT_EQ(heading->font().pixelSize() == 27, c.designFont) << heading->font().pixelSize();
    }
}

// The main window's own texts: export of the built-in texts, then translation from a file.
TEST_F(FormTranslationTest, MainWindowGridsAndListsThroughTheirTranslators) {
    Load("[main]\r\nCaption=Kitchen orders\r\nlcentrosprod_0=All\r\nDBGrid1_1=Description\r\nccentrosprod_0=zero\r\n"
         "pagseguinte=Next page\r\nLMDLabel5=Monitor\r\nT1=never\r\n");
    Tmain w(nullptr, false);
    w.lcentrosprod->addItem(u"Bar"_qs);
    w.lcentrosprod->setCurrentIndex(1);
    WindowLanguageStep(&w);
    EXPECT_EQ(w.windowTitle(), u"Kitchen orders"_qs);
    EXPECT_EQ(w.lcentrosprod->itemText(0), u"All"_qs);
    EXPECT_EQ(w.lcentrosprod->currentIndex(), 0);
    EXPECT_EQ(w.ccentrosprod->item(0)->text(), u"zero"_qs);
    EXPECT_EQ(w.DBGrid1->model()->headerData(0, Qt::Horizontal).toString(), u"Qtd."_qs);
    EXPECT_EQ(w.DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), u"Description"_qs);
    EXPECT_EQ(w.pagseguinte->text(), u"Next page"_qs);
    EXPECT_EQ(w.LMDLabel5->text(), u"Monitor"_qs);
    // The ticket panels show only order data and are no translation target.
    EXPECT_EQ(w.panels[1]->time->text(), u"00:00:00"_qs);
    EXPECT_TRUE(errors.isEmpty());
}

// With the shipped English file, every text of every window that the export reaches shows the file's
// value: the export of the translated windows equals the file, key for key.
TEST_F(FormTranslationTest, EveryWindowShowsTheShippedEnglishTexts) {
    const QString english = SourcePath(u"lang/EN.lng"_qs);
    ASSERT_TRUE(QFileInfo::exists(english));
    LanguagePack().LoadLanguageFile(english);
    DatabaseThread database;
    Tmain main(nullptr, false);
    WindowLanguageStep(&main);
    Topcoes opcoes;
    Tobsform obsform(nullptr);
    CookActions actions;
    Tdesbloqproduto desbloqproduto(actions);
    DataLinkDialog udl(database, QString());
    LanguagePack().LoadLanguageFile(tmp.Path(u"shown.lng"_qs));
    for (QObject* w : {static_cast<QObject*>(&main), static_cast<QObject*>(&opcoes), static_cast<QObject*>(&obsform),
                       static_cast<QObject*>(&desbloqproduto), static_cast<QObject*>(&udl)})
        ExportForm(w, false);
    const IniFile shown(tmp.Path(u"shown.lng"_qs));
    const IniFile file(english);
    QFile raw(tmp.Path(u"shown.lng"_qs));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    QString section;
    int keys = 0;
    for (const QByteArray& line : raw.readAll().split('\n')) {
        const QString l = QString::fromLatin1(line).trimmed();
        if (l.startsWith(u'[')) {
            section = l.mid(1, l.size() - 2);
            continue;
        }
        const qsizetype eq = l.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = l.left(eq);
        ++keys;
        EXPECT_EQ(shown.ReadString(section, key, {}), file.ReadString(section, key, u"<missing>"_qs))
            << section.toStdString() << "/" << key.toStdString();
    }
    EXPECT_GT(keys, 20); // the windows were really exported
    EXPECT_TRUE(errors.isEmpty());
}

// Standard buttons of message boxes follow the country code when the system has the platform's texts.
TEST_F(FormTranslationTest, StandardButtonsFollowTheCountryCode) {
    const auto yes = [] {
        QMessageBox box(QMessageBox::Question, u"t"_qs, u"q"_qs, QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text().remove(u'&');
    };
    InstallPlatformTranslation(u"ES"_qs);
    EXPECT_EQ(yes(), u"Sí"_qs);
    InstallPlatformTranslation(u"FR"_qs);
    EXPECT_EQ(yes(), u"Oui"_qs);
    InstallPlatformTranslation(u"EN"_qs);
    EXPECT_EQ(yes(), u"Yes"_qs);
}

} // namespace

#include "FormTranslationTest.moc"

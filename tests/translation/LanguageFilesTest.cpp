// The shipped language files against the real program's export of its built-in texts: complete, without
// stray keys, Windows-1252 with CRLF line ends, every text translated, and copied beside the executable.
#include "ui/_desbloqproduto.h"
#include "ui/_opcoes.h"
#include "ui/DataLinkDialog.h"
#include "ui/BoardWidgets.h"
#include "db/DatabaseThread.h"
#include "kitchen/CookActions.h"
#include "ui/_main.h"
#include "platform/ProfileIni.h"
#include "support/TestSupport.h"
#include "translation/LanguagePacks.h"
#include "translation/Translators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {

// The codes of every language file in the project's lang folder.
QStringList ShippedCodes() {
    QStringList codes;
    for (const QString& name : QDir(BuildPath("lang")).entryList({u"*.lng"_qs}, QDir::Files))
        codes << name.chopped(4);
    return codes;
}

// A value no file holds, to tell a missing key from an empty one.
const QString kAbsent = u"\x01absent"_qs;

QString ShippedFile(const QString& code) { return BuildPath("lang") + u'/' + code + u".lng"_qs; }

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Entry {
    QString section;
    QString key;
    // Names match without regard to case.
    QString Id() const { return section.toLower() + u']' + key.toLower(); }
    QString Name() const { return u'[' + section + u"] "_qs + key; }
};

// The keys of an INI file in file order, under the section each stands in.
QList<Entry> EntriesOf(const QString& path) {
    QList<Entry> entries;
    QString section;
    for (const QByteArray& raw : ReadBytes(path).split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']'))
            section = line.mid(1, line.size() - 2).trimmed();
        else if (!line.startsWith(u';') && line.contains(u'='))
            entries.append({section, line.left(line.indexOf(u'=')).trimmed()});
    }
    return entries;
}

struct Export {
    QString file;    // empty when the export failed
    QString failure; // why it failed
    QList<Entry> entries;
};

// The real program writes its built-in texts once for every test.
const Export& TheExport() {
    static TempFolder folder;
    static const Export result = [] {
        Export e;
        const QString file = folder.Path(u"PT-export.lng"_qs);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        p.setProcessEnvironment(env);
        p.start(BuildPath("exe"), {u"--export-language"_qs, file});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
            p.kill();
            p.waitForFinished();
            e.failure = u"fornalha --export-language did not finish"_qs;
        } else if (p.exitCode() != 0) {
            e.failure = u"fornalha --export-language ended with "_qs + QString::number(p.exitCode()) + u": "_qs +
                        QString::fromLocal8Bit(p.readAllStandardError());
        } else {
            e.file = file;
            e.entries = EntriesOf(file);
        }
        return e;
    }();
    return result;
}

// QString in failure messages.
std::string S(const QString& s) { return s.toStdString(); }

std::string Names(const QStringList& names) { return S(names.isEmpty() ? u"(none)"_qs : names.join(u", "_qs)); }

TEST(LanguageFiles, ExportHoldsEveryWindowAndMessage) {
    const Export& e = TheExport();
    ASSERT_FALSE(e.file.isEmpty()) << S(e.failure);
    const IniFile ini(e.file);
    for (const QString& section : {u"main"_qs, u"opcoes"_qs, u"obsform"_qs, u"desbloqproduto"_qs, u"udl"_qs}) {
        const QString caption = ini.ReadString(section, u"Caption"_qs, kAbsent);
        EXPECT_NE(caption, kAbsent) << "no window title in [" << S(section) << "]";
        EXPECT_FALSE(caption.isEmpty()) << "empty window title in [" << S(section) << "]";
    }
    for (const MessageText& m : Messages::All)
        EXPECT_EQ(ini.ReadString(u"main"_qs, QString::fromUtf8(m.key), kAbsent), QString::fromUtf8(m.portuguese))
            << m.key;
    for (const MessageText& m : UdlMessages::All)
        EXPECT_EQ(ini.ReadString(u"udl"_qs, QString::fromUtf8(m.key), kAbsent), QString::fromUtf8(m.portuguese))
            << m.key;
    // More than the messages: the windows' components are there too.
    EXPECT_GT(e.entries.size(), qsizetype(std::size(Messages::All)) + 4);
}

TEST(LanguageFiles, EnglishSpanishAndFrenchShip) {
    const QStringList codes = ShippedCodes();
    for (const QString& code : {u"EN"_qs, u"ES"_qs, u"FR"_qs}) EXPECT_TRUE(codes.contains(code)) << S(code);
}

TEST(LanguageFiles, EachFileHoldsExactlyTheExportedKeysOnce) {
    const Export& e = TheExport();
    ASSERT_FALSE(e.file.isEmpty()) << S(e.failure);
    QSet<QString> exported;
    for (const Entry& entry : e.entries) exported.insert(entry.Id());
    for (const QString& code : ShippedCodes()) {
        SCOPED_TRACE(S(code));
        QSet<QString> shipped;
        QStringList extra, twice, missing;
        for (const Entry& entry : EntriesOf(ShippedFile(code))) {
            // The first of two equal keys counts, so a second one would be dead text.
            if (shipped.contains(entry.Id())) twice << entry.Name();
            shipped.insert(entry.Id());
            if (!exported.contains(entry.Id())) extra << entry.Name();
        }
        for (const Entry& entry : e.entries)
            if (!shipped.contains(entry.Id())) missing << entry.Name();
        EXPECT_TRUE(missing.isEmpty()) << "missing: " << Names(missing);
        EXPECT_TRUE(extra.isEmpty()) << "not in the export: " << Names(extra);
        EXPECT_TRUE(twice.isEmpty()) << "given twice: " << Names(twice);
    }
}

TEST(LanguageFiles, EachFileIsWindows1252WithCrlfLines) {
    const Export& e = TheExport();
    ASSERT_FALSE(e.file.isEmpty()) << S(e.failure);
    for (const QString& code : ShippedCodes()) {
        SCOPED_TRACE(S(code));
        const QByteArray bytes = ReadBytes(ShippedFile(code));
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << "a line ends without CR";
        EXPECT_EQ(bytes.count("\r\n"), bytes.count('\r')) << "a CR without LF";
        // Accented letters saved as UTF-8 would read as two characters each ("Ã©").
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        if (!ascii) {
            QStringDecoder utf8(QStringDecoder::Utf8);
            const QString decoded = utf8.decode(bytes);
            EXPECT_TRUE(utf8.hasError()) << "the file is UTF-8 text: " << S(decoded.left(60));
        }
        // Every key reads through the program's own reader, in printable characters only (the five
        // unassigned bytes of the code page read as control characters).
        const IniFile ini(ShippedFile(code));
        for (const Entry& entry : e.entries) {
            const QString value = ini.ReadString(entry.section, entry.key, kAbsent);
            EXPECT_NE(value, kAbsent) << S(entry.Name()) << " does not read";
            EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](QChar c) { return c.isPrint(); }))
                << S(entry.Name()) << " = " << S(value);
        }
    }
}

// The program's name and version, and the name of a database engine: the same text in every language.
const char* const kLanguageNeutral[][2] = {{"main", "LMDLabel5"}, {"udl", "btsqlserver"}};
// Translated texts spelled exactly as the Portuguese.
const char* const kSameSpelling[][3] = {
    {"ES", "main", "Table"},          // MESA
    {"ES", "main", "Page"},           // Página
    {"ES", "main", "numpagina"},      // Página 1
    {"ES", "main", "paganterior"},    // Página ANTERIOR
    {"ES", "main", "lcentrosprod_0"}, // Todos
    {"ES", "udl", "lservidor"},       // Servidor
};

template <size_t N, size_t M>
bool Listed(const char* const (&list)[N][M], const QStringList& row) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* const(&item)[M]) {
        for (size_t i = 0; i < M; ++i)
            if (row[qsizetype(i)].compare(QLatin1StringView(item[i]), Qt::CaseInsensitive) != 0) return false;
        return true;
    });
}

TEST(LanguageFiles, EveryTextIsTranslated) {
    const Export& e = TheExport();
    ASSERT_FALSE(e.file.isEmpty()) << S(e.failure);
    const IniFile portuguese(e.file);
    static const QRegularExpression data(u"^[0-9]*$"_qs);
    for (const QString& code : ShippedCodes()) {
        SCOPED_TRACE(S(code));
        const IniFile ini(ShippedFile(code));
        for (const Entry& entry : e.entries) {
            const QString pt = portuguese.ReadString(entry.section, entry.key, kAbsent);
            const QString value = ini.ReadString(entry.section, entry.key, kAbsent);
            if (value == kAbsent) continue; // reported by the test of the keys
            if (data.match(pt).hasMatch() || Listed(kLanguageNeutral, {entry.section, entry.key})) {
                // Empty texts (picture buttons, labels filled at run time) and data stay as they are.
                EXPECT_EQ(value, pt) << S(entry.Name());
                continue;
            }
            EXPECT_FALSE(value.isEmpty()) << S(entry.Name()) << " would blank its control";
            if (!Listed(kSameSpelling, {code, entry.section, entry.key})) {
                EXPECT_NE(value.toLower(), pt.toLower()) << S(entry.Name()) << " is still Portuguese: " << S(value);
            }
            // Uppercase words (the place on the kitchen ticket) stay uppercase.
            if (pt == pt.toUpper()) {
                EXPECT_EQ(value, value.toUpper()) << S(entry.Name());
            }
        }
    }
}

// A message's "%1" takes a number or a name at the moment of use: a translation keeps every one of them.
TEST(LanguageFiles, TranslationsKeepTheirMessagesPlaceholders) {
    const Export& e = TheExport();
    ASSERT_FALSE(e.file.isEmpty()) << S(e.failure);
    const IniFile portuguese(e.file);
    static const QRegularExpression marker(u"%[0-9]"_qs);
    const auto markers = [](const QString& text) {
        QStringList found;
        for (auto it = marker.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        found.sort();
        return found;
    };
    for (const QString& code : ShippedCodes()) {
        SCOPED_TRACE(S(code));
        const IniFile ini(ShippedFile(code));
        for (const Entry& entry : e.entries) {
            const QString pt = portuguese.ReadString(entry.section, entry.key, kAbsent);
            EXPECT_EQ(markers(ini.ReadString(entry.section, entry.key, pt)), markers(pt)) << S(entry.Name());
        }
    }
}

TEST(LanguageFiles, OutageMarkFitsItsRoomAtEveryScreenSize) {
    InitBoardResources();
    // The red strip writes its text beside the header's controls, in bold Tahoma from 20 px down until the
    // whole text fits; every text, the built-in one included, fits in letters of 12 px or more.
    QStringList texts{QString::fromUtf8(Messages::ConnectionLost.portuguese)};
    for (const QString& code : ShippedCodes())
        texts << IniFile(ShippedFile(code)).ReadString(u"main"_qs, u"ConnectionLost"_qs, {});
    for (const QSize size : {QSize(800, 600), QSize(1024, 768), QSize(1280, 1024)}) {
        OutageStrip strip(nullptr);
        strip.Place(ComputeWindowLayout(size.width(), size.height()));
        for (const QString& text : texts) {
            strip.ShowText(text);
            EXPECT_TRUE(strip.TextFits()) << size.width() << " x " << size.height() << ": " << S(text);
            EXPECT_GE(strip.font().pixelSize(), 12) << size.width() << " x " << size.height() << ": " << S(text);
        }
    }
}

// Every caption of a rounded button, the headings of the sold-out and data-link dialogs and the data-link
// dialog's field names, in one line inside its control as the windows stand translated. A rounded button draws its text centred and cut to the room between its
// picture (at most 32 pixels, and 15 less than the button's height) with its 6-pixel gap and the inner
// margins of its face (5 + 18 pixels); the letters may reach 2 pixels into those margins on each side, as
// the built-in "Desbloq. Produto" does without a visible cut. The heading is sized to its text once
// translated. The chooser's heading is the touched line, sized when it is shown.
TEST(LanguageFiles, TranslatedCaptionsFitTheirControls) {
    struct Registration {
        Registration() { RegisterTranslators(); }
        ~Registration() {
            UnregisterTranslators();
            LanguagePack().LoadLanguageFile(QString());
        }
    } registration;
    for (const QString& code : ShippedCodes()) {
        SCOPED_TRACE(S(code));
        LanguagePack().LoadLanguageFile(ShippedFile(code));
        const IniFile file(ShippedFile(code));
        DatabaseThread database;
        Tmain main(nullptr, false);
        TranslateForm(&main);
        Topcoes chooser;
        CookActions actions;
        Tdesbloqproduto soldOut(actions);
        DataLinkDialog dataLink(database, QString());
        const std::pair<QWidget*, QString> windows[] = {
            {&main, u"main"_qs}, {&chooser, u"opcoes"_qs}, {&dataLink, u"udl"_qs}};
        for (const auto& [window, section] : windows) {
            const QList<RoundButton*> buttons = window->findChildren<RoundButton*>();
            EXPECT_FALSE(buttons.isEmpty()) << S(section);
            for (const RoundButton* b : buttons) {
                // The caption measured is the language file's.
                EXPECT_EQ(b->text(), file.ReadString(section, b->objectName(), kAbsent)) << S(b->objectName());
                const int room = b->width() - 5 - 18 - std::min(32, b->height() - 15) - 6;
                EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), room + 4)
                    << S(b->objectName()) << ": " << S(b->text());
            }
        }
        const std::pair<QWidget*, QString> headed[] = {{&soldOut, u"desbloqproduto"_qs}, {&dataLink, u"udl"_qs}};
        for (const auto& [window, section] : headed) {
            const auto* heading = window->findChild<QLabel*>(u"descricao"_qs);
            ASSERT_NE(heading, nullptr) << S(section);
            EXPECT_EQ(heading->text(), file.ReadString(section, u"descricao"_qs, kAbsent));
            EXPECT_LE(QFontMetrics(heading->font()).horizontalAdvance(heading->text()), heading->width())
                << S(heading->text());
        }
        // The field names beside their fields, in one line.
        for (const QLabel* label : dataLink.findChildren<QLabel*>()) {
            if (!label->objectName().startsWith(u'l') || label->objectName() == u"lestado"_qs) continue;
            EXPECT_EQ(label->text(), file.ReadString(u"udl"_qs, label->objectName(), kAbsent))
                << S(label->objectName());
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
                << S(label->objectName()) << ": " << S(label->text());
        }
    }
}

TEST(LanguageFiles, CopiesBesideTheExecutableAreCurrent) {
    const QString exeDir = QFileInfo(BuildPath("exe")).absolutePath();
    for (const QString& code : ShippedCodes()) {
        const QByteArray copy = ReadBytes(exeDir + u'/' + code + u".lng"_qs);
        EXPECT_FALSE(copy.isEmpty()) << S(code) << ".lng is not beside the executable";
        EXPECT_TRUE(copy == ReadBytes(ShippedFile(code))) << S(code) << ".lng beside the executable is out of date";
    }
}

} // namespace

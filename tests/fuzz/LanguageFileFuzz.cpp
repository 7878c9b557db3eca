// A language file as the language pack reads it: its messages and a window translated from it.
// Properties: a message is its built-in text or a piece of one line of the file, within 2047 characters;
// every caption and text of the window becomes what the file gives for it (its own text when the file has
// none), through a frame too; translating twice gives what translating once gave.
#include "FuzzSupport.h"
#include "translation/Components.h"
#include "translation/LanguagePacks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <vector>

namespace {

struct Part {
    QObject* object;
    QString key;      // its key in the window's section
    QString original; // its built-in text
};

struct Window {
    QWidget form;
    std::vector<Part> parts;

    Window() {
        form.setObjectName(u"fuzzform"_qs);
        form.setWindowTitle(u"Janela"_qs);
        auto* label = new QLabel(u"Etiqueta"_qs, &form);
        label->setObjectName(u"lbTitulo"_qs);
        auto* button = new QPushButton(u"&Fechar"_qs, &form);
        button->setObjectName(u"btFechar"_qs);
        auto* edit = new QLineEdit(u"texto"_qs, &form);
        edit->setObjectName(u"edNome"_qs);
        auto* frame = new TFrame(&form);
        frame->setObjectName(u"frPainel"_qs);
        auto* inner = new QLabel(u"Dentro"_qs, frame);
        inner->setObjectName(u"lbDentro"_qs);
        parts = {{&form, u"Caption"_qs, form.windowTitle()},
                 {label, u"lbTitulo"_qs, label->text()},
                 {button, u"btFechar"_qs, button->text()},
                 {edit, u"edNome"_qs, edit->text()},
                 {inner, u"Frame_lbDentro"_qs, inner->text()}};
    }
    static QString Current(QObject* o) {
        return Components::HasCaption(o) ? Components::Caption(o) : Components::Text(o);
    }
    void Reset() {
        for (const Part& p : parts)
            Components::HasCaption(p.object) ? Components::SetCaption(p.object, p.original)
                                             : Components::SetText(p.object, p.original);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Window* window = new Window();
    const QByteArray file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = fuzz::ScratchPath(u"EN.lng"_qs);
    fuzz::WriteFile(path, file);
    TLanguagePack pack;
    pack.LoadLanguageFile(path);

    const QStringList lines = CodePage::FromWindows1252(file).split(QRegularExpression(u"\r\n|\r|\n"_qs));
    const auto inOneLine = [&](const QString& text) {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    };
    for (const MessageText& m : Messages::All) {
        const QString builtIn = QString::fromUtf8(m.portuguese);
        const QString text = pack.ReadText(u"main"_qs, QString::fromUtf8(m.key), builtIn);
        FUZZ_CHECK(text.size() < IniFile::kReadBuffer, text);
        FUZZ_CHECK(text == builtIn || inOneLine(text), text);
    }

    window->Reset();
    TranslateForm(&window->form, pack);
    std::vector<QString> once;
    for (const Part& p : window->parts) {
        const QString now = Window::Current(p.object);
        FUZZ_CHECK(now == pack.ReadText(u"fuzzform"_qs, p.key, p.original), p.key + u": "_qs + now);
        once.push_back(now);
    }
    TranslateForm(&window->form, pack);
    for (size_t i = 0; i < once.size(); ++i)
        FUZZ_CHECK(Window::Current(window->parts[i].object) == once[i], window->parts[i].key);
    return 0;
}

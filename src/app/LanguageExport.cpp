/*
 * Writes a complete language file by building the five windows while no language file is loaded,
 * then loading the target path and exporting each window and both message tables into it. The
 * order matters: windows made after the second load could already hold texts from an existing file
 * at that path.
 */
#include "app/LanguageExport.h"

#include "db/DatabaseThread.h"
#include "kitchen/CookActions.h"
#include "translation/LanguagePacks.h"
#include "ui/_desbloqproduto.h"
#include "ui/_main.h"
#include "ui/_obsform.h"
#include "ui/_opcoes.h"
#include "ui/DataLinkDialog.h"

void ExportLanguageFile(const QString& path) {
    // The windows are made with no language file, so they hold their built-in texts.
    LanguagePack().LoadLanguageFile(QString());
    DatabaseThread db;
    Tmain main(nullptr, false);
    Topcoes opcoes;
    Tobsform obsform(nullptr);
    CookActions actions;
    Tdesbloqproduto desbloqproduto(actions);
    DataLinkDialog udl(db, QString());
    LanguagePack().LoadLanguageFile(path);
    for (QObject* window : {static_cast<QObject*>(&main), static_cast<QObject*>(&opcoes),
                            static_cast<QObject*>(&obsform), static_cast<QObject*>(&desbloqproduto),
                            static_cast<QObject*>(&udl)})
        ExportForm(window, false);
    // Taken after the second load, so the messages go into the file the windows were just exported
    // to.
    const IniFile* file = LanguagePack().LanguageFile();
    for (const MessageText& m : Messages::All)
        file->WriteString(u"main"_qs, QString::fromUtf8(m.key), QString::fromUtf8(m.portuguese));
    // The data-link dialog's messages stand in its own section.
    for (const MessageText& m : UdlMessages::All)
        file->WriteString(u"udl"_qs, QString::fromUtf8(m.key), QString::fromUtf8(m.portuguese));
}

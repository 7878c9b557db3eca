#pragma once
#include "platform/DataLinkFile.h"
#include "translation/LanguagePacks.h"

#include <QDialog>

#include <optional>

class DatabaseThread;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class RaisedLabel;

// The data-link dialog: the station's connection filled in by touch or keys, tried, and written to Petisco.UDL.
// The file is read when the dialog is shown, each test and the save run on the database thread given, and a
// test's answer says in plain words what went wrong. Return in a field tests the connection, or saves it once
// the values as they stand have tested well; Return on a button presses it; Escape closes without saving.
// Destroyed once closed.
class DataLinkDialog : public QDialog {
    Q_OBJECT
public:
    DataLinkDialog(DatabaseThread& db, QString path, QWidget* parent = nullptr);

    RaisedLabel* descricao;
    QAbstractButton* btsqlserver;
    QAbstractButton* btsqlite;
    QLabel* lservidor;
    QLineEdit* eservidor;
    QLabel* lbase;
    QLineEdit* ebase;
    QLabel* lutilizador;
    QLineEdit* eutilizador;
    QLabel* lpalavra;
    QLineEdit* epalavra;
    QLabel* lficheiro;
    QLineEdit* eficheiro;
    // SQL Server: "Use Encryption for Data" and "Trust Server Certificate", the second only with the first.
    QCheckBox* cencriptar;
    QCheckBox* cconfiar;
    QProgressBar* pbusy; // the busy mark while a test or the save is on its way
    QLabel* lestado;     // what the last read, test or save came to
    QAbstractButton* bttestar;
    QAbstractButton* btgravar;
    QAbstractButton* btclose;

    // The connection as the fields stand, with what the file held that no field shows.
    DataLinkFields Fields() const;
    // True while a test or the save is on its way.
    bool Busy() const { return busy_; }
    // Root may save in a folder of another user (`--as-root`); see WriteDataLinkFile.
    void SaveAsRoot(bool yes) { asRoot_ = yes; }

signals:
    // The file was read into the fields, or found missing or unreadable.
    void fileRead();
    // A test's answer is shown.
    void tested(bool ok);
    // The file was written; the dialog closes.
    void saved();

public slots:
    void FormCreate();
    void FormShow();
    void btsqlserverClick();
    void btsqliteClick();
    void bttestarClick();
    void btgravarClick();
    void btcloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowFields(const DataLinkFields& fields);
    void ShowEngine(DataLinkFields::Engine engine);
    // The init string of the fields; shows why and returns nothing when they cannot make one.
    std::optional<QString> CheckedInitString();
    void SetBusy(bool busy);
    void ShowStatus(const QString& text);

    DatabaseThread& db_;
    QString path_;
    DataLinkFields read_; // what the file held
    QByteArray testedWell_; // a digest of the init string of the last test that connected
    bool busy_ = false;
    bool saving_ = false;
    bool shown_ = false;
    bool asRoot_ = false;
};

// The dialog's messages, in its own section "udl" of the language file: English key, Portuguese built-in text.
namespace UdlMessages {
inline constexpr MessageText Testing{"Testing", "A testar a ligação..."};
inline constexpr MessageText TestOk{"TestOk", "Ligação bem sucedida."};
inline constexpr MessageText ServerNotFound{
    "ServerNotFound",
    "Servidor não encontrado: verifique o nome, a instância ou a porta, e se o servidor está ligado."};
inline constexpr MessageText LoginRefused{"LoginRefused",
                                          "Acesso recusado: o utilizador ou a palavra-passe não estão certos."};
inline constexpr MessageText DatabaseMissing{
    "DatabaseMissing", "A base de dados não existe no servidor, ou este utilizador não tem acesso a ela."};
// %1: the login timeout in seconds.
inline constexpr MessageText Timeout{"Timeout", "O servidor não respondeu em %1 segundos."};
inline constexpr MessageText FileMissing{"FileMissing", "O ficheiro da base de dados não existe."};
inline constexpr MessageText NotADatabase{"NotADatabase", "O ficheiro não é uma base de dados SQLite."};
inline constexpr MessageText NoKitchenTables{"NoKitchenTables", "O ficheiro não tem as tabelas dos pedidos."};
inline constexpr MessageText BadSettings{"BadSettings", "Os dados da ligação não estão certos."};
inline constexpr MessageText CertificateRefused{
    "CertificateRefused", "O certificado do servidor foi recusado (ou o servidor não oferece encriptação): marque "
                          "\"Confiar no certificado do servidor\", ou instale neste posto a autoridade que o assinou."};
inline constexpr MessageText Failed{"Failed", "A ligação falhou."};
inline constexpr MessageText NoServer{"NoServer", "Indique o servidor."};
inline constexpr MessageText NoUser{"NoUser", "Indique o utilizador da palavra-passe."};
inline constexpr MessageText NoFile{"NoFile", "Indique o ficheiro da base de dados."};
// %1: the data link's file name.
inline constexpr MessageText Unreadable{"Unreadable", "Não foi possível ler %1: preencha os dados da ligação."};
inline constexpr MessageText NewFile{"NewFile", "%1 ainda não existe: será criado ao gravar."};
inline constexpr MessageText SaveError{"SaveError", "Não foi possível gravar %1."};
inline constexpr MessageText All[] = {Testing, TestOk,      ServerNotFound, LoginRefused,    DatabaseMissing,
                                      Timeout, FileMissing, NotADatabase,   NoKitchenTables, BadSettings,
                                      CertificateRefused,
                                      Failed,  NoServer,    NoUser,         NoFile,          Unreadable,
                                      NewFile, SaveError};
} // namespace UdlMessages

// A message of section "udl", read at the moment of use.
QString UdlText(const MessageText& message);

// `fornalha --data-link`: the dialog on the data link at path, in the station's language, until it closes.
// Returns 0 once the file was written, 1 when the dialog was closed without saving. asRoot: `--as-root`.
int RunDataLinkDialog(const QString& path, bool asRoot = false);

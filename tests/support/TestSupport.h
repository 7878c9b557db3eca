#pragma once
#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <iosfwd>

// Readable QString in test failures.
void PrintTo(const QString& s, std::ostream* os);

// A private temporary folder for one test.
class TempFolder {
public:
    TempFolder();
    QString Path(const QString& name = {}) const;
    void Write(const QString& name, const QByteArray& bytes) const;
    QByteArray Read(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// A kitchen database file made from schema/sqlite.sql, with direct SQL for fixtures and checks.
class KitchenDb {
public:
    explicit KitchenDb(const QString& path, bool withSchema = true);
    ~KitchenDb();
    const QString& File() const { return path_; }
    // The init string of a data link naming this file.
    QString InitString() const { return u"Provider=SQLite;Data Source="_qs + path_; }

    void Exec(const QString& sql) const;
    // The first column of the first row, or an invalid QVariant.
    QVariant Scalar(const QString& sql) const;

    void AddCentre(int codigo, const QString& descricao) const;
    void AddOrder(int numero, const QDateTime& inicio, const QDateTime& fim, int mesa, int lugar, int emp = 1) const;
    // Returns the line id.
    int AddLine(int numero, int codigo, const QString& descricao, const QString& qtd, int status, int impressora,
                const QString& comentario = {}, int obs = 0) const;
    int Status(int id) const { return Scalar(QStringLiteral("SELECT status FROM pedidosext WHERE id=%1").arg(id)).toInt(); }

private:
    QString path_;
    QString connection_;
};

QString SqliteTime(const QDateTime& dt);
// A data-link file as Windows writes it (UTF-16LE with BOM, header and comment line) for an init string.
QByteArray WindowsDataLink(const QString& initString);
// The project's source folder (schema, fixtures).
QString SourcePath(const QString& relative);
// A path the build wrote beside the test programs (test-paths.ini): "source", "tds" (fornalha-tds), "sim"
// (fornalha-sim), "exe" (fornalha), "lang" (the shipped language files). No absolute path is compiled into
// a test, so compiled objects do not depend on where the checkout lies.
QString BuildPath(const char* key);

/*
 * Gives tests files in a private folder, paths found beside the test program, and a SQLite
 * database to fill and query. The database object registers a named Qt connection and, unless told
 * otherwise, runs the project's schema through it, located by way of the path table. The row
 * helpers build SQL text and pass it to Exec(), which turns a failure into an exception. Methods
 * look the connection up by name, so no member handle outlives its removal.
 */
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <ostream>

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

TempFolder::TempFolder() { EXPECT_TRUE(dir_.isValid()); }

QString TempFolder::Path(const QString& name) const { return name.isEmpty() ? dir_.path() : dir_.filePath(name); }

void TempFolder::Write(const QString& name, const QByteArray& bytes) const {
    QFile f(Path(name));
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write test file");
    f.write(bytes);
}

QByteArray TempFolder::Read(const QString& name) const {
    QFile f(Path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString BuildPath(const char* key) {
    // Read once, on the first call, and kept for the process. Without the file the table stays
    // empty, so the lookup below throws.
    static const QHash<QString, QString> paths = [] {
        QHash<QString, QString> read;
        QFile file(QFileInfo(QFileInfo(u"/proc/self/exe"_qs).symLinkTarget()).absolutePath() + u"/test-paths.ini"_qs);
        if (!file.open(QIODevice::ReadOnly)) return read;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            // Splits at the first '=' only, so "a=b=c" gives "b=c" for "a"; a line without a key
            // is skipped.
            if (eq > 0) read.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        return read;
    }();
    const QString path = paths.value(QString::fromUtf8(key));
    if (path.isEmpty()) throw std::runtime_error(std::string("test-paths.ini beside the test has no ") + key);
    return path;
}

QString SourcePath(const QString& relative) { return BuildPath("source") + u'/' + relative; }

QByteArray WindowsDataLink(const QString& init) {
    const QString text = u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"_qs + init + u"\r\n"_qs;
    QByteArray out("\xFF\xFE");
    // The size is in UTF-16 units of two bytes each: "[oledb]" is 7 units, 14 bytes.
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

QString SqliteTime(const QDateTime& dt) { return dt.toString(u"yyyy-MM-dd HH:mm:ss"_qs); }

KitchenDb::KitchenDb(const QString& path, bool withSchema) : path_(path) {
    static int serial = 0;
    // Qt replaces a connection registered again under the same name, so each object takes a fresh
    // one: fixture1, fixture2.
    connection_ = QStringLiteral("fixture%1").arg(++serial);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, connection_);
    db.setDatabaseName(path);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=5000"_qs);
    if (!db.open()) throw std::runtime_error("cannot open fixture database");
    if (withSchema) {
        QFile schema(SourcePath(u"schema/sqlite.sql"_qs));
        if (!schema.open(QIODevice::ReadOnly)) throw std::runtime_error("schema/sqlite.sql missing");
        QString text = QString::fromUtf8(schema.readAll());
        // Qt's SQLite driver runs one statement per exec(), hence the split at ';'. Whole-line
        // comments go first, or a semicolon inside one would cut a statement in two.
        QStringList kept;
        for (const QString& line : text.split(u'\n'))
            if (!line.trimmed().startsWith(u"--"_qs)) kept.append(line);
        for (const QString& stmt : kept.join(u'\n').split(u';'))
            if (!stmt.trimmed().isEmpty()) Exec(stmt);
    }
}

KitchenDb::~KitchenDb() {
    { QSqlDatabase::database(connection_, false).close(); }
    // The temporary handle above is gone by now; Qt wants no handle in use when a connection is
    // removed.
    QSqlDatabase::removeDatabase(connection_);
}

void KitchenDb::Exec(const QString& sql) const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(sql)) throw std::runtime_error(QString(u"fixture SQL failed: "_qs + q.lastError().text() + u" in "_qs + sql).toStdString());
}

QVariant KitchenDb::Scalar(const QString& sql) const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(sql)) throw std::runtime_error(QString(u"fixture SQL failed: "_qs + q.lastError().text()).toStdString());
    return q.next() ? q.value(0) : QVariant();
}

void KitchenDb::AddCentre(int codigo, const QString& descricao) const {
    Exec(QStringLiteral("INSERT INTO centrosprod (codigo, descricao) VALUES (%1, '%2')").arg(codigo).arg(descricao));
}

void KitchenDb::AddOrder(int numero, const QDateTime& inicio, const QDateTime& fim, int mesa, int lugar, int emp) const {
    // The second marker appears twice, so data and inicio get the same time.
    Exec(QStringLiteral("INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) VALUES (%1, '%2', '%2', '%3', %4, %5, %6)")
             .arg(numero)
             .arg(SqliteTime(inicio), SqliteTime(fim))
             .arg(mesa)
             .arg(lugar)
             .arg(emp));
}

int KitchenDb::AddLine(int numero, int codigo, const QString& descricao, const QString& qtd, int status, int impressora,
                       const QString& comentario, int obs) const {
    QString c = comentario;
    c.replace(u'\'', u"''"_qs);
    // The quantity goes in unquoted, so "1.5" is a number and an empty string becomes NULL.
    Exec(QStringLiteral("INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, obs, "
                        "id2, impressora) VALUES (%1, 1, 0, '2026-01-01 12:00:00', %2, '%3', %4, '%5', %6, %7, 0, %8)")
             .arg(numero)
             .arg(codigo)
             .arg(descricao, qtd.isEmpty() ? u"NULL"_qs : qtd, c)
             .arg(status)
             .arg(obs)
             .arg(impressora));
    // The highest id is the new row's as long as ids ascend and nothing else inserts in between.
    return Scalar(u"SELECT max(id) FROM pedidosext"_qs).toInt();
}

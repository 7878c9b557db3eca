// Statements: SQL batches and the statements of RPCs resolved to their SQLite renderings and run (or only
// compiled, under NOEXEC), their rows sent as result sets, and sp_describe_first_result_set's description.
#include "Results.h"
#include "ServerState.h"
#include "Session.h"
#include "Tokens.h"

#include <QRegularExpression>

#include <cstring>

namespace tds {

namespace {

void BindParameters(sqlite3_stmt* st, const QMap<QString, Value>& params) {
    for (auto it = params.begin(); it != params.end(); ++it) {
        // Keys carry no colon, so key p1 is looked up as ":p1". A rendering that does not use a
        // parameter gives index 0 and skips it, which lets one map serve all the renderings of a
        // plan. A placeholder without an entry stays unbound, and SQLite reads it as NULL.
        const int index = sqlite3_bind_parameter_index(st, (u':' + it.key()).toUtf8().constData());
        if (index == 0) continue;
        const Value& v = it.value();
        switch (v.kind) {
        case Value::Null:
            sqlite3_bind_null(st, index);
            break;
        case Value::Integer:
            sqlite3_bind_int64(st, index, v.i);
            break;
        case Value::Real:
            sqlite3_bind_double(st, index, v.d);
            break;
        case Value::Text:
            // The UTF-8 bytes live in a temporary that is gone after this statement, so
            // SQLITE_TRANSIENT has SQLite take its own copy.
            sqlite3_bind_text(st, index, v.s.toUtf8().constData(), -1, SQLITE_TRANSIENT);
            break;
        case Value::Blob:
            sqlite3_bind_blob(st, index, v.blob.constData(), static_cast<int>(v.blob.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

// Steps a bound statement to its end; a query's columns and rows go to `result`. SQLite's last result code.
int StepRows(sqlite3_stmt* st, bool query, Writer& result, std::uint64_t& rows) {
    int rc = sqlite3_step(st);
    // A query without rows is done at its first step and still gets its column headings, so the
    // client sees an empty result set. A query that fails at its first step writes nothing.
    if (query && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
        std::vector<SqlType> types;
        WriteColumns(result, st, types);
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st), ++rows) {
            result.U8(0xD1);
            for (int c = 0; c < static_cast<int>(types.size()); ++c)
                WriteValue(result, st, c, types[c]);
        }
    }
    return rc;
}

// The refusal of a statement the server does not serve.
void SyntaxError(Writer& w, const QString& text) {
    // Only the first word of the statement is named, cut to 40 characters: "SELEC * FROM t" is
    // refused near 'SELEC'. It is not the place where a parser stopped.
    Error(w, 102, 15,
          QStringLiteral("Incorrect syntax near '%1'.").arg(text.simplified().section(u' ', 0, 0).left(40)));
}

void InjectedFailure(Writer& w) {
    Error(w, 50000, 16, u"Failure injected by the test server."_qs);
}

// sp_describe_first_result_set's result: is_hidden, column_ordinal, name, is_nullable, system_type_id,
// system_type_name, max_length, precision, scale; the texts as nvarchar(256), the numbers as int.
void WriteDescription(Writer& w, const std::vector<std::vector<QVariant>>& rows) {
    // DescribeColumns pushes its cells in this order, and the two must change together: the
    // heading's type is picked by name here, but each cell is encoded by the type of its QVariant.
    static const char* const kNames[] = {"is_hidden",   "column_ordinal", "name",
                                         "is_nullable", "system_type_id", "system_type_name",
                                         "max_length",  "precision",      "scale"};
    w.U8(0x81);
    w.U16(9);
    for (const char* name : kNames) {
        const bool text = std::strcmp(name, "name") == 0 || std::strcmp(name, "system_type_name") == 0;
        w.U32(0), w.U16(0x0001);
        if (text)
            w.U8(0xE7), w.U16(512), w.Raw(kCollation, 5);
        else
            w.U8(0x26), w.U8(4);
        w.BVarchar(QString::fromLatin1(name));
    }
    for (const auto& row : rows) {
        w.U8(0xD1);
        for (const QVariant& v : row) {
            if (v.typeId() == QMetaType::QString) {
                // 256 characters are the 512 bytes declared in the heading; the length written
                // before the text is in bytes, so a name of 5 characters gets 10.
                const QString s = v.toString().left(256);
                w.U16(static_cast<std::uint16_t>(s.size() * 2)), w.Utf16(s);
            } else {
                w.U8(4), w.U32(static_cast<std::uint32_t>(v.toInt()));
            }
        }
    }
}

} // namespace

// Writes the error only, without a DONE: CompileOnly and RunRendering add one themselves, Describe
// returns without it. "no such table: main.orders" becomes "Invalid object name 'orders'.", as the
// pattern drops the qualifier, whereas a column keeps its own. Other messages pass through
// unchanged under number 50000.
void SqliteError(Writer& w, const QString& message) {
    Log(u"SQLite: "_qs + message);
    static const QRegularExpression table(u"^no such table: (?:\\w+\\.)?(\\w+)"_qs);
    static const QRegularExpression column(u"^no such column: (\\S+)"_qs);
    if (auto m = table.match(message); m.hasMatch())
        Error(w, 208, 16, QStringLiteral("Invalid object name '%1'.").arg(m.captured(1)));
    else if (auto c = column.match(message); c.hasMatch())
        Error(w, 207, 16, QStringLiteral("Invalid column name '%1'.").arg(c.captured(1)));
    else
        Error(w, 50000, 16, message);
}

void Session::Batch(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    const std::uint64_t descriptor = ReadHeaders(r);
    // The rest of the body is UTF-16 text, two bytes a unit: 40 bytes left make 20 units.
    const QString text = r.Utf16((body.size() - r.at) / 2);
    Writer w;
    // When the transaction check fails, w already holds the error, so the reply is sent either
    // way.
    if (InOpenTransaction(descriptor, w)) RunText(text, {}, {}, w, kTokDone, true);
    Send(kReply, w.bytes);
}

bool Session::RunText(const QString& text, const QStringList& declared, const QMap<QString, Value>& byClientName,
                      Writer& w, std::uint8_t doneToken, bool last) {
    Log(u"statement: "_qs + text);
    ++gStatements;
    QStringList order;
    const std::optional<Plan> plan = Resolve(text, declared, &order);
    if (!plan) {
        Log(u"unknown statement refused"_qs);
        SyntaxError(w, text);
        Done(w, doneToken, kDoneError | (last ? 0 : kDoneMore));
        return false;
    }
    QMap<QString, Value> params;
    // Resolve's two lists pair up by position: order holds the client's names, plan->names those
    // used in the renderings. If order[0] is Id and names[0] is p1, a client value id = 7 becomes
    // p1 = 7, since case is ignored. A name the client did not send gets no entry.
    for (int k = 0; k < order.size() && k < plan->names.size(); ++k) {
        for (auto it = byClientName.begin(); it != byClientName.end(); ++it)
            if (it.key().compare(order[k], Qt::CaseInsensitive) == 0) params[plan->names[k]] = it.value();
    }
    return Run(*plan, params, w, doneToken, last);
}

bool Session::Run(const Plan& plan, const QMap<QString, Value>& params, Writer& w, std::uint8_t doneToken, bool last) {
    const std::uint16_t more = last ? 0 : kDoneMore;
    // SET statements come before the other checks for two reasons: they take effect even under
    // NOEXEC, which could otherwise not be switched off, and they do not use up an injected
    // failure.
    if (plan.setOnly) {
        if (plan.nocount) nocount_ = *plan.nocount;
        if (plan.noexec && !gOptions.ignoreNoexec) noexec_ = *plan.noexec;
        Done(w, doneToken, more);
        return true;
    }
    // The exchange reads and clears the flag in one step, so a single statement fails even when
    // several connections get here together.
    if (gFailNext.exchange(false)) {
        InjectedFailure(w);
        Done(w, doneToken, kDoneError | more);
        return false;
    }
    // A wrapped batch ends with SET NOEXEC OFF, which runs once the batch compiled.
    const bool wrappedNoexec = plan.wrapped && !gOptions.ignoreNoexec;
    // These plans are only compiled: no rendering is stepped, no parameter is bound, and one DONE
    // answers the whole plan however many renderings it has.
    if (noexec_ || wrappedNoexec || plan.guarded) {
        if (!CompileOnly(plan, w, doneToken, more)) return false;
        // Reached only when every rendering compiled; after an error noexec_ keeps the value it
        // had.
        if (wrappedNoexec) noexec_ = false;
        Done(w, doneToken, more);
        return true;
    }
    // Renderings run in order and the first failure ends the plan. The results of earlier ones are
    // already in w and reach the client ahead of the error.
    for (int k = 0; k < plan.sqlite.size(); ++k)
        if (!RunRendering(plan.sqlite[k], params, w, doneToken, more, k + 1 == plan.sqlite.size())) return false;
    return true;
}

bool Session::CompileOnly(const Plan& plan, Writer& w, std::uint8_t doneToken, std::uint16_t more) {
    for (const QString& text : plan.sqlite) {
        const QByteArray sql = text.toUtf8();
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
        // A failed prepare leaves st null, and finalizing null does nothing, so the message read
        // below is still the one from the prepare.
        sqlite3_finalize(st);
        if (rc != SQLITE_OK) {
            SqliteError(w, QString::fromUtf8(sqlite3_errmsg(db_)));
            Done(w, doneToken, kDoneError | more);
            return false;
        }
    }
    return true;
}

bool Session::RunRendering(const QString& rendering, const QMap<QString, Value>& params, Writer& w,
                           std::uint8_t doneToken, std::uint16_t more, bool lastStatement) {
    const QByteArray sql = rendering.toUtf8();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc == SQLITE_OK) {
        BindParameters(st, params);
        const bool query = sqlite3_column_count(st) > 0;
        std::uint64_t rows = 0;
        // Rows collect in a buffer of their own and join w only after SQLITE_DONE. A query that
        // fails half-way therefore sends its error without a partial result set.
        Writer result;
        rc = StepRows(st, query, result, rows);
        if (rc == SQLITE_DONE) {
            if (!query) rows = static_cast<std::uint64_t>(sqlite3_changes(db_));
            sqlite3_finalize(st);
            w.Append(result);
            // Each statement of a batch ends with a DONE (counted unless NOCOUNT is on); inside a procedure
            // NOCOUNT ON leaves out the DONEINPROC of statements without a result set.
            const std::uint16_t count = nocount_ ? 0 : kDoneCount;
            // Two updates in a procedure under NOCOUNT ON: the first writes no DONE, the second
            // writes one without the count flag. Any DONE before the last rendering carries
            // kDoneMore, so the client keeps reading; the last carries it only if the caller has
            // more to send.
            if (query || doneToken == kTokDone || !nocount_ || lastStatement)
                Done(w, doneToken, count | (lastStatement ? more : kDoneMore), rows);
            return true;
        }
    }
    // The text belongs to the connection and later calls on it may replace it, so it is copied
    // before the statement is finalized.
    QString message = QString::fromUtf8(sqlite3_errmsg(db_));
    sqlite3_finalize(st);
    SqliteError(w, message);
    Done(w, doneToken, kDoneError | more);
    return false;
}

bool Session::Describe(const QString& text, const QStringList& declared, Writer& w) {
    Log(u"describe: "_qs + text);
    ++gStatements;
    QStringList order;
    const std::optional<Plan> plan = Resolve(text, declared, &order);
    // A plan of SET statements alone has no result to describe, so it is refused like an unknown
    // statement.
    if (!plan || plan->setOnly) {
        SyntaxError(w, text);
        return false;
    }
    if (gFailNext.exchange(false)) {
        InjectedFailure(w);
        return false;
    }
    std::vector<std::vector<QVariant>> rows;
    if (!DescribeColumns(*plan, w, rows)) return false;
    WriteDescription(w, rows);
    // The DONE announces more to come, so the caller has to write the closing token after it.
    Done(w, kTokDoneInProc, kDoneCount | kDoneMore, rows.size());
    return true;
}

bool Session::DescribeColumns(const Plan& plan, Writer& w, std::vector<std::vector<QVariant>>& rows) {
    // The loop goes on after the columns are found, so that an error in a later rendering is still
    // reported.
    for (const QString& rendering : plan.sqlite) {
        const QByteArray sql = rendering.toUtf8();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            SqliteError(w, QString::fromUtf8(sqlite3_errmsg(db_)));
            return false;
        }
        // The empty check keeps the first rendering with columns and ignores later ones. st is
        // null when the text holds nothing but blanks or comments, although the prepare succeeds.
        if (rows.empty() && st && sqlite3_column_count(st) > 0) {
            // Typed as a result would be, from a statement never stepped: a computed column that no schema column
            // names reads as int.
            std::vector<SqlType> types;
            // WriteColumns is called for the types it fills in; the bytes it writes are thrown
            // away.
            Writer ignored;
            WriteColumns(ignored, st, types);
            for (int k = 0; k < static_cast<int>(types.size()); ++k) {
                const TypeDescription d = DescribeType(types[k]);
                // A first column price of type decimal(19,4) gives 0, 1, price, 1, 106,
                // decimal(19,4), 9, 19, 4. Ordinals start at 1, and every column is reported as
                // nullable.
                rows.push_back({0, k + 1, QString::fromUtf8(sqlite3_column_name(st, k)), 1, d.id, d.name, d.maxLength,
                                d.precision, d.scale});
            }
        }
        sqlite3_finalize(st);
    }
    return true;
}

} // namespace tds

/*
 * Turns a received text into a Plan by comparing text shapes, without parsing SQL. Resolve strips
 * an outer envelope (NOEXEC batch, DECLARE list, IF 1 = 0 branch) and is called again on what was
 * inside. A bare text is compared with the catalogue, then with the fixed statements and the SET
 * options. The NOEXEC and IF helpers set their flag on the plan the inner call returned, and a
 * failure at any depth leaves the whole text unresolved.
 */
#include "Rendering.h"

#include "db/StatementCatalogue.h"

#include <QRegularExpression>

namespace tds {

namespace {

const QRegularExpression& ClientMarker() {
    static const QRegularExpression marker(uR"(@(\w+))"_qs);
    return marker;
}

// Replaces the markers of a text by \x01 and collects their names.
QString Shape(const QString& text, const QRegularExpression& marker, QStringList* names,
              const QStringList& accepted = {}) {
    QString out;
    qsizetype last = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // A marker outside the accepted names stays in the text: last does not move, so the next
        // append copies it along. With p1 declared, @@VERSION survives while @P1 is replaced, as
        // case is ignored.
        if (!accepted.isEmpty() && !accepted.contains(m.captured(1), Qt::CaseInsensitive)) continue;
        // "a = @p1 AND b = @p2" becomes "a = \x01 AND b = \x01" with the names p1, p2. A repeated
        // marker is listed each time it occurs.
        out += text.mid(last, m.capturedStart() - last) + QChar(1);
        names->append(m.captured(1));
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

// A batch wrapped whole in NOEXEC, in exactly the station check's shape.
std::optional<Plan> ResolveWrapped(const QString& batch, QStringList* receivedOrder) {
    std::optional<Plan> plan = Resolve(batch, {}, receivedOrder);
    // SET statements alone or a second NOEXEC envelope are refused; a declared or guarded
    // statement inside is accepted.
    if (!plan || plan->setOnly || plan->wrapped) return std::nullopt;
    plan->wrapped = true;
    return plan;
}

// A batch that declares its variables first: the rest is resolved with them as its parameters (left null).
std::optional<Plan> ResolveDeclared(const QString& text, const QRegularExpressionMatch& declaration,
                                    QStringList* receivedOrder) {
    QStringList names;
    for (auto it = ClientMarker().globalMatch(declaration.captured(1)); it.hasNext();)
        names.append(it.next().captured(1));
    // The names are not empty here, so the inner call skips the NOEXEC and DECLARE tests and can
    // only end in a catalogue statement. For "DECLARE @a int, @b int; SELECT ..." they are a and
    // b, and the rest starts at SELECT because the pattern also takes the blanks after the
    // semicolon.
    return Resolve(text.mid(declaration.capturedEnd()), names, receivedOrder);
}

// A statement in a branch that is never taken.
std::optional<Plan> ResolveGuarded(const QString& statement, const QStringList& declared, QStringList* receivedOrder) {
    std::optional<Plan> plan = Resolve(statement, declared, receivedOrder);
    // The inner call may itself have matched an envelope, so a nested guard or NOEXEC batch is
    // turned down here.
    if (!plan || plan->setOnly || plan->wrapped || plan->guarded) return std::nullopt;
    plan->guarded = true;
    return plan;
}

// The catalogue statement whose SQL Server text has the text's shape, markers aside.
std::optional<Plan> MatchCatalogue(const QString& text, const QStringList& declared, QStringList* receivedOrder) {
    // The look-behind skips a colon that follows a word character or another colon, so neither
    // colon of "x::int" starts a marker.
    static const QRegularExpression catalogueMarker(uR"((?<![:\w]):([A-Za-z_]\w*))"_qs);
    QStringList received;
    // Without declared names the text is compared as it stands, which lets it match only catalogue
    // statements that have no markers.
    const QString shape = declared.isEmpty() ? text : Shape(text, ClientMarker(), &received, declared);
    for (const StatementDef& def : StatementCatalogue()) {
        if (def.lines.empty()) continue;
        // Shape appends to plan.names, so each candidate needs a fresh Plan. When the shapes
        // agree, names[k] and received[k] stand at the same place: ":id" against "@p1" pairs id
        // with p1.
        Plan plan;
        if (Shape(SqlServerText(def), catalogueMarker, &plan.names) == shape && plan.names.size() == received.size()) {
            plan.sqlite = SqliteTexts(def);
            *receivedOrder = received;
            return plan;
        }
    }
    return std::nullopt;
}

// The statements served outside the catalogue: the server's version, the station check's test of NOEXEC and
// the schema upgrade set at run time.
std::optional<Plan> FixedStatement(const QString& text) {
    // The probe must match exactly; the other texts are compared trimmed and without regard to
    // case.
    const QString trimmed = text.trimmed();
    Plan plan;
    if (trimmed.compare(u"SELECT @@VERSION"_qs, Qt::CaseInsensitive) == 0)
        plan.sqlite = {
            u"SELECT 'fornalha-tds 15.0.2000, a TDS test server over SQLite ' || sqlite_version() AS version"_qs};
    else if (text == u"SELECT 1 AS probe"_qs)
        plan.sqlite = {text};
    else if (trimmed.compare(u"SELECT TOP 1 * FROM pedidos"_qs, Qt::CaseInsensitive) == 0 ||
             trimmed.compare(u"ALTER TABLE pedidos ADD urgente int not NULL default 0"_qs, Qt::CaseInsensitive) == 0)
        plan.sqlite = SqliteTextsFor(trimmed);
    else
        return std::nullopt;
    return plan;
}

// Session options: only SET statements, each "SET name value" (NOCOUNT and NOEXEC are kept, the rest ignored).
std::optional<Plan> SetOptions(const QString& text) {
    static const QRegularExpression setStatement(uR"(^\s*SET\s+(\w+)(?:\s+[\w.\-']+)*\s*;?\s*$)"_qs,
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nocount(uR"(\bNOCOUNT\s+(ON|OFF)\b)"_qs, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression noexec(uR"(\bNOEXEC\s+(ON|OFF)\b)"_qs, QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = text.split(QRegularExpression(u"[\\n;]"_qs), Qt::SkipEmptyParts);
    bool allSet = !lines.isEmpty();
    // One piece that is not a SET statement refuses the whole batch. Blank pieces pass, but an
    // empty text yields no pieces and is refused.
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty() && !setStatement.match(line).hasMatch()) allSet = false;
    if (!allSet) return std::nullopt;
    Plan plan;
    plan.setOnly = true;
    // The last setting in the text wins, and an option the text does not name stays unset, which
    // differs from OFF.
    for (auto it = nocount.globalMatch(text); it.hasNext();)
        plan.nocount = it.next().captured(1).compare(u"ON"_qs, Qt::CaseInsensitive) == 0;
    for (auto it = noexec.globalMatch(text); it.hasNext();)
        plan.noexec = it.next().captured(1).compare(u"ON"_qs, Qt::CaseInsensitive) == 0;
    return plan;
}

} // namespace

// The order matters: envelopes are tested before the catalogue because their text would not equal
// a bare statement. receivedOrder is written only when a catalogue statement matches, so callers
// should pass an empty list.
std::optional<Plan> Resolve(const QString& text, const QStringList& declared, QStringList* receivedOrder) {
    static const QRegularExpression wrapper(uR"(^SET NOEXEC ON;\n([\s\S]+);\nSET NOEXEC OFF;$)"_qs);
    static const QRegularExpression declaration(uR"(^\s*DECLARE\s+(@\w+\s+int(?:\s*,\s*@\w+\s+int)*)\s*;\s*)"_qs,
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression guard(uR"(^IF 1 = 0 BEGIN\n([\s\S]+)\nEND$)"_qs);
    if (declared.isEmpty()) {
        if (const auto m = wrapper.match(text); m.hasMatch()) return ResolveWrapped(m.captured(1), receivedOrder);
        if (const auto m = declaration.match(text); m.hasMatch()) return ResolveDeclared(text, m, receivedOrder);
    }
    if (const auto m = guard.match(text); m.hasMatch()) return ResolveGuarded(m.captured(1), declared, receivedOrder);
    if (auto plan = MatchCatalogue(text, declared, receivedOrder)) return plan;
    // With declared names only a catalogue statement is served; the fixed texts and SET options
    // take no parameters.
    if (!declared.isEmpty()) return std::nullopt;
    if (auto plan = FixedStatement(text)) return plan;
    return SetOptions(text);
}

} // namespace tds

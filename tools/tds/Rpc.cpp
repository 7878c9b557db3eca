// Remote procedure calls: the system procedures FreeTDS calls for prepared and parameterised statements
// (sp_executesql, sp_prepare, sp_execute, sp_prepexec, sp_unprepare, sp_cursoropen, sp_cursorclose) and the
// station check's sp_describe_first_result_set; several may come in one request.
#include "ServerState.h"
#include "Session.h"
#include "Tokens.h"

#include <QRegularExpression>

namespace tds {

namespace {

// The procedure ids of the system procedures served; sp_describe_first_result_set has none of its own (-1).
enum Procedure {
    kDescribeFirstResultSet = -1,
    kCursorOpen = 2,
    kCursorClose = 9,
    kExecuteSql = 10,
    kPrepare = 11,
    kExecute = 12,
    kPrepExec = 13,
    kUnprepare = 15,
};

// The id of a procedure called by name; `byId` when the name is none of those served.
int ProcedureId(const QString& name, int byId) {
    static const QMap<QString, int> kIds{
        {u"sp_cursoropen"_qs, kCursorOpen}, {u"sp_cursorclose"_qs, kCursorClose},
        {u"sp_executesql"_qs, kExecuteSql}, {u"sp_prepare"_qs, kPrepare},
        {u"sp_execute"_qs, kExecute},       {u"sp_prepexec"_qs, kPrepExec},
        {u"sp_unprepare"_qs, kUnprepare},   {u"sp_describe_first_result_set"_qs, kDescribeFirstResultSet}};
    return kIds.value(name, byId);
}

// The client's @names in a parameter definition ("@p1 int, @p2 nvarchar(50)").
QStringList DeclaredIn(const QString& defs) {
    static const QRegularExpression name(uR"(@(\w+))"_qs);
    QStringList out;
    for (auto it = name.globalMatch(defs); it.hasNext();)
        out.append(it.next().captured(1));
    return out;
}

// A RETURNSTATUS token.
void ReturnStatus(Writer& w, std::uint32_t status) {
    w.U8(0x79), w.U32(status);
}

} // namespace

struct RpcParam {
    QString name;
    Value value;
};

// One procedure of an RPC request: its id (from its name when called by name), its parameters, and whether
// it is the request's last.
struct RpcCall {
    int procId = 0;
    QString procName;
    std::vector<RpcParam> params;
    bool last = false;

    QString TextOf(size_t k) const { return k < params.size() ? params[k].value.s : QString(); }
    // Parameter values from `first` on, by name, or by the declared order when they come unnamed.
    QMap<QString, Value> ValuesFrom(size_t first, const QStringList& declared) const {
        QMap<QString, Value> out;
        for (size_t k = first; k < params.size(); ++k) {
            QString name = params[k].name;
            if (name.startsWith(u'@')) name.remove(0, 1);
            if (name.isEmpty() && k - first < static_cast<size_t>(declared.size()))
                name = declared[static_cast<qsizetype>(k - first)];
            out[name] = params[k].value;
        }
        return out;
    }
    // An int output parameter sent back (handles, cursor options).
    void ReturnInt(Writer& w, size_t ordinal, std::int32_t value) const {
        w.U8(0xAC);
        w.U16(static_cast<std::uint16_t>(ordinal));
        w.BVarchar(ordinal < params.size() ? params[ordinal].name : QString());
        w.U8(0x01); // output parameter
        w.U32(0), w.U16(0x0001);
        w.U8(0x26), w.U8(4);
        w.U8(4), w.U32(static_cast<std::uint32_t>(value));
    }
    // A prepared statement's handle: return status 0 and the handle as the first parameter.
    void ReturnHandle(Writer& w, int handle) const {
        ReturnStatus(w, 0);
        ReturnInt(w, 0, handle);
    }
};

namespace {

RpcCall ReadRpcCall(Reader& r) {
    RpcCall call;
    const std::uint16_t nameLength = r.U16();
    if (nameLength == 0xFFFF)
        call.procId = r.U16();
    else
        call.procName = r.Utf16(nameLength).toLower();
    r.U16(); // option flags
    while (!r.AtEnd() && r.b[r.at] != 0xFF && r.b[r.at] != 0x80) {
        RpcParam p;
        p.name = r.Utf16(r.U8());
        r.U8(); // status: output or default
        p.value = ReadTypedValue(r);
        call.params.push_back(std::move(p));
    }
    call.last = r.AtEnd() || (r.U8(), r.AtEnd());
    call.procId = ProcedureId(call.procName, call.procId);
    return call;
}

void LogCall(const RpcCall& call) {
    Log(QStringLiteral("RPC %1 (%2) with %3 parameters").arg(call.procId).arg(call.procName).arg(call.params.size()));
    for (const RpcParam& p : call.params)
        Log(QStringLiteral("  %1 kind %2: %3")
                .arg(p.name)
                .arg(p.value.kind)
                .arg(p.value.kind == Value::Integer ? QString::number(p.value.i) : p.value.s));
}

} // namespace

void Session::Rpc(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    Writer w;
    if (!InOpenTransaction(ReadHeaders(r), w)) return Send(kReply, w.bytes);
    while (!r.AtEnd()) {
        const RpcCall call = ReadRpcCall(r);
        LogCall(call);
        const bool ok = Call(call, w);
        Done(w, kTokDoneProc, (ok ? 0 : kDoneError) | (call.last ? 0 : kDoneMore));
        if (call.last) break;
    }
    Send(kReply, w.bytes);
}

bool Session::Call(const RpcCall& call, Writer& w) {
    switch (call.procId) {
    case kExecuteSql:
        return ExecuteSql(call, w);
    case kPrepare:
        return Prepare(call, w, false);
    case kPrepExec:
        return Prepare(call, w, true);
    case kExecute:
        return Execute(call, w);
    case kCursorOpen:
        return CursorOpen(call, w);
    case kDescribeFirstResultSet: { // tsql, params
        const bool ok = Describe(call.TextOf(0), DeclaredIn(call.TextOf(1)), w);
        ReturnStatus(w, ok ? 0 : 1);
        return ok;
    }
    case kCursorClose: // cursor
        ReturnStatus(w, 0);
        return true;
    case kUnprepare: // handle
        if (!call.params.empty()) prepared_.remove(static_cast<int>(call.params[0].value.i));
        ReturnStatus(w, 0);
        return true;
    default:
        Error(w, 2812, 16, QStringLiteral("Could not find stored procedure '%1'.").arg(call.procName));
        return false;
    }
}

// sp_executesql stmt, defs, values...
bool Session::ExecuteSql(const RpcCall& call, Writer& w) {
    const QStringList declared = DeclaredIn(call.TextOf(1));
    const bool ok = RunText(call.TextOf(0), declared, call.ValuesFrom(2, declared), w, kTokDoneInProc, false);
    ReturnStatus(w, ok ? 0 : 1);
    return ok;
}

// sp_prepare handle OUTPUT, defs, stmt; sp_prepexec handle OUTPUT, defs, stmt, values... (`execute`).
bool Session::Prepare(const RpcCall& call, Writer& w, bool execute) {
    const int handle = nextHandle_++;
    const QStringList declared = DeclaredIn(call.TextOf(1));
    prepared_[handle] = {call.TextOf(2), declared};
    bool ok = true;
    if (execute) ok = RunText(call.TextOf(2), declared, call.ValuesFrom(3, declared), w, kTokDoneInProc, false);
    call.ReturnHandle(w, handle);
    return ok;
}

// sp_execute handle, values...
bool Session::Execute(const RpcCall& call, Writer& w) {
    const int handle = call.params.empty() ? 0 : static_cast<int>(call.params[0].value.i);
    bool ok = false;
    if (!prepared_.contains(handle)) {
        Error(w, 8179, 16, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle));
    } else {
        const Prepared& p = prepared_[handle];
        ok = RunText(p.text, p.declared, call.ValuesFrom(1, p.declared), w, kTokDoneInProc, false);
    }
    ReturnStatus(w, ok ? 0 : 1);
    return ok;
}

// sp_cursoropen cursor OUTPUT, stmt, scrollopt OUTPUT, ccopt OUTPUT, rowcount OUTPUT. Only statements without
// a result set are served, as SQL Server does them: run directly, no cursor.
bool Session::CursorOpen(const RpcCall& call, Writer& w) {
    const QString text = call.TextOf(1);
    QStringList order;
    const std::optional<Plan> plan = Resolve(text, {}, &order);
    bool ok = false;
    if (plan && (plan->setOnly || !text.trimmed().startsWith(u"SELECT"_qs, Qt::CaseInsensitive))) {
        Info(w, 16954, u"Executing SQL directly; no cursor."_qs);
        ok = Run(*plan, {}, w, kTokDoneInProc, false);
    } else {
        Error(w, 16937, 16,
              u"A server cursor cannot be opened on the given statement or statements. Use a "
              u"default result set or client cursor."_qs);
    }
    ReturnStatus(w, ok ? 0 : 1);
    for (size_t k : {size_t(0), size_t(2), size_t(3), size_t(4)})
        if (k < call.params.size())
            call.ReturnInt(w, k, k == 4 ? -1 : k == 0 ? 0 : static_cast<std::int32_t>(call.params[k].value.i));
    return ok;
}

} // namespace tds

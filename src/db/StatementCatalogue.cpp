#include "db/StatementCatalogue.h"

#include <cstring>
#include <stdexcept>

namespace {
// The orders of one page, the parameters numero01 to numero20 of the page's reads; on a page of fewer orders
// the rest repeat its last one.
#define FORNALHA_PAGE_ORDERS                                                                                      \
    "(:numero01, :numero02, :numero03, :numero04, :numero05, :numero06, :numero07, :numero08, :numero09, "       \
    ":numero10, :numero11, :numero12, :numero13, :numero14, :numero15, :numero16, :numero17, :numero18, "        \
    ":numero19, :numero20)"

const std::vector<StatementDef> kCatalogue = {
    {"q_pedidos",
     {"SELECT pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp, "
      "COUNT(pedidosext.id) AS npedidos FROM pedidos",
      "INNER JOIN pedidosext ON (pedidosext.numero=pedidos.numero) AND (pedidosext.status<>5)",
      "WHERE pedidosext.impressora >= :cinicial", "AND pedidosext.impressora <= :cfinal",
      "AND pedidosext.status != 1",
      "GROUP BY pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp",
      "HAVING COUNT(pedidosext.id) > 0", "ORDER BY pedidos.inicio ASC"},
     // SQLite keeps date-times as text, and a text the reader takes need not be in the form that sorts by time
     // ("2026-12-15T12:00", "2026-12-15 9:30"): the orders go by the time the reader reads, and by number when
     // they started at the same time.
     {"SELECT pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp, "
      "COUNT(pedidosext.id) AS npedidos FROM pedidos\n"
      "INNER JOIN pedidosext ON (pedidosext.numero=pedidos.numero) AND (pedidosext.status<>5)\n"
      "WHERE pedidosext.impressora >= :cinicial\nAND pedidosext.impressora <= :cfinal\n"
      "AND pedidosext.status != 1\n"
      "GROUP BY pedidos.numero, pedidos.data, pedidos.inicio, pedidos.fim, pedidos.mesa, pedidos.lugar, pedidos.emp\n"
      "HAVING COUNT(pedidosext.id) > 0\nORDER BY fornalha_time(pedidos.inicio) ASC, pedidos.numero ASC"}},
    {"q_pedidosext",
     {"SELECT * FROM pedidosext WHERE numero=:numero AND status <> 5", "AND impressora >= :cinicial",
      "AND impressora <= :cfinal", "ORDER BY id"},
     {}},
    {"q_obs", {"SELECT numero, codigo, comentario, qtd, descricao FROM pedidosext WHERE id=:id"}, {}},
    {"q_onepedido",
     {"SELECT pedidos.data, pedidos.inicio, pedidos.mesa, pedidos.lugar, pedidos.emp, empregados.nome FROM pedidos",
      "INNER JOIN empregados ON empregados.codigo=pedidos.emp", "WHERE pedidos.numero=:numero"},
     {}},
    {"q_oneext", {"SELECT * FROM pedidosext WHERE id=:id"}, {}},
    {"q_prodcolor",
     {"SELECT isnull(s.fundo, f.fundo) as fundo FROM produtos p", "INNER JOIN familias f ON f.codigo=p.familia",
      "LEFT JOIN subfamilias s ON s.codigo=p.subfam", "WHERE p.codigo=:codigo"},
     {"SELECT ifnull(s.fundo, f.fundo) as fundo FROM produtos p\nINNER JOIN familias f ON f.codigo=p.familia\n"
      "LEFT JOIN subfamilias s ON s.codigo=p.subfam\nWHERE p.codigo=:codigo"}},
    // The lines of every order on the page in one read (up to twenty order numbers; a page with fewer
    // repeats its first number), in the order that q_pedidosext reads each order's lines.
    {"q_paginaext",
     {"SELECT * FROM pedidosext",
      "WHERE numero IN " FORNALHA_PAGE_ORDERS,
      "AND status <> 5", "AND impressora >= :cinicial", "AND impressora <= :cfinal", "ORDER BY numero, id"},
     {}},
    // The same with each line's family colour as q_prodcolor reads it: cor_linhas counts q_prodcolor's rows
    // (none: no colour) and cor_fundo is its first row's colour.
    {"q_paginaextcor",
     {"SELECT e.*,",
      "(SELECT COUNT(*) FROM produtos p INNER JOIN familias f ON f.codigo=p.familia",
      " LEFT JOIN subfamilias s ON s.codigo=p.subfam WHERE p.codigo=e.codigo) AS cor_linhas,",
      "(SELECT TOP 1 isnull(s.fundo, f.fundo) FROM produtos p INNER JOIN familias f ON f.codigo=p.familia",
      " LEFT JOIN subfamilias s ON s.codigo=p.subfam WHERE p.codigo=e.codigo) AS cor_fundo",
      "FROM pedidosext e",
      "WHERE e.numero IN " FORNALHA_PAGE_ORDERS,
      "AND e.status <> 5", "AND e.impressora >= :cinicial", "AND e.impressora <= :cfinal", "ORDER BY e.numero, e.id"},
     {"SELECT e.*,\n"
      "(SELECT COUNT(*) FROM produtos p INNER JOIN familias f ON f.codigo=p.familia\n"
      " LEFT JOIN subfamilias s ON s.codigo=p.subfam WHERE p.codigo=e.codigo) AS cor_linhas,\n"
      "(SELECT ifnull(s.fundo, f.fundo) FROM produtos p INNER JOIN familias f ON f.codigo=p.familia\n"
      " LEFT JOIN subfamilias s ON s.codigo=p.subfam WHERE p.codigo=e.codigo LIMIT 1) AS cor_fundo\n"
      "FROM pedidosext e\n"
      "WHERE e.numero IN " FORNALHA_PAGE_ORDERS "\n"
      "AND e.status <> 5\nAND e.impressora >= :cinicial\nAND e.impressora <= :cfinal\nORDER BY e.numero, e.id"}},
    // Text is grouped and sorted as the kitchen's SQL Server compares it (Latin1_General_CI_AS: case and trailing
    // spaces aside, accents not; SqliteFunctions.h). Where SQL Server leaves an order open, SQLite's follows codigo.
    {"q_centros", {"SELECT codigo, descricao FROM centrosprod ORDER BY descricao"},
     {"SELECT codigo, descricao FROM centrosprod ORDER BY descricao COLLATE Latin1_General_CI_AS, codigo"}},
    // "Sopa" and "sopa", "Bitoque" and "Bitoque " of one product are one row, named by the least of its texts by
    // code point ("Bitoque", "Sopa"), where SQL Server names it by one of them.
    {"q_totpedidos",
     {"SELECT codigo, descricao, SUM(qtd) AS qtd FROM pedidosext", "WHERE impressora >= :cinicial",
      "AND impressora <= :cfinal", "AND (status = 0 OR status = 10)", "GROUP BY codigo, descricao",
      "ORDER BY descricao"},
     {"SELECT codigo, MIN(descricao) AS descricao, SUM(qtd) AS qtd FROM pedidosext\nWHERE impressora >= :cinicial\n"
      "AND impressora <= :cfinal\nAND (status = 0 OR status = 10)\n"
      "GROUP BY codigo, descricao COLLATE Latin1_General_CI_AS\n"
      "ORDER BY MIN(descricao) COLLATE Latin1_General_CI_AS, codigo"}},
    {"q_esgot",
     {"SELECT esgotados.codigo,produtos.descricao FROM esgotados INNER JOIN produtos ON "
      "esgotados.codigo=produtos.codigo"},
     {}},
    {"q_updstatus", {"UPDATE pedidosext", "SET status=:status", "WHERE id=:id"}, {}},
    // The refresh cycle's acknowledgement: the status changes only while it is still the one the cycle read,
    // so two monitors showing the same line acknowledge it once, and a line made ready meanwhile stays ready.
    // alterado is 1 when this statement changed it.
    {"q_ackstatus",
     {"UPDATE pedidosext", "SET status=:status", "WHERE id=:id AND status=:lido", "SELECT @@ROWCOUNT AS alterado"},
     {"UPDATE pedidosext\nSET status=:status\nWHERE id=:id AND status=:lido", "SELECT changes() AS alterado"}},
    {"q_updstatus_all",
     {"UPDATE pedidosext", "SET status=:status", "WHERE numero=:numero", "AND impressora >= :cinicial",
      "AND impressora <= :cfinal", "", ""},
     {}},
    // The statuses of the lines a status action is about to write, read in the action's transaction so it can be
    // taken back: one line (q_updstatus's) or the lines of an order that q_updstatus_all writes. UPDLOCK keeps
    // the rows from changing between this read and the write; HOLDLOCK keeps a line from joining the order in
    // that time, which the write would eliminate unrecorded.
    {"q_linestatus", {"SELECT id, status FROM pedidosext WITH (UPDLOCK)", "WHERE id=:id"},
     {"SELECT id, status FROM pedidosext\nWHERE id=:id"}},
    {"q_orderstatus",
     {"SELECT id, status FROM pedidosext WITH (UPDLOCK, HOLDLOCK)", "WHERE numero=:numero",
      "AND impressora >= :cinicial",
      "AND impressora <= :cfinal", "ORDER BY id"},
     {"SELECT id, status FROM pedidosext\nWHERE numero=:numero\nAND impressora >= :cinicial\n"
      "AND impressora <= :cfinal\nORDER BY id"}},
    {"q_updobs",
     {"UPDATE pedidosext", "SET obs=0", "WHERE obs=1", "AND numero=:numero", "AND impressora>=:cinicial",
      "AND impressora<=:cfinal"},
     {}},
    {"q_delpedido",
     {"DECLARE @numero INT", "SET @numero=:numero", "", "DELETE FROM pedidos WHERE numero=@numero;",
      "DELETE FROM pedidosext WHERE numero=@numero;"},
     {"DELETE FROM pedidos WHERE numero=:numero", "DELETE FROM pedidosext WHERE numero=:numero"}},
    {"q_delpedidomon", {"DELETE FROM pedidosbloqueados WHERE numero=:numero;"}, {}},
    {"q_addesgot",
     {"DECLARE @codigo INT", "SET @codigo=:codigo", "", "DELETE FROM esgotados WHERE codigo=@codigo;", "",
      "INSERT INTO esgotados (codigo)", "VALUES (@codigo)"},
     {"DELETE FROM esgotados WHERE codigo=:codigo", "INSERT INTO esgotados (codigo) VALUES (:codigo)"}},
    {"q_delesgot",
     {"DECLARE @codigo INT", "SET @codigo=:codigo", "", "DELETE FROM esgotados WHERE codigo=@codigo;"},
     {"DELETE FROM esgotados WHERE codigo=:codigo"}},
    {"q_init", {"DELETE FROM mensagens;", "DELETE FROM esgotados;"},
     {"DELETE FROM mensagens", "DELETE FROM esgotados"}},
    {"q_restart",
     {"DELETE FROM mensagens;", "DELETE FROM esgotados;", "DELETE FROM pedidos;", "DELETE FROM pedidosext;"},
     {"DELETE FROM mensagens", "DELETE FROM esgotados", "DELETE FROM pedidos", "DELETE FROM pedidosext"}},
    {"q_restartmon", {"DELETE FROM pedidosbloqueados"}, {}},
    {"q_usertable", {}, {}},
};

} // namespace

const std::vector<StatementDef>& StatementCatalogue() { return kCatalogue; }

const StatementDef& FindStatementDef(const char* name) {
    for (const auto& def : kCatalogue)
        if (std::strcmp(def.name, name) == 0) return def;
    throw std::logic_error(std::string("unknown statement ") + name);
}

QString SqlServerText(const StatementDef& def) {
    QStringList lines;
    for (const char* line : def.lines) lines.append(QString::fromUtf8(line));
    return lines.join(u'\n');
}

QStringList SqliteTexts(const StatementDef& def) {
    if (def.sqlite.empty()) return {SqlServerText(def)};
    QStringList out;
    for (const char* s : def.sqlite) out.append(QString::fromUtf8(s));
    return out;
}

QStringList SqliteTextsFor(const QString& text) {
    if (text.trimmed().compare(u"SELECT TOP 1 * FROM pedidos"_qs, Qt::CaseInsensitive) == 0)
        return {u"SELECT * FROM pedidos LIMIT 1"_qs};
    return {text};
}

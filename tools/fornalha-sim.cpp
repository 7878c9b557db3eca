// fornalha-sim: a point-of-sale stand-in that creates a kitchen database and feeds it orders.
//
//   fornalha-sim init FILE [--force]
//   fornalha-sim run FILE [--rate ORDERS_PER_MINUTE] [--duration SECONDS | --orders N] [--seed S] [--quiet]
//   fornalha-sim fill FILE --orders N --lines-per-order K [--centre C]
//
// It writes only what a point of sale writes: new orders with lines in status 0, and cancellations
// (status 2) of lines still open. It never sets the kitchen's own statuses and never deletes.

#include "KitchenSchema.h"

#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Exit status 1 covers a refused init and failures while a command is working; 2 is kept for a
// command line that could not be understood, so scripts can tell the two apart.
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage:\n"
    "  fornalha-sim init FILE [--force]\n"
    "      create FILE with the kitchen tables and a restaurant catalogue\n"
    "  fornalha-sim run FILE [--rate ORDERS_PER_MINUTE] [--duration SECONDS | --orders N] [--seed S] [--quiet]\n"
    "      place orders over time (default rate 6 per minute, until interrupted; rate 0: as fast as possible)\n"
    "  fornalha-sim fill FILE --orders N --lines-per-order K [--centre C]\n"
    "      add exactly N orders of K lines each, all already shown (status 10); creates FILE if missing\n";

// ParseArgs and its number parsers throw this for a bad command line. main catches it separately
// so that only these errors print the usage text and exit with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Carries a SQLite failure or unusable database contents up to main, which prints the message and
// exits with kExitError. Unwinding on the way rolls back an open transaction and closes the file.
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Catalogue

// A Windows colour value: red in the lowest byte, green in the second, blue in the third.
constexpr int Rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

struct Centre {
    int codigo;
    const char* descricao;
};
struct Family {
    int codigo;
    const char* descricao;
    int fundo;
};
struct SubFamily {
    int codigo;
    const char* descricao;
    std::optional<int> fundo;  // none: the family's colour applies
};
// familia and subfam must be codes found in kFamilies and kSubFamilies, and centre a code in
// kCentres. The centre is not written to produtos; CentreOf looks it up here when a menu is
// loaded.
struct Product {
    int codigo;
    const char* descricao;
    int familia;
    int subfam;
    int centre;  // the production centre that prepares it (the line's impressora)
};
struct Employee {
    int codigo;
    const char* nome;
};

constexpr Centre kCentres[] = {{1, "Cozinha"}, {2, "Grelhados"}, {3, "Bar"}, {4, "Sobremesas"}};

constexpr Family kFamilies[] = {
    {1, "Entradas", Rgb(255, 236, 179)},    // pale yellow
    {2, "Sopas", Rgb(255, 214, 165)},       // apricot
    {3, "Peixe", Rgb(179, 222, 255)},       // sky blue
    {4, "Carne", Rgb(255, 191, 191)},       // rose
    {5, "Bebidas", Rgb(197, 240, 197)},     // mint
    {6, "Sobremesas", Rgb(226, 204, 255)},  // lilac
};

// The tens digit repeats the family code, so 31 and 33 both belong to family 3. An entry with
// std::nullopt is stored with a NULL fundo.
const SubFamily kSubFamilies[] = {
    {11, "Petiscos frios", Rgb(255, 246, 204)},
    {12, "Petiscos quentes", std::nullopt},
    {21, "Sopas", std::nullopt},
    {31, "Bacalhau", Rgb(204, 232, 255)},
    {32, "Peixe grelhado", std::nullopt},
    {33, "Pratos de peixe", Rgb(191, 239, 239)},
    {41, "Carnes grelhadas", std::nullopt},
    {42, "Pratos de carne", Rgb(255, 214, 204)},
    {51, "Cervejas", Rgb(240, 240, 184)},
    {52, "Vinhos", Rgb(240, 204, 220)},
    {53, "Águas e sumos", std::nullopt},
    {54, "Cafetaria", Rgb(230, 215, 195)},
    {61, "Doces", std::nullopt},
    {62, "Fruta", Rgb(214, 245, 194)},
};

// Codes must be unique, because CentreOf stops at the first match. The hundreds digit follows the
// family: 303 is in family 3, subfamily 31, and goes to centre 2.
constexpr Product kProducts[] = {
    {101, "Pão e manteiga", 1, 11, 1},
    {102, "Azeitonas temperadas", 1, 11, 1},
    {103, "Queijo fresco", 1, 11, 1},
    {104, "Presunto fatiado", 1, 11, 1},
    {105, "Pica-pau", 1, 12, 1},
    {106, "Chouriço assado", 1, 12, 2},
    {107, "Amêijoas à Bulhão Pato", 1, 12, 1},
    {108, "Pastéis de bacalhau", 1, 12, 1},
    {109, "Camarão ao alho", 1, 12, 1},
    {201, "Caldo verde", 2, 21, 1},
    {202, "Sopa de legumes", 2, 21, 1},
    {203, "Canja de galinha", 2, 21, 1},
    {204, "Sopa da pedra", 2, 21, 1},
    {301, "Bacalhau à Brás", 3, 31, 1},
    {302, "Bacalhau com natas", 3, 31, 1},
    {303, "Bacalhau à Lagareiro", 3, 31, 2},
    {304, "Dourada grelhada", 3, 32, 2},
    {305, "Robalo grelhado", 3, 32, 2},
    {306, "Sardinhas assadas", 3, 32, 2},
    {307, "Arroz de marisco", 3, 33, 1},
    {308, "Caldeirada de peixe", 3, 33, 1},
    {309, "Polvo à Lagareiro", 3, 33, 2},
    {401, "Bitoque", 4, 41, 2},
    {402, "Secretos de porco preto", 4, 41, 2},
    {403, "Entrecosto grelhado", 4, 41, 2},
    {404, "Frango de churrasco", 4, 41, 2},
    {405, "Picanha", 4, 41, 2},
    {406, "Francesinha", 4, 42, 1},
    {407, "Cozido à portuguesa", 4, 42, 1},
    {408, "Rojões à minhota", 4, 42, 1},
    {409, "Arroz de pato", 4, 42, 1},
    {410, "Prego no pão", 4, 42, 2},
    {501, "Imperial", 5, 51, 3},
    {502, "Caneca", 5, 51, 3},
    {503, "Vinho verde (copo)", 5, 52, 3},
    {504, "Vinho tinto da casa 0,5 L", 5, 52, 3},
    {505, "Água mineral 0,5 L", 5, 53, 3},
    {506, "Água com gás", 5, 53, 3},
    {507, "Sumo de laranja natural", 5, 53, 3},
    {508, "Refrigerante", 5, 53, 3},
    {509, "Café", 5, 54, 3},
    {510, "Galão", 5, 54, 3},
    {511, "Meia de leite", 5, 54, 3},
    {601, "Pudim flan", 6, 61, 4},
    {602, "Arroz doce", 6, 61, 4},
    {603, "Mousse de chocolate", 6, 61, 4},
    {604, "Baba de camelo", 6, 61, 4},
    {605, "Leite creme queimado", 6, 61, 4},
    {606, "Pastel de nata", 6, 61, 4},
    {607, "Salada de fruta", 6, 62, 4},
    {608, "Ananás fresco", 6, 62, 4},
};

constexpr Employee kEmployees[] = {
    {1, "Ana Ferreira"}, {2, "João Silva"},     {3, "Maria Santos"},
    {4, "Rui Costa"},    {5, "Sofia Almeida"},  {6, "Pedro Oliveira"},
};

constexpr const char* kComments[] = {
    "Sem sal",       "Bem passado",  "Mal passado",   "Ao ponto",        "Sem cebola",
    "Sem gelo",      "Molho à parte", "Para partilhar", "Sem glúten",     "Alergia a marisco",
    "Pouco picante", "Com limão",    "Servir primeiro", "Dividir em dois", "Sem natas",
};

// The centre of a product known to this catalogue; products added by hand go to the first centre.
int CentreOf(int codigo, int fallback) {
    // The match is by code alone, so a product in a hand-made database that reuses one of these
    // codes gets the centre listed here.
    for (const Product& p : kProducts)
        if (p.codigo == codigo) return p.centre;
    return fallback;
}

// ---------------------------------------------------------------------------------------------
// SQLite helpers

class Statement;

// Owns one SQLite connection. Statement and Transaction objects borrow it, so they must be
// destroyed before it; callers ensure this by declaring the Database first.
class Database {
public:
    // Opens an existing file (create = false) or creates it.
    Database(const std::string& file, bool create) {
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually returns a handle even when opening fails, and that handle holds the
            // error text. The text is copied before closing, and the handle is closed here because
            // the destructor does not run for a constructor that throws.
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw DbError(file + ": " + msg);
        }
        sqlite3_busy_timeout(db_, 5000);  // monitors share the file and write to it too
    }
    // sqlite3_close refuses to close a connection that still has unfinalised statements, which is
    // why the statements have to go first.
    ~Database() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more SQL statements that need no parameters and return nothing of interest.
    // SQLite allocates the error text, so it is copied into the exception message and then freed.
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw DbError(msg);
        }
    }
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// Wraps one prepared statement that can be run many times. The usual cycle is Bind, then Run for a
// command, or Bind, Step, read columns and Reset for a query. Parameters are numbered from 1,
// result columns from 0.
class Statement {
public:
    Statement(Database& db, const char* sql) : db_(db.Handle()) {
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The overloads pick the SQLite type from the C++ type. A long fits both the int and the
    // double version equally well and does not compile, so callers cast it first.
    Statement& Bind(int i, int v) { return Check(sqlite3_bind_int(stmt_, i, v)); }
    Statement& Bind(int i, double v) { return Check(sqlite3_bind_double(stmt_, i, v)); }
    Statement& Bind(int i, std::string_view v) {
        // The length is passed because a string_view need not end in a zero byte. SQLITE_TRANSIENT
        // makes SQLite take its own copy, so the caller's text may be a temporary.
        return Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // An empty optional becomes SQL NULL, which is how a subfamily without its own colour is
    // stored.
    Statement& Bind(int i, std::optional<int> v) { return v ? Bind(i, *v) : Check(sqlite3_bind_null(stmt_, i)); }

    // Steps once; true while a row is available.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw DbError(sqlite3_errmsg(db_));
    }
    // Runs a command to its end and makes the statement ready for new bindings.
    void Run() {
        while (Step()) {
        }
        // SQLite rejects new bindings on a statement that has been stepped and not reset. Clearing
        // them as well means a parameter left unbound next time is NULL rather than the previous
        // row's value.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // For queries read with Step: without the reset, the next Step would go on with the old result
    // instead of running the query again.
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // Valid only after Step has returned true. SQL NULL reads as 0.
    int Int(int col) const { return sqlite3_column_int(stmt_, col); }
    std::string Text(int col) const {
        // SQLite returns a null pointer for SQL NULL, which becomes an empty string here. The text
        // is copied because the pointer does not outlive the next step or reset.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p) : std::string();
    }

private:
    // Returning the statement itself is what lets Bind calls be chained and end in Run.
    Statement& Check(int rc) {
        if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
        return *this;
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// One transaction that takes the write lock at once and rolls back unless committed.
class Transaction {
public:
    // Taking the write lock before the first read means no other connection can write between a
    // value read here and the change based on it. If another writer holds the lock, SQLite retries
    // for the busy timeout of 5000 ms and then the constructor throws.
    explicit Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        // Calls SQLite directly because Exec can throw, and an exception leaving a destructor ends
        // the program. A failed rollback is therefore ignored.
        if (!done_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        db_.Exec("COMMIT");
        // Set only after COMMIT has succeeded; if Exec throws, the destructor still rolls back.
        done_ = true;
    }

private:
    Database& db_;
    bool done_ = false;
};

// Returns the first column of the first row, or 0 when the query yields no row.
int QueryInt(Database& db, const char* sql) {
    Statement s(db, sql);
    return s.Step() ? s.Int(0) : 0;
}

// Local time as SQLite's datetime('now','localtime') writes it.
std::string LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // The text has 19 characters for a four-digit year, so 32 bytes leave room to spare.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Arguments

struct Args {
    std::string command;
    std::string file;
    bool force = false;
    double rate = 6.0;
    // An empty optional means the option was not given. For run, having neither duration nor
    // orders means there is no limit; for fill, orders and linesPerOrder are both required.
    std::optional<double> duration;
    std::optional<long> orders;
    std::optional<long> linesPerOrder;
    std::optional<int> centre;
    std::optional<std::uint64_t> seed;
    bool quiet = false;
};

double ParseNumber(const std::string& opt, const std::string& text, double min) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        // Text that does not start with a number and values out of range both raise an exception;
        // zero sends them into the same check as other bad input.
        used = 0;
    }
    // The whole text must be consumed, so "6x" fails with used = 1 and size 2. Writing !(v >= min)
    // instead of v < min also rejects NaN, for which every comparison is false.
    if (used == 0 || used != text.size() || !(v >= min)) throw UsageError(opt + ": not a valid number: " + text);
    return v;
}

// Works like ParseNumber for whole numbers: "2.5" is refused because parsing stops at the point
// with used = 1.
long ParseInteger(const std::string& opt, const std::string& text, long min) {
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || v < min) throw UsageError(opt + ": not a valid count: " + text);
    return v;
}

// Each option is accepted only together with the command it belongs to, so "--force" after run
// falls through to the unknown option error. Options and FILE may come in any order after the
// command.
Args ParseArgs(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) throw UsageError("no command given");
    Args args;
    args.command = a[0];
    if (args.command != "init" && args.command != "run" && args.command != "fill")
        throw UsageError("unknown command: " + args.command);
    std::size_t i = 1;
    // Moves i on to the value, so the loop's own increment then skips past it. The vector never
    // changes size, so references to its elements stay valid.
    auto value = [&](const std::string& opt) -> const std::string& {
        if (i + 1 >= a.size()) throw UsageError(opt + " needs a value");
        return a[++i];
    };
    for (; i < a.size(); ++i) {
        const std::string& s = a[i];
        const std::string& cmd = args.command;
        if (s == "--force" && cmd == "init") {
            args.force = true;
        } else if (s == "--rate" && cmd == "run") {
            args.rate = ParseNumber(s, value(s), 0.0);
        } else if (s == "--duration" && cmd == "run") {
            args.duration = ParseNumber(s, value(s), 0.0);
        } else if (s == "--orders" && (cmd == "run" || cmd == "fill")) {
            args.orders = ParseInteger(s, value(s), 1);
        } else if (s == "--seed" && cmd == "run") {
            args.seed = static_cast<std::uint64_t>(ParseInteger(s, value(s), 0));
        } else if (s == "--quiet" && cmd == "run") {
            args.quiet = true;
        } else if (s == "--lines-per-order" && cmd == "fill") {
            args.linesPerOrder = ParseInteger(s, value(s), 1);
        } else if (s == "--centre" && cmd == "fill") {
            args.centre = static_cast<int>(ParseInteger(s, value(s), 0));
        } else if (!s.empty() && s[0] == '-') {
            // Comes after the known options, so anything else that starts with a dash is an error
            // and never taken as the file name.
            throw UsageError("unknown option for " + cmd + ": " + s);
        } else if (args.file.empty()) {
            args.file = s;
        } else {
            throw UsageError("unexpected argument: " + s);
        }
    }
    if (args.file.empty()) throw UsageError(args.command + " needs a FILE");
    if (args.duration && args.orders) throw UsageError("give either --duration or --orders, not both");
    if (args.command == "fill" && (!args.orders || !args.linesPerOrder))
        throw UsageError("fill needs --orders and --lines-per-order");
    return args;
}

// ---------------------------------------------------------------------------------------------
// init

void CreateCatalogue(Database& db) {
    // SQLite cannot switch to WAL inside a transaction, so this must come before tx. WAL lets
    // readers go on while one connection writes.
    db.Exec("PRAGMA journal_mode=WAL");
    // The schema and all rows are committed together, so other connections see either the full
    // catalogue or none of it.
    Transaction tx(db);
    db.Exec(kKitchenSchema);
    Statement centre(db, "INSERT INTO centrosprod (codigo, descricao) VALUES (?1, ?2)");
    for (const Centre& c : kCentres) centre.Bind(1, c.codigo).Bind(2, c.descricao).Run();
    Statement family(db, "INSERT INTO familias (codigo, descricao, fundo) VALUES (?1, ?2, ?3)");
    for (const Family& f : kFamilies) family.Bind(1, f.codigo).Bind(2, f.descricao).Bind(3, f.fundo).Run();
    Statement sub(db, "INSERT INTO subfamilias (codigo, descricao, fundo) VALUES (?1, ?2, ?3)");
    for (const SubFamily& f : kSubFamilies) sub.Bind(1, f.codigo).Bind(2, f.descricao).Bind(3, f.fundo).Run();
    Statement product(db, "INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (?1, ?2, ?3, ?4)");
    for (const Product& p : kProducts)
        product.Bind(1, p.codigo).Bind(2, p.descricao).Bind(3, p.familia).Bind(4, p.subfam).Run();
    Statement employee(db, "INSERT INTO empregados (codigo, nome) VALUES (?1, ?2)");
    for (const Employee& e : kEmployees) employee.Bind(1, e.codigo).Bind(2, e.nome).Run();
    tx.Commit();
}

void RemoveDatabaseFiles(const std::string& file) {
    // The side files must go too, since SQLite could otherwise try to apply a leftover log or
    // journal to the new database. remove only returns false for a file that does not exist, but
    // throws on other failures.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file + suffix);
}

int Init(const Args& args) {
    std::error_code ec;
    if (std::filesystem::exists(args.file, ec) && !args.force) {
        std::fprintf(stderr, "fornalha-sim: %s already exists (use --force to replace it)\n", args.file.c_str());
        return kExitError;
    }
    // Reached only if no file was found or --force was given. Any old files are removed first,
    // because the schema and catalogue are meant for an empty database.
    RemoveDatabaseFiles(args.file);
    Database db(args.file, true);
    CreateCatalogue(db);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// run

std::atomic<bool> g_stop{false};

// A signal handler may do very little, so it only sets the flag. Run polls it between orders and
// while waiting, so an order already begun is completed first.
extern "C" void OnStopSignal(int) { g_stop = true; }

void InstallStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a sleeping wait ends at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

struct MenuItem {
    int codigo;
    std::string descricao;
    int centre;
};

// The products to sell, read from the database so hand-made catalogues work as well.
std::vector<MenuItem> LoadMenu(Database& db) {
    // MIN over an empty table is NULL, so a database without centres uses 1 as the fallback.
    int firstCentre = QueryInt(db, "SELECT COALESCE(MIN(codigo), 1) FROM centrosprod");
    std::vector<MenuItem> menu;
    Statement s(db, "SELECT codigo, COALESCE(descricao, '') FROM produtos ORDER BY codigo");
    while (s.Step()) menu.push_back({s.Int(0), s.Text(1), CentreOf(s.Int(0), firstCentre)});
    // The random picks in PlaceOrder and the modulo in Fill both need at least one product, so an
    // empty menu stops here.
    if (menu.empty()) throw DbError("the database has no products (create it with: fornalha-sim init FILE)");
    return menu;
}

std::vector<int> LoadEmployees(Database& db) {
    std::vector<int> codes;
    Statement s(db, "SELECT codigo FROM empregados ORDER BY codigo");
    while (s.Step()) codes.push_back(s.Int(0));
    // Guarantees a non-empty list, which PlaceOrder relies on when it picks an index up to size -
    // 1.
    if (codes.empty()) codes.push_back(1);
    return codes;
}

// Generates orders and cancellations for run. The menu and employees are read once at
// construction, so later changes to those tables are not noticed, and the statements are prepared
// once and reused. All choices come from one random engine, so a seed repeats the same orders as
// long as the database gives the same answers.
class OrderMaker {
public:
    // Throws DbError if the database has no products or a statement cannot be prepared. The
    // database must outlive this object.
    OrderMaker(Database& db, std::uint64_t seed)
        : db_(db),
          menu_(LoadMenu(db)),
          employees_(LoadEmployees(db)),
          rng_(seed),
          nextNumber_(db, "SELECT COALESCE(MAX(numero), 0) + 1 FROM pedidos"),
          insertOrder_(db,
                       "INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) "
                       "VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6)"),
          insertLine_(db,
                      "INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, status, "
                      "obs, id2, impressora) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9, 0, ?10)"),
          countOpen_(db, "SELECT COUNT(*) FROM pedidosext WHERE status IN (0, 10)"),
          pickOpen_(db, "SELECT id FROM pedidosext WHERE status IN (0, 10) ORDER BY id LIMIT 1 OFFSET ?1"),
          cancel_(db, "UPDATE pedidosext SET status = 2 WHERE id = ?1 AND status IN (0, 10)") {}

    // Places one order in its own transaction; returns the number of lines.
    int PlaceOrder() {
        std::time_t now = std::time(nullptr);
        const std::string data = LocalTime(now);
        // The end time is 3 to 30 whole minutes after the order time.
        const std::string fim = LocalTime(now + Between(3, 30) * 60);
        const int mesa = PickPlace();
        // Only places below 1000 can have a seat number, and about one in five gets one from 1 to
        // 6; otherwise it is 0.
        const int lugar = mesa < 1000 && Chance(0.2) ? Between(1, 6) : 0;
        const int emp = employees_[Between(0, static_cast<int>(employees_.size()) - 1)];
        const int lines = PickLineCount();

        Transaction tx(db_);
        // The number is read under the write lock, so two simulators on one file cannot take the
        // same one. With 41 as the highest number the order becomes 42; an empty table gives 1.
        nextNumber_.Step();
        const int numero = nextNumber_.Int(0);
        nextNumber_.Reset();
        insertOrder_.Bind(1, numero).Bind(2, data).Bind(3, fim).Bind(4, mesa).Bind(5, lugar).Bind(6, emp).Run();
        for (int i = 0; i < lines; ++i) {
            const MenuItem& item = menu_[Between(0, static_cast<int>(menu_.size()) - 1)];
            // About 12 percent of the lines carry a remark. The obs column is bound to 1 when
            // there is remark text and to 0 otherwise.
            const char* comment = Chance(0.12) ? kComments[Between(0, static_cast<int>(std::size(kComments)) - 1)] : "";
            insertLine_.Bind(1, numero)
                .Bind(2, mesa)
                .Bind(3, lugar)
                .Bind(4, data)
                .Bind(5, item.codigo)
                .Bind(6, item.descricao)
                .Bind(7, PickQuantity())
                .Bind(8, std::string_view(comment))
                .Bind(9, *comment ? 1 : 0)
                .Bind(10, item.centre)
                .Run();
        }
        tx.Commit();
        return lines;
    }

    // Now and then a waiter cancels a line that the kitchen has not finished; true when one was cancelled.
    bool MaybeCancel() {
        // Decided before the transaction starts, so in about 96 percent of calls the database is
        // not touched.
        if (!Chance(0.04)) return false;
        Transaction tx(db_);
        countOpen_.Step();
        const int open = countOpen_.Int(0);
        countOpen_.Reset();
        // Leaving without Commit makes the transaction roll back, which only releases the lock as
        // nothing was changed.
        if (open == 0) return false;
        // The offset counts from 0, so 5 open lines give 0 to 4. The count still holds when the
        // row is picked because both happen under the same write lock.
        pickOpen_.Bind(1, Between(0, open - 1));
        const bool found = pickOpen_.Step();
        const int id = found ? pickOpen_.Int(0) : 0;
        pickOpen_.Reset();
        if (!found) return false;
        cancel_.Bind(1, id).Run();
        // Read straight after the update, since SQLite reports the count for the latest change on
        // the connection.
        const bool changed = sqlite3_changes(db_.Handle()) > 0;
        tx.Commit();
        return changed;
    }

private:
    // Both ends are included, and lo must not exceed hi.
    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    // Tables 1..40 mostly; now and then a counter sale (1000+) or a card (2000+).
    int PickPlace() {
        // Gives 78 percent tables, 12 percent places 1001 to 1030 and 10 percent places 2001 to
        // 2150.
        const int r = Between(1, 100);
        if (r <= 78) return Between(1, 40);
        if (r <= 90) return 1000 + Between(1, 30);
        return 2000 + Between(1, 150);
    }
    // Small orders are the most common.
    int PickLineCount() {
        // The weights add up to 100, so each is a percentage: one line in 14 percent of orders,
        // nine in 3 percent, and 3.8 lines on average.
        static constexpr int weights[] = {14, 20, 18, 15, 11, 8, 6, 5, 3};  // 1..9 lines
        return 1 + std::discrete_distribution<int>(std::begin(weights), std::end(weights))(rng_);
    }
    double PickQuantity() {
        static constexpr double quantities[] = {1, 2, 3, 4, 0.5, 1.5, 0.25};
        // Matched by position with quantities and adding up to 100: 62 percent of lines have
        // quantity 1, and 2 percent have 0.25. The two arrays must keep the same length.
        static constexpr int weights[] = {62, 16, 6, 2, 7, 5, 2};
        return quantities[std::discrete_distribution<int>(std::begin(weights), std::end(weights))(rng_)];
    }

    Database& db_;
    std::vector<MenuItem> menu_;
    std::vector<int> employees_;
    std::mt19937_64 rng_;
    // Members are initialised in declaration order, whatever order the constructor lists them in,
    // so the menu, employees and engine are ready before these statements are prepared.
    Statement nextNumber_, insertOrder_, insertLine_, countOpen_, pickOpen_, cancel_;
};

// Reports the running totals on standard output. A terminal gets one line that is rewritten after
// each order; a file or pipe gets a separate line at every tenth order and at the end.
class Progress {
public:
    explicit Progress(bool quiet) : quiet_(quiet), terminal_(isatty(STDOUT_FILENO) == 1) {}

    void Update(long orders, long lines, long cancellations, double elapsed, bool last) {
        if (quiet_) return;
        char text[160];
        std::snprintf(text, sizeof text, "orders %ld, lines %ld, cancellations %ld, elapsed %.0f s", orders, lines,
                      cancellations, elapsed);
        if (terminal_) {
            // The carriage return goes back to the start of the line and the escape sequence
            // clears what is left of the old text. Only the last update moves to a new line.
            std::printf("\r%s\x1b[K%s", text, last ? "\n" : "");
        } else if ((last && orders != printed_) || (!last && orders % 10 == 0)) {
            std::printf("%s\n", text);
            printed_ = orders;
        }
        // Without a newline, or when writing to a pipe, the text could otherwise stay in the
        // buffer for a long time.
        std::fflush(stdout);
    }

private:
    bool quiet_;
    bool terminal_;
    long printed_ = -1;  // the order count of the last line written when not on a terminal
};

// Places orders until the order count or duration is reached or a signal arrives, then prints the
// totals. A stop by signal also returns 0.
int Run(const Args& args) {
    if (!std::filesystem::exists(args.file)) throw DbError(args.file + ": no such file (create it with: fornalha-sim init FILE)");
    Database db(args.file, false);
    const std::uint64_t seed = args.seed ? *args.seed : std::random_device{}();
    OrderMaker maker(db, seed);
    InstallStopHandlers();

    using Clock = std::chrono::steady_clock;
    // The steady clock is used for all waiting and timing, so a change to the system time does not
    // disturb the run.
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Waiting times have their own engine, so drawing them does not shift the order choices: a
    // seed leads to the same draws in OrderMaker at any rate.
    std::mt19937_64 pace(seed ^ 0x9e3779b97f4a7c15ULL);
    Progress progress(args.quiet);
    long orders = 0, lines = 0, cancellations = 0;
    // Due at once, so the first order is placed without waiting.
    auto due = Clock::now();

    while (!g_stop) {
        if (args.orders && orders >= *args.orders) break;
        if (args.duration && elapsed() >= *args.duration) break;
        if (args.rate > 0) {
            // Wait for the next order in small steps so a signal or the end of the run is seen quickly.
            while (!g_stop && Clock::now() < due) {
                // This leaves only the inner wait; the check after it then ends the run before
                // another order is placed.
                if (args.duration && elapsed() >= *args.duration) break;
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(100)));
            }
            if (g_stop || (args.duration && elapsed() >= *args.duration)) break;
        }
        lines += maker.PlaceOrder();
        ++orders;
        if (maker.MaybeCancel()) ++cancellations;
        progress.Update(orders, lines, cancellations, elapsed(), false);
        if (args.rate > 0) {
            // Orders arrive unevenly: between half and one and a half times the mean interval.
            const double mean = 60.0 / args.rate;
            // At the default rate of 6 per minute the mean is 10 seconds, so the gap lies between
            // 5 and 15.
            const double gap = mean * std::uniform_real_distribution<double>(0.5, 1.5)(pace);
            // Counted from now, after the order has been stored, so a slow write delays the next
            // order and does not cause a burst to catch up.
            due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap));
        }
    }
    progress.Update(orders, lines, cancellations, elapsed(), true);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// fill

// Exactly N orders of K lines each, all already shown, in one transaction; the same every time
// except for the clock. Order i is placed i seconds after the first, which is N seconds ago.
int Fill(const Args& args) {
    // Checked before opening, because opening with create = true would itself bring the file into
    // being. An existing database keeps its catalogue and orders, and the new orders are added to
    // them.
    const bool created = !std::filesystem::exists(args.file);
    Database db(args.file, created);
    if (created) CreateCatalogue(db);

    std::vector<MenuItem> menu;
    for (const MenuItem& item : LoadMenu(db))
        if (!args.centre || item.centre == *args.centre) menu.push_back(item);
    // LoadMenu already throws for an empty product table, so the list can be empty here only when
    // a centre was given, and reading args.centre is valid.
    if (menu.empty()) throw DbError("no products of centre " + std::to_string(*args.centre));

    Transaction tx(db);
    // Read once inside the transaction and then counted up in memory; the write lock keeps other
    // connections from adding numbers in between.
    int numero = QueryInt(db, "SELECT COALESCE(MAX(numero), 0) FROM pedidos");
    Statement insertOrder(db,
                          "INSERT INTO pedidos (numero, data, inicio, fim, mesa, lugar, emp) "
                          "VALUES (?1, ?2, ?2, ?3, ?4, 0, 1)");
    Statement insertLine(db,
                         "INSERT INTO pedidosext (numero, mesa, lugar, data, codigo, descricao, qtd, comentario, "
                         "status, obs, id2, impressora) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6, '', 10, 0, 0, ?7)");
    // With 3 orders they are placed 3, 2 and 1 seconds before now, so none lies in the future.
    const std::time_t base = std::time(nullptr) - static_cast<std::time_t>(*args.orders);
    std::size_t next = 0;
    for (long i = 0; i < *args.orders; ++i) {
        ++numero;
        const std::string inicio = LocalTime(base + i);
        const std::string fim = LocalTime(base + i + 15 * 60);
        // Tables go round from 1 to 40: order index 39 gets table 40 and index 40 gets table 1
        // again.
        const int mesa = static_cast<int>(i % 40) + 1;
        insertOrder.Bind(1, numero).Bind(2, inicio).Bind(3, fim).Bind(4, mesa).Run();
        for (long k = 0; k < *args.linesPerOrder; ++k) {
            // next runs on across orders, so the products are used in turn. With 8 products and 3
            // lines per order, the third order takes the last two products and then the first.
            const MenuItem& item = menu[next++ % menu.size()];
            insertLine.Bind(1, numero)
                .Bind(2, mesa)
                .Bind(3, inicio)
                .Bind(4, item.codigo)
                .Bind(5, item.descricao)
                .Bind(6, static_cast<int>(1 + k % 2))
                .Bind(7, item.centre)
                .Run();
        }
    }
    tx.Commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared outside the try block because the second one needs it too.
    Args args;
    try {
        args = ParseArgs(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "fornalha-sim: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    }
    try {
        if (args.command == "init") return Init(args);
        if (args.command == "run") return Run(args);
        // ParseArgs lets only the three commands through, so what remains here is fill.
        return Fill(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fornalha-sim: %s\n", e.what());
        return kExitError;
    }
}

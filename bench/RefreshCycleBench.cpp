// One refresh cycle of a full large board (20 panels of six lines, family colours on) on SQLite,
// next to the same 143 reads done through the bare SQLite C API.
//
// The database is made by fornalha-sim fill: every line is already shown (status 10), so a cycle only
// reads. Reads per cycle: q_pedidos once, q_pedidosext per panel (20), q_prodcolor per line (120),
// q_totpedidos and q_esgot once each.
#include "board/MonitorSettings.h"
#include "board/RefreshCycle.h"
#include "board/StatementCatalogue.h"
#include "board/_dm.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPanels = 20;
constexpr int kReadsPerCycle = 1 + kPanels + kPanels * LinesPerPanel + 2;

QString g_database;

MonitorSettings LargeBoardSettings() {
    MonitorSettings s;
    s.ScreenWidth = 1280;
    s.ScreenHeight = 1024;
    s.FamilyColours = true;
    s.DeriveScreen();
    return s;
}

// --- the program's own cycle ------------------------------------------------------------------

void BM_RefreshCycle(benchmark::State& state) {
    Tdm dm;
    dm.cn.OpenInitString(u"Provider=SQLite;Data Source="_qs + g_database);
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet esgot{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings = LargeBoardSettings();
    BindCentreRange(settings, dm, totals);
    OrderBoard board;
    RefreshCycle cycle(dm, totals, esgot, settings, board, SystemNow, nullptr, nullptr);

    for (auto _ : state) {
        cycle.Run();
        benchmark::ClobberMemory();
    }

    // The figures only count if the cycle really filled the whole board.
    int lines = 0;
    for (int n = 1; n <= kPanels; ++n)
        for (const OrderLine& line : board.Panels[n].Lines) lines += board.Panels[n].Occupied && line.Filled;
    if (settings.PanelCount != kPanels || lines != kPanels * LinesPerPanel || totals.IsEmpty())
        state.SkipWithError("the cycle did not fill 20 panels of six lines");
    state.counters["reads"] = kReadsPerCycle;
    state.counters["reads/s"] = benchmark::Counter(double(kReadsPerCycle) * state.iterations(), benchmark::Counter::kIsRate);
}

// --- the same reads through the C API ---------------------------------------------------------

struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const QString& file) {
        if (sqlite3_open_v2(file.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_exec(handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    ~Db() { sqlite3_close(handle); }
};

// One statement of the catalogue in its SQLite text, bound by parameter name.
class Stmt {
public:
    Stmt(sqlite3* db, const char* name)
        : db_(db), text_(SqliteTexts(FindStatementDef(name)).front().toStdString()) {}
    ~Stmt() { sqlite3_finalize(stmt_); }

    void Prepare() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (sqlite3_prepare_v2(db_, text_.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    void Bind(const char* param, int value) {
        const int i = sqlite3_bind_parameter_index(stmt_, param);
        if (i > 0) sqlite3_bind_int(stmt_, i, value);
    }
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return false;
    }
    int Int(int column) const { return sqlite3_column_int(stmt_, column); }
    // Reads every column of the current row as the program does (numbers as numbers, text as text).
    std::size_t ReadRow() const {
        std::size_t sum = 0;
        const int n = sqlite3_column_count(stmt_);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER: sum += static_cast<std::size_t>(sqlite3_column_int64(stmt_, i)); break;
            case SQLITE_FLOAT: sum += static_cast<std::size_t>(sqlite3_column_double(stmt_, i)); break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
                sum += std::string(text, sqlite3_column_bytes(stmt_, i)).size();
                break;
            }
            case SQLITE_BLOB: sum += sqlite3_column_bytes(stmt_, i); break;
            default: break;
            }
        }
        return sum;
    }

private:
    sqlite3* db_;
    std::string text_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct CycleStatements {
    explicit CycleStatements(sqlite3* db)
        : pedidos(db, "q_pedidos"), pedidosext(db, "q_pedidosext"), prodcolor(db, "q_prodcolor"),
          totpedidos(db, "q_totpedidos"), esgot(db, "q_esgot") {}
    Stmt pedidos, pedidosext, prodcolor, totpedidos, esgot;
};

struct CycleResult {
    int reads = 0;
    int lines = 0;
    std::size_t checksum = 0;
};

// One cycle's reads; with prepareEach every execution prepares its statement anew, as the program does.
CycleResult BareCycle(CycleStatements& s, bool prepareEach) {
    CycleResult r;
    auto start = [&](Stmt& st) {
        if (prepareEach) st.Prepare();
        else st.Reset();
        st.Bind(":cinicial", 0);
        st.Bind(":cfinal", 999999999);
        ++r.reads;
    };
    std::vector<int> orders;
    start(s.pedidos);
    while (s.pedidos.Step() && static_cast<int>(orders.size()) < kPanels) {
        r.checksum += s.pedidos.ReadRow();
        orders.push_back(s.pedidos.Int(0));
    }
    for (int numero : orders) {
        start(s.pedidosext);
        s.pedidosext.Bind(":numero", numero);
        std::vector<int> products;
        while (s.pedidosext.Step()) {
            r.checksum += s.pedidosext.ReadRow();
            products.push_back(s.pedidosext.Int(5)); // codigo
        }
        for (int codigo : products) {
            start(s.prodcolor);
            s.prodcolor.Bind(":codigo", codigo);
            while (s.prodcolor.Step()) r.checksum += s.prodcolor.ReadRow();
            ++r.lines;
        }
    }
    for (Stmt* st : {&s.totpedidos, &s.esgot}) {
        start(*st);
        while (st->Step()) r.checksum += st->ReadRow();
    }
    return r;
}

void BareSqlite(benchmark::State& state, bool prepareEach) {
    Db db(g_database);
    CycleStatements statements(db.handle);
    if (!prepareEach)
        for (Stmt* st : {&statements.pedidos, &statements.pedidosext, &statements.prodcolor, &statements.totpedidos,
                         &statements.esgot})
            st->Prepare();
    CycleResult last;
    for (auto _ : state) {
        last = BareCycle(statements, prepareEach);
        benchmark::DoNotOptimize(last.checksum);
    }
    if (last.reads != kReadsPerCycle || last.lines != kPanels * LinesPerPanel)
        state.SkipWithError("the bare cycle did not make 143 reads over 120 lines");
    state.counters["reads"] = last.reads;
    state.counters["reads/s"] = benchmark::Counter(double(last.reads) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BareSqlitePreparedPerRead(benchmark::State& state) { BareSqlite(state, true); }
void BM_BareSqlitePreparedOnce(benchmark::State& state) { BareSqlite(state, false); }

BENCHMARK(BM_RefreshCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqlitePreparedPerRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqlitePreparedOnce)->Unit(benchmark::kMicrosecond);

// The console report, followed by how many times slower the program's cycle is than each bare variant
// (by the median when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) last_[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double cycle = Time("BM_RefreshCycle");
        for (const char* bare : {"BM_BareSqlitePreparedPerRead", "BM_BareSqlitePreparedOnce"}) {
            const double t = Time(bare);
            if (cycle > 0 && t > 0)
                std::printf("ratio RefreshCycle / %s: %.2f (%.0f us / %.0f us per cycle)\n", bare + 3, cycle / t, cycle, t);
        }
    }

private:
    double Time(const std::string& name) const {
        if (auto it = median_.find(name); it != median_.end()) return it->second;
        if (auto it = last_.find(name); it != last_.end()) return it->second;
        return 0;
    }
    std::map<std::string, double> last_, median_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "fornalha-bench: no temporary folder\n");
        return 1;
    }
    g_database = dir.filePath(u"cozinha.db"_qs);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedChannels);
    sim.start(QStringLiteral(FORNALHA_SIM),
              {u"fill"_qs, g_database, u"--orders"_qs, QString::number(kPanels), u"--lines-per-order"_qs,
               QString::number(LinesPerPanel)});
    if (!sim.waitForFinished(60000) || sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0) {
        std::fprintf(stderr, "fornalha-bench: fornalha-sim fill failed\n");
        return 1;
    }

    RatioReporter reporter(isatty(fileno(stdout)) ? RatioReporter::OO_Defaults : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The refresh cycle of a full large board (20 panels of six lines, family colours on).
//
// The database is made by fornalha-sim fill: every line is already shown (status 10), so a cycle only
// reads. The lines of the page are read in one of two ways:
//   per order (the earlier way): q_pedidos, q_pedidosext per panel (20), q_prodcolor per line (120),
//     q_totpedidos and q_esgot: 143 statements;
//   per page (the program's way): q_pedidos, q_paginaextcor once, q_totpedidos and q_esgot: 4 statements.
//
// First the google-benchmark report: the cycle's database work in each way, next to the same reads through
// the bare SQLite C API, in repetitions shuffled together (mean, median and spread). Then the same pairs run
// in turns, which gives the ratios. Then the round-trip tables: whole cycles with a simulated round trip added
// to every statement (0, 0.3 and 3 ms), before (per order, run on the screen's thread, which is busy all along)
// and now (per page on the database thread, the main window rendering the answer), with the screen's thread
// watched cycle by cycle, and both ways over fornalha-tds on loopback, where the server counts the round trips.
// The targets are checked on medians, so that one run gives the verdict the next one gives, and printed as PASS
// or FAIL; a miss does not change the exit code.
#include "db/DatabaseThread.h"
#include "db/SqliteFunctions.h"
#include "db/StatementCatalogue.h"
#include "db/StatementObserver.h"
#include "db/_dm.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/RefreshCycle.h"
#include "ui/Dialogs.h"
#include "platform/LocaleFormats.h"
#include "platform/TonePlayer.h"
#include "ui/TicketPanel.h"
#include "ui/_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using std::chrono::microseconds;

constexpr int kPanels = 20;
constexpr int kLines = kPanels * LinesPerPanel;
constexpr int kPerOrderStatements = 1 + kPanels + kLines + 2;
constexpr int kPerPageStatements = 4;

// Targets.
constexpr double kSlowCycleTargetMs = 25;  // with a 3 ms round trip, a cycle ends within this
constexpr double kScreenBusyTargetMs = 16; // the screen's thread is never busy longer at a stretch
constexpr double kBareRatioTarget = 1.5;   // with no delay, a cycle against the bare C API doing the same reads
constexpr int kRoundTripTarget = 5;        // round trips per full board, writes aside

QString g_database;

MonitorSettings LargeBoardSettings() {
    MonitorSettings s;
    s.ScreenWidth = 1280;
    s.ScreenHeight = 1024;
    s.FamilyColours = true;
    s.DeriveScreen();
    return s;
}

int FilledLines(const OrderBoard& board) {
    int lines = 0;
    for (int n = 1; n <= kPanels; ++n)
        for (const OrderLine& line : board.Panels[n].Lines)
            lines += board.Panels[n].Occupied && line.Filled;
    return lines;
}

// Counts the statements each connection sends and holds each one back by a simulated network round trip (none
// unless set), on whichever thread the connection runs.
class RoundTrips final : public StatementObserver {
public:
    void SetDelay(microseconds delay) { delayUs_.store(delay.count()); }
    long long Statements(const TConnection& cn) {
        const std::lock_guard lock(mutex_);
        return statements_[&cn];
    }
    void BeforeStatement(const TConnection& cn) override {
        {
            const std::lock_guard lock(mutex_);
            ++statements_[&cn];
        }
        if (const long long us = delayUs_.load(); us > 0) std::this_thread::sleep_for(microseconds(us));
    }

private:
    std::atomic<long long> delayUs_{0};
    std::mutex mutex_;
    std::map<const TConnection*, long long> statements_;
};
RoundTrips g_roundTrips;

// --- the program's cycle ----------------------------------------------------------------------

// One monitor's statements on their own connection, running cycles on the calling thread. Per page, a cycle
// is the database thread's job as the main window posts it (a snapshot of the board, the clock read once);
// per order, the earlier cycle over the board itself, reading the clock for each panel. `at` fixes the clock.
struct DirectCycle {
    explicit DirectCycle(const QString& initString, LineReads reads) : reads(reads) {
        dm.cn.OpenInitString(initString);
        BindCentreRange(settings, dm, totals);
    }
    void Run(std::optional<QDateTime> at = {}) {
        if (reads == LineReads::PerPage) {
            BoardSnapshot done =
                RunSnapshotCycle(dm, totals, soldOut, settings, board, at.value_or(SystemNow()), nullptr);
            if (!done.error.isEmpty()) throw std::runtime_error(done.error.toStdString());
            board = done.board;
            return;
        }
        Clock clock = SystemNow;
        if (at) clock = [at] { return *at; };
        RefreshCycle cycle(dm, totals, soldOut, settings, board, clock, nullptr, nullptr);
        cycle.SetLineReads(reads);
        cycle.Run();
    }
    LineReads reads;
    Tdm dm;
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet soldOut{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings = LargeBoardSettings();
    OrderBoard board;
};

void Cycle(benchmark::State& state, LineReads reads) {
    DirectCycle c(u"Provider=SQLite;Data Source="_qs + g_database, reads);
    c.Run(); // prepares the statements
    const long long before = g_roundTrips.Statements(c.dm.cn);
    for (auto _ : state) {
        c.Run();
        benchmark::ClobberMemory();
    }
    // The figures only count if the cycle really filled the whole board.
    if (c.settings.PanelCount != kPanels || FilledLines(c.board) != kLines || c.totals.IsEmpty())
        state.SkipWithError("the cycle did not fill 20 panels of six lines");
    const double statements = double(g_roundTrips.Statements(c.dm.cn) - before) / double(state.iterations());
    state.counters["statements"] = statements;
    state.counters["statements/s"] =
        benchmark::Counter(statements * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CyclePerOrder(benchmark::State& state) {
    Cycle(state, LineReads::PerOrder);
}
void BM_CyclePerPage(benchmark::State& state) {
    Cycle(state, LineReads::PerPage);
}

// --- the same reads through the C API ---------------------------------------------------------

struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const QString& file) {
        if (sqlite3_open_v2(file.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_exec(handle, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // What the statements' SQLite renderings use, as every connection of the program registers it.
        if (RegisterSqliteFunctions(handle) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(handle));
    }
    ~Db() { sqlite3_close(handle); }
};

// One statement of the catalogue in its SQLite text, bound by parameter name.
class Stmt {
public:
    Stmt(sqlite3* db, const char* name) : db_(db), text_(SqliteTexts(FindStatementDef(name)).front().toStdString()) {}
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
            case SQLITE_INTEGER:
                sum += static_cast<std::size_t>(sqlite3_column_int64(stmt_, i));
                break;
            case SQLITE_FLOAT:
                sum += static_cast<std::size_t>(sqlite3_column_double(stmt_, i));
                break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
                sum += std::string(text, sqlite3_column_bytes(stmt_, i)).size();
                break;
            }
            case SQLITE_BLOB:
                sum += sqlite3_column_bytes(stmt_, i);
                break;
            default:
                break;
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
          paginaextcor(db, "q_paginaextcor"), totpedidos(db, "q_totpedidos"), esgot(db, "q_esgot") {}
    std::vector<Stmt*> All() { return {&pedidos, &pedidosext, &prodcolor, &paginaextcor, &totpedidos, &esgot}; }
    Stmt pedidos, pedidosext, prodcolor, paginaextcor, totpedidos, esgot;
};

struct CycleResult {
    int reads = 0;
    int lines = 0;
    std::size_t checksum = 0;
};

// One cycle's reads, per order or per page; with prepareEach every execution prepares its statement anew.
CycleResult BareCycle(CycleStatements& s, LineReads reads, bool prepareEach) {
    CycleResult r;
    auto start = [&](Stmt& st) {
        if (prepareEach)
            st.Prepare();
        else
            st.Reset();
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
    if (reads == LineReads::PerPage && !orders.empty()) {
        start(s.paginaextcor);
        for (int i = 0; i < kMaxPanels; ++i) {
            char param[16];
            std::snprintf(param, sizeof param, ":numero%02d", i + 1);
            s.paginaextcor.Bind(param, orders[std::min<std::size_t>(i, orders.size() - 1)]);
        }
        while (s.paginaextcor.Step()) {
            r.checksum += s.paginaextcor.ReadRow();
            ++r.lines;
        }
    }
    for (int numero : reads == LineReads::PerOrder ? orders : std::vector<int>{}) {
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
            while (s.prodcolor.Step())
                r.checksum += s.prodcolor.ReadRow();
            ++r.lines;
        }
    }
    for (Stmt* st : {&s.totpedidos, &s.esgot}) {
        start(*st);
        while (st->Step())
            r.checksum += st->ReadRow();
    }
    return r;
}

void BareSqlite(benchmark::State& state, LineReads reads, bool prepareEach) {
    Db db(g_database);
    CycleStatements statements(db.handle);
    if (!prepareEach)
        for (Stmt* st : statements.All())
            st->Prepare();
    CycleResult last;
    for (auto _ : state) {
        last = BareCycle(statements, reads, prepareEach);
        benchmark::DoNotOptimize(last.checksum);
    }
    const int expected = reads == LineReads::PerOrder ? kPerOrderStatements : kPerPageStatements;
    if (last.reads != expected || last.lines != kLines)
        state.SkipWithError("the bare cycle did not make its reads over 120 lines");
    state.counters["statements"] = last.reads;
    state.counters["statements/s"] =
        benchmark::Counter(double(last.reads) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BarePerOrderPreparedPerRead(benchmark::State& state) {
    BareSqlite(state, LineReads::PerOrder, true);
}
void BM_BarePerOrderPreparedOnce(benchmark::State& state) {
    BareSqlite(state, LineReads::PerOrder, false);
}
void BM_BarePerPagePreparedOnce(benchmark::State& state) {
    BareSqlite(state, LineReads::PerPage, false);
}

// Each benchmark runs kRepetitions times for kRepetitionSeconds, the repetitions of all of them shuffled
// together (random interleaving, switched on in main), so a burst of load on the machine falls on a few
// repetitions of each rather than on every repetition of one; the report gives their mean, median and spread.
constexpr int kRepetitions = 5;
constexpr double kRepetitionSeconds = 0.1;

void Register(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->MinTime(kRepetitionSeconds)->ReportAggregatesOnly();
}
BENCHMARK(BM_CyclePerOrder)->Apply(Register);
BENCHMARK(BM_CyclePerPage)->Apply(Register);
BENCHMARK(BM_BarePerOrderPreparedPerRead)->Apply(Register);
BENCHMARK(BM_BarePerOrderPreparedOnce)->Apply(Register);
BENCHMARK(BM_BarePerPagePreparedOnce)->Apply(Register);

// --- how many times slower than the bare API: measured in turns ------------------------------------

// One measure over the repetitions of a row or a comparison.
struct Samples {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Median() const {
        if (values.empty()) return 0;
        std::vector<double> s = values;
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        return s[s.size() / 2];
    }
    double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

double MsSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The CPU time the calling thread has used, in ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The program's cycle against the bare API doing the same reads. The two run in turns, a few cycles each (the
// program first in one turn, the bare API first in the next), and each turn gives the ratio of the two sides'
// times; the median over the turns counts. A burst of load on the machine falls on both sides of a turn alike,
// and the median leaves aside the turns it upset.
struct Comparison {
    const char* name;
    Samples cycleUs, bareUs; // per cycle, on the clock
    Samples ratio;           // on the clock
    Samples cpuRatio;        // of the thread's own CPU time
};

Comparison CompareInTurns(const char* name, const std::function<void()>& cycle, const std::function<void()>& bare,
                          int turns, int cyclesPerTurn) {
    Comparison c{name, {}, {}, {}, {}};
    auto timed = [cyclesPerTurn](const std::function<void()>& run, double& wallUs, double& cpuMs) {
        QElapsedTimer t;
        const double cpu = ThreadCpuMs();
        t.start();
        for (int k = 0; k < cyclesPerTurn; ++k)
            run();
        wallUs = MsSince(t) * 1000 / cyclesPerTurn;
        cpuMs = ThreadCpuMs() - cpu;
    };
    for (int turn = 0; turn < turns; ++turn) {
        double cycleUs = 0, bareUs = 0, cycleCpu = 0, bareCpu = 0;
        if (turn % 2 == 0) {
            timed(cycle, cycleUs, cycleCpu);
            timed(bare, bareUs, bareCpu);
        } else {
            timed(bare, bareUs, bareCpu);
            timed(cycle, cycleUs, cycleCpu);
        }
        c.cycleUs.Add(cycleUs);
        c.bareUs.Add(bareUs);
        c.ratio.Add(cycleUs / bareUs);
        c.cpuRatio.Add(cycleCpu / bareCpu);
    }
    return c;
}

struct Ratios {
    std::optional<Comparison> perPage, perOrder, perOrderPreparedPerRead;
};

// The three comparisons of the google benchmarks above, in turns; each side checked to make its full reads.
Ratios CompareWithBareApi() {
    constexpr int kTurns = 61;
    DirectCycle perPage(u"Provider=SQLite;Data Source="_qs + g_database, LineReads::PerPage);
    DirectCycle perOrder(u"Provider=SQLite;Data Source="_qs + g_database, LineReads::PerOrder);
    Db db(g_database);
    CycleStatements prepared(db.handle), unprepared(db.handle);
    for (Stmt* st : prepared.All())
        st->Prepare();
    CycleResult bare;
    auto bareCycle = [&](CycleStatements& s, LineReads reads, bool prepareEach) {
        return [&s, &bare, reads, prepareEach] { bare = BareCycle(s, reads, prepareEach); };
    };
    Ratios r;
    auto check = [&](DirectCycle& c, int reads) {
        const bool full = c.settings.PanelCount == kPanels && FilledLines(c.board) == kLines && !c.totals.IsEmpty() &&
                          bare.reads == reads && bare.lines == kLines;
        if (!full) std::printf("  a cycle did not fill 20 panels of six lines; no ratio\n");
        return full;
    };
    perPage.Run();
    r.perPage = CompareInTurns(
        "CyclePerPage / BarePerPagePreparedOnce", [&] { perPage.Run(); },
        bareCycle(prepared, LineReads::PerPage, false), kTurns, 10);
    if (!check(perPage, kPerPageStatements)) r.perPage.reset();
    perOrder.Run();
    r.perOrder = CompareInTurns(
        "CyclePerOrder / BarePerOrderPreparedOnce", [&] { perOrder.Run(); },
        bareCycle(prepared, LineReads::PerOrder, false), kTurns, 4);
    if (!check(perOrder, kPerOrderStatements)) r.perOrder.reset();
    r.perOrderPreparedPerRead = CompareInTurns(
        "CyclePerOrder / BarePerOrderPreparedPerRead", [&] { perOrder.Run(); },
        bareCycle(unprepared, LineReads::PerOrder, true), kTurns, 2);
    if (!check(perOrder, kPerOrderStatements)) r.perOrderPreparedPerRead.reset();

    std::printf("\nThe program's cycle against the bare SQLite C API doing the same reads, in %d turns of a few\n"
                "cycles each side. Medians over the turns: the ratio of the thread's own CPU times, the ratio on the\n"
                "clock, and the time of a cycle on each side:\n",
                kTurns);
    for (const auto& c : {r.perPage, r.perOrder, r.perOrderPreparedPerRead})
        if (c)
            std::printf("  %-45s CPU %.2f, clock %.2f (%5.0f us, %5.0f us)\n", c->name, c->cpuRatio.Median(),
                        c->ratio.Median(), c->cycleUs.Median(), c->bareUs.Median());
    return r;
}

// --- whole cycles: simulated round trips, the screen's thread, fornalha-tds ----------------------

// Splits the screen's thread's CPU time by what its outermost events were: answers of database jobs (queued
// calls; a cycle's answer renders the board) and painting. Events sent from within an event count in its time.
class BenchApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Split {
        double rendering = 0, painting = 0;
    };
    // The split since the last call.
    Split Take() { return std::exchange(split_, {}); }

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        const QEvent::Type type = event->type();
        const double start = ThreadCpuMs();
        ++depth_;
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        const double spent = ThreadCpuMs() - start;
        if (type == QEvent::MetaCall)
            split_.rendering += spent;
        else if (type == QEvent::UpdateRequest || type == QEvent::Paint)
            split_.painting += spent;
        return done;
    }

private:
    int depth_ = 0;
    Split split_;
};

BenchApplication& App() {
    return static_cast<BenchApplication&>(*QCoreApplication::instance());
}

// A stretch of the screen's thread between two firings of a 1 ms timer: a touch or a repaint due in it would
// have waited. On the clock it includes the machine's scheduling delays (other programs holding the cores); the
// thread's own CPU time in it is the program's share, of which rendering and painting.
struct Stretch {
    double wall = 0, cpu = 0, rendering = 0, painting = 0;
};

// The busiest stretch of each window of a row, a window being one cycle (posted, answered, rendered, painted,
// and the pause after it), and the CPU time the window spent rendering and painting in all.
struct Busy {
    Samples wall, cpu, rendering, painting;
    Samples cycleRendering, cyclePainting;
};

// Watches the screen's thread window by window.
class ScreenWatch {
public:
    ScreenWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { EndStretch(); });
    }
    void Start() {
        busy_ = {};
        busiest_ = window_ = {};
        clock_.start();
        lastTick_ = 0;
        lastCpu_ = ThreadCpuMs();
        App().Take();
        timer_.start();
    }
    // Ends the window under way, its last stretch ending here, and begins the next.
    void NextWindow() {
        EndStretch();
        busy_.wall.Add(busiest_.wall);
        busy_.cpu.Add(busiest_.cpu);
        busy_.rendering.Add(busiest_.rendering);
        busy_.painting.Add(busiest_.painting);
        busy_.cycleRendering.Add(window_.rendering);
        busy_.cyclePainting.Add(window_.painting);
        busiest_ = window_ = {};
    }
    const Busy& Stop() {
        NextWindow();
        timer_.stop();
        return busy_;
    }

private:
    void EndStretch() {
        const double now = MsSince(clock_), cpu = ThreadCpuMs();
        const BenchApplication::Split split = App().Take();
        if (now - lastTick_ > busiest_.wall)
            busiest_ = {now - lastTick_, cpu - lastCpu_, split.rendering, split.painting};
        window_.rendering += split.rendering;
        window_.painting += split.painting;
        lastTick_ = now;
        lastCpu_ = cpu;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    double lastTick_ = 0, lastCpu_ = 0;
    Stretch busiest_, window_;
    Busy busy_;
};

// Runs the event loop for a while, or until the window emits `signal`; false when it did not come.
template <class Signal> bool Spin(int ms, Tmain* w = nullptr, Signal signal = nullptr) {
    QEventLoop loop;
    bool came = false;
    if (w)
        QObject::connect(w, signal, &loop, [&] {
            came = true;
            loop.quit();
        });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !w || came;
}
bool Spin(int ms) {
    return Spin<void (Tmain::*)()>(ms);
}

// The main window on the kitchen database, as the program runs it: a working folder with Fornalha.ini
// (1280 x 1024: twenty panels, family colours on) and Petisco.UDL, the database thread, the window shown.
class Board {
public:
    explicit Board(const QString& initString) : oldDir_(QDir::currentPath()) {
        QDir::setCurrent(folder_.path());
        QFile ini(u"Fornalha.ini"_qs);
        ini.open(QIODevice::WriteOnly);
        ini.write("[OPCOES]\r\nResolucao horizontal=1280\r\nResolucao vertical=1024\r\nCor da familia=1\r\n");
        ini.close();
        QFile udl(u"Petisco.UDL"_qs);
        udl.open(QIODevice::WriteOnly);
        const QString text =
            u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"_qs + initString + u"\r\n"_qs;
        udl.write("\xFF\xFE", 2);
        udl.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        udl.close();
        oldSink_ = SetErrorReportSink([this](const QString& e) { errors << e; });

        w.StartDatabaseThread();
        cn_ = w.Database().Call([](DatabaseSession& s) { return &s.dm.cn; });
        // Each cycle a second after the one before, as the refresh timer runs them: every panel's time changes.
        w.SetClock([this] { return now = now.addSecs(1); });
        w.SetTonePlayer(MakeAlsaTonePlayer(u"fornalha_no_such_pcm"_qs));
        w.show();
        if (!Spin(20000, &w, &Tmain::startupFinished) || w.StartupFailed())
            throw std::runtime_error("the main window did not connect");
        for (int k = 0; k < 200 && w.Database().Pending() > 0; ++k)
            Spin(10);
        w.tupdate->stop();
    }
    ~Board() {
        SetErrorReportSink(oldSink_);
        QDir::setCurrent(oldDir_);
    }

    // One cycle as the refresh timer starts it; returns the milliseconds from the post to the answer
    // rendered, or nothing when it never answered.
    std::optional<double> Cycle() {
        double ms = 0;
        QElapsedTimer t;
        const auto c = QObject::connect(&w, &Tmain::cycleFinished, &w, [&] { ms = MsSince(t); });
        t.start();
        w.tupdateTimer(); // the answer comes back through the event loop, never before this returns
        const bool finished = Spin(20000, &w, &Tmain::cycleFinished);
        QObject::disconnect(c);
        w.tupdate->stop();
        if (!finished) return std::nullopt;
        return ms;
    }
    // The statements the window's connection (on the database thread) has sent.
    long long StatementsRun() { return g_roundTrips.Statements(*cn_); }

private:
    QTemporaryDir folder_;
    QString oldDir_;
    const TConnection* cn_ = nullptr;
    ErrorReportSink oldSink_;

public:
    QStringList errors;
    QDateTime now = QDateTime::currentDateTime();
    Tmain w; // last: it goes first, while its working folder is still there
};

struct WayFigures {
    Samples wall;                // per cycle: before, the cycle on the screen's thread; now, posted -> rendered
    Busy busy;                   // now: the busiest stretch of the screen's thread in each cycle
    double statements = 0;       // client side, per cycle
    double roundTrips = -1;      // server side, per cycle (over fornalha-tds)
    double firstRoundTrips = -1; // the first cycle's, prepares included
    bool ok = true;
};

// Cycles of the earlier way on the calling thread, which is the screen's: the per-order reads, each panel
// rendered into the window's ticket as soon as it is worked out; each cycle a second after the one before.
WayFigures RunBefore(DirectCycle& c, Tmain& view, int cycles, const std::function<long long()>& serverRequests = {}) {
    WayFigures f;
    QDateTime now = QDateTime::currentDateTime();
    auto cycle = [&] {
        now = now.addSecs(1);
        c.Run(now);
        for (int n = 1; n <= kPanels; ++n)
            if (c.board.Panels[n].Occupied) view.panels[n]->Render(c.board.Panels[n]);
    };
    long long requests = serverRequests ? serverRequests() : 0;
    cycle();
    if (serverRequests) f.firstRoundTrips = double(serverRequests() - requests);
    cycle();
    const long long statements = g_roundTrips.Statements(c.dm.cn);
    if (serverRequests) requests = serverRequests();
    for (int k = 0; k < cycles; ++k) {
        QElapsedTimer t;
        t.start();
        cycle();
        f.wall.Add(MsSince(t));
    }
    Spin(50); // the window paints what the cycles left
    f.statements = double(g_roundTrips.Statements(c.dm.cn) - statements) / cycles;
    if (serverRequests) f.roundTrips = double(serverRequests() - requests) / cycles;
    f.ok = FilledLines(c.board) == kLines;
    return f;
}

// Cycles of the program: posted to the database thread, the answer rendered by the main window; the screen's
// thread is watched throughout, cycle by cycle, the pause between cycles (where painting happens) included.
WayFigures RunNow(Board& b, int cycles, const std::function<long long()>& serverRequests = {}) {
    WayFigures f;
    long long requests = serverRequests ? serverRequests() : 0;
    f.ok = b.Cycle().has_value();
    if (serverRequests) f.firstRoundTrips = double(serverRequests() - requests);
    f.ok = f.ok && b.Cycle().has_value();
    Spin(50);
    const long long statements = b.StatementsRun();
    if (serverRequests) requests = serverRequests();
    ScreenWatch watch;
    watch.Start();
    for (int k = 0; k < cycles && f.ok; ++k) {
        if (k > 0) watch.NextWindow();
        const std::optional<double> ms = b.Cycle();
        f.ok = ms.has_value();
        if (ms) f.wall.Add(*ms);
        Spin(40); // the pause before the next cycle; the window paints here
    }
    f.busy = watch.Stop();
    f.statements = double(b.StatementsRun() - statements) / cycles;
    if (serverRequests) f.roundTrips = double(serverRequests() - requests) / cycles;
    f.ok = f.ok && b.errors.isEmpty() && FilledLines(b.w.board) == kLines;
    for (const QString& e : b.errors)
        std::printf("  error: %s\n", qPrintable(e));
    return f;
}

const char* Verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// fornalha-tds on the benchmark's database; it counts the requests it answers.
class TdsProcess {
public:
    TdsProcess() {
        process_.setProgram(QStringLiteral(FORNALHA_TDS));
        process_.setArguments({g_database, u"--watch-stdin"_qs});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        port_ = ReadLine().toInt();
        if (port_ <= 0) throw std::runtime_error("fornalha-tds printed no port");
    }
    ~TdsProcess() {
        process_.closeWriteChannel(); // it ends when its input closes
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    QString InitString() const {
        return QStringLiteral("Provider=SQLOLEDB.1;User ID=cozinha;Password=Forno#24;Initial Catalog=cozinha;"
                              "Data Source=127.0.0.1,%1;Connect Timeout=5")
            .arg(port_);
    }
    // Requests the server has answered since it started (each one round trip).
    long long Requests() {
        process_.write("requests\n");
        process_.waitForBytesWritten(5000);
        for (;;) {
            const QByteArray line = ReadLine();
            if (line.startsWith("requests ")) return line.split(' ').value(1).toLongLong();
        }
    }

private:
    QByteArray ReadLine() {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000)) throw std::runtime_error("fornalha-tds does not answer");
        return process_.readLine().trimmed();
    }
    QProcess process_;
    int port_ = 0;
};

std::string DelayText(int us) {
    if (us == 0) return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000.0);
    return text;
}

// "median / max" of a row's busiest stretches, and the screen's thread's own CPU time in them.
std::string BusyText(const Busy& b) {
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f / %6.2f (CPU %5.2f)", b.wall.Median(), b.wall.Max(), b.cpu.Median());
    return text;
}

void RoundTripTables(const Ratios& ratios) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("\nLoad average at the start of the round-trip tables: %.2f %.2f %.2f\n", load[0], load[1],
                    load[2]);
    const QString sqlite = u"Provider=SQLite;Data Source="_qs + g_database;
    struct Row {
        int delayUs;
        WayFigures before, now;
    };
    std::vector<Row> rows;
    Busy idle;
    {
        DirectCycle before(sqlite, LineReads::PerOrder);
        Board now(sqlite);
        // The machine's own noise: the screen's thread of the shown board with no cycle running, in windows as
        // long as a cycle's.
        ScreenWatch watch;
        watch.Start();
        for (int k = 0; k < 40; ++k) {
            if (k > 0) watch.NextWindow();
            Spin(45);
        }
        idle = watch.Stop();
        for (int delayUs : {0, 300, 3000}) {
            g_roundTrips.SetDelay(microseconds(delayUs));
            Row r{delayUs,
                  RunBefore(before, now.w,
                            delayUs == 0     ? 50
                            : delayUs < 1000 ? 10
                                             : 5),
                  RunNow(now, delayUs == 0 ? 100 : 50)};
            rows.push_back(r);
        }
        g_roundTrips.SetDelay(microseconds(0));
    }

    std::printf("\nWhole cycles of a full board (20 panels x 6 lines, family colours) on SQLite, with a simulated\n"
                "round trip before each statement. Before: the per-order reads on the screen's thread, each panel\n"
                "rendered as it is read, so the screen is busy for the whole cycle. Now: the per-page reads on the\n"
                "database thread and the main window rendering the answer. A 1 ms timer on the screen's thread\n"
                "finds the busiest stretch of each cycle (the longest gap between its firings, scheduling delays\n"
                "included: %.2f ms median, %.2f max on the idle board here) and the thread's own CPU time in it,\n"
                "of which rendering the answer and painting; then the CPU time a whole cycle spent on each. Times\n"
                "in ms, median / max over the cycles.\n\n",
                idle.wall.Median(), idle.wall.Max());
    std::printf("%-8s | %-16s | %-15s | %-28s | %-12s | %-12s | %-10s | %s\n", "round", "before: cycle,",
                "now: posted ->", "now: busiest stretch", "its CPU:", "CPU a cycle:", "statements", "board");
    std::printf("%-8s | %-16s | %-15s | %-28s | %-12s | %-12s | %-10s |\n", "trip", "screen busy", "rendered", "",
                "render,paint", "render,paint", "per cycle");
    std::printf("%s\n", std::string(130, '-').c_str());
    for (const Row& r : rows)
        std::printf(
            "%-8s | %6.2f / %6.2f  | %5.2f / %6.2f | %-28s | %4.2f, %4.2f  | %4.2f, %4.2f  | %3.0f -> %-3.0f | %s\n",
            DelayText(r.delayUs).c_str(), r.before.wall.Median(), r.before.wall.Max(), r.now.wall.Median(),
            r.now.wall.Max(), BusyText(r.now.busy).c_str(), r.now.busy.rendering.Median(), r.now.busy.painting.Median(),
            r.now.busy.cycleRendering.Median(), r.now.busy.cyclePainting.Median(), r.before.statements,
            r.now.statements, r.before.ok && r.now.ok ? "full" : "NOT FULL");

    // The real protocol on loopback: the server counts the round trips.
    std::optional<TdsProcess> server;
    WayFigures before, now;
    bool tds = false;
    try {
        server.emplace();
        auto requests = [&] { return server->Requests(); };
        Board board(server->InitString());
        DirectCycle direct(server->InitString(), LineReads::PerOrder);
        before = RunBefore(direct, board.w, 20, requests);
        now = RunNow(board, 50, requests);
        tds = true;
    } catch (const std::exception& e) {
        std::printf("\nover fornalha-tds: %s; no round trips measured\n", e.what());
    }
    if (tds) {
        std::printf(
            "\nThe same cycles over fornalha-tds (TDS 7.4 through QODBC and FreeTDS, loopback, no added delay):\n"
            "round trips are the requests the server answered, statements are counted by the client; the\n"
            "first cycle prepares. Times in ms, median / max over the cycles.\n\n");
        std::printf("%-7s | %-11s | %-11s | %-10s | %-17s | %-29s | %s\n", "way", "round trips", "first cycle",
                    "statements", "cycle wall", "screen busiest stretch", "board");
        std::printf("%s\n", std::string(108, '-').c_str());
        for (auto [name, f] : {std::pair<const char*, const WayFigures&>{"before", before}, {"now", now}})
            std::printf("%-7s | %11.1f | %11.0f | %10.1f | %6.2f / %7.2f  | %-29s | %s\n", name, f.roundTrips,
                        f.firstRoundTrips, f.statements, f.wall.Median(), f.wall.Max(),
                        &f == &before ? "the whole cycle" : BusyText(f.busy).c_str(), f.ok ? "full" : "NOT FULL");
    }

    std::printf("\nTargets, each from medians (over the cycles of a row, or over the turns):\n");
    const Row& slow = rows.back();
    std::printf("  3 ms round trip, a cycle ends within %.0f ms: %.2f ms: %s\n", kSlowCycleTargetMs,
                slow.now.wall.Median(), Verdict(slow.now.wall.Median() <= kSlowCycleTargetMs));
    std::printf("  the screen's thread never busy over %.0f ms at a stretch (the busiest stretch of each cycle, and\n"
                "  the thread's own CPU time in it):\n",
                kScreenBusyTargetMs);
    auto busyLine = [](const std::string& row, const Busy& b) {
        std::printf("    %-19s %6.2f ms: %s (CPU %5.2f ms: %s)\n", row.c_str(), b.wall.Median(),
                    Verdict(b.wall.Median() <= kScreenBusyTargetMs), b.cpu.Median(),
                    Verdict(b.cpu.Median() <= kScreenBusyTargetMs));
    };
    for (const Row& r : rows)
        busyLine(r.delayUs == 0 ? "no delay" : DelayText(r.delayUs) + " round trip", r.now.busy);
    if (tds) busyLine("over fornalha-tds", now.busy);

    if (ratios.perPage) {
        const Comparison& c = *ratios.perPage;
        std::printf(
            "  no delay, a cycle at most %.1f x the bare SQLite C API with statements prepared once, same reads\n"
            "  (the thread's own CPU time, which scheduling delays leave out; on the clock in brackets):\n",
            kBareRatioTarget);
        std::printf("    now, the database thread's cycle (CyclePerPage / BarePerPagePreparedOnce, 4 reads): %.2f: %s "
                    "(%.2f)\n",
                    c.cpuRatio.Median(), Verdict(c.cpuRatio.Median() <= kBareRatioTarget), c.ratio.Median());
        const double endToEnd = rows.front().now.wall.Median() * 1000;
        std::printf("    now, posted -> rendered (hand-over and widgets included) against the same, on the clock: "
                    "%.0f / %.0f us = %.2f\n",
                    endToEnd, c.bareUs.Median(), endToEnd / c.bareUs.Median());
    }
    if (ratios.perOrder)
        std::printf("    before (CyclePerOrder / BarePerOrderPreparedOnce, 143 reads): %.2f (%.2f)\n",
                    ratios.perOrder->cpuRatio.Median(), ratios.perOrder->ratio.Median());
    if (tds)
        std::printf("  a full board in at most %d round trips plus the writes it needs (none here): %.1f: %s\n",
                    kRoundTripTarget, now.roundTrips, Verdict(now.ok && now.roundTrips <= kRoundTripTarget));
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    LocaleFormats::PinLocalTimeZone(); // as the program does
    BenchApplication app(argc, argv);
    StatementObserver::Install(&g_roundTrips);
    // The repetitions of all benchmarks shuffled together, unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) {
            return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
        }))
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "fornalha-bench: no temporary folder\n");
        return 1;
    }
    g_database = dir.filePath(u"cozinha.db"_qs);
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedChannels);
    sim.start(QStringLiteral(FORNALHA_SIM), {u"fill"_qs, g_database, u"--orders"_qs, QString::number(kPanels),
                                             u"--lines-per-order"_qs, QString::number(LinesPerPanel)});
    if (!sim.waitForFinished(60000) || sim.exitStatus() != QProcess::NormalExit || sim.exitCode() != 0) {
        std::fprintf(stderr, "fornalha-bench: fornalha-sim fill failed\n");
        return 1;
    }

    benchmark::ConsoleReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                               : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    try {
        RoundTripTables(CompareWithBareApi());
    } catch (const std::exception& e) {
        std::printf("round-trip tables: %s\n", e.what());
    }
    std::fflush(stdout);
    StatementObserver::Install(nullptr);
    return 0;
}

// The refresh cycle of a full large board (20 panels of six lines, family colours on).
//
// The database is made by fornalha-sim fill: every line is already shown (status 10), so a cycle only
// reads. The lines of the page are read in one of two ways:
//   per order (the earlier way): q_pedidos, q_pedidosext per panel (20), q_prodcolor per line (120),
//     q_totpedidos and q_esgot: 143 statements;
//   per page (the program's way): q_pedidos, q_paginaextcor once, q_totpedidos and q_esgot: 4 statements.
//
// First the google-benchmark report: the cycle's database work in each way, next to the same reads through
// the bare SQLite C API. Then the round-trip tables: whole cycles with a simulated round trip added to every
// statement (0, 0.3 and 3 ms), before (per order, run on the screen's thread, which is busy all along) and
// now (per page on the database thread, the main window rendering the answer), and both ways over
// fornalha-tds on loopback, where the server counts the round trips. The targets are checked and printed
// as PASS or FAIL; a miss does not change the exit code (a loaded machine can miss).
#include "db/DatabaseThread.h"
#include "kitchen/MonitorSettings.h"
#include "kitchen/RefreshCycle.h"
#include "db/StatementCatalogue.h"
#include "ui/TicketPanel.h"
#include "db/_dm.h"
#include "platform/LocaleFormats.h"
#include "ui/_main.h"
#include "platform/Dialogs.h"
#include "platform/TonePlayer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
#include <optional>
#include <string>
#include <unistd.h>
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
// Microseconds per cycle of each google benchmark, by name (the median when repetitions are asked for).
std::map<std::string, double> g_times;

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
            BoardSnapshot done = RunSnapshotCycle(dm, totals, soldOut, settings, board, at.value_or(SystemNow()), nullptr);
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
    const long long before = c.dm.cn.StatementsRun();
    for (auto _ : state) {
        c.Run();
        benchmark::ClobberMemory();
    }
    // The figures only count if the cycle really filled the whole board.
    if (c.settings.PanelCount != kPanels || FilledLines(c.board) != kLines || c.totals.IsEmpty())
        state.SkipWithError("the cycle did not fill 20 panels of six lines");
    const double statements = double(c.dm.cn.StatementsRun() - before) / double(state.iterations());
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

BENCHMARK(BM_CyclePerOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CyclePerPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePerOrderPreparedPerRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePerOrderPreparedOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePerPagePreparedOnce)->Unit(benchmark::kMicrosecond);

// The console report, followed by how many times slower the program's cycle is than the bare API doing the
// same reads (by the median when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !median_.count(name))
                g_times[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_[name] = g_times[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto [cycle, bare] : {std::pair{"BM_CyclePerOrder", "BM_BarePerOrderPreparedPerRead"},
                                   std::pair{"BM_CyclePerOrder", "BM_BarePerOrderPreparedOnce"},
                                   std::pair{"BM_CyclePerPage", "BM_BarePerPagePreparedOnce"}}) {
            const double c = Time(cycle), b = Time(bare);
            if (c > 0 && b > 0)
                std::printf("ratio %s / %s: %.2f (%.0f us / %.0f us per cycle)\n", cycle + 3, bare + 3, c / b, c, b);
        }
    }

private:
    static double Time(const std::string& name) { return g_times.count(name) ? g_times.at(name) : 0; }
    std::map<std::string, double> median_;
};

// --- whole cycles: simulated round trips, the screen's thread, fornalha-tds ----------------------

struct Times {
    std::vector<double> ms;
    void Add(double v) { ms.push_back(v); }
    double Median() const {
        if (ms.empty()) return 0;
        std::vector<double> s = ms;
        std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
        return s[s.size() / 2];
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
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

// Watches the screen's thread: the longest gap between firings of a 1 ms timer is the longest time a touch
// or a repaint would have waited. It includes the machine's scheduling delays (other programs holding the
// cores), so the thread's own CPU time within each gap is kept too: the largest is the program's own share.
class ScreenWatch {
public:
    ScreenWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = MsSince(clock_), cpu = ThreadCpuMs();
            gap_ = std::max(gap_, now - lastTick_);
            gapCpu_ = std::max(gapCpu_, cpu - lastCpu_);
            lastTick_ = now;
            lastCpu_ = cpu;
        });
    }
    void Start() {
        gap_ = gapCpu_ = 0;
        clock_.start();
        lastTick_ = 0;
        lastCpu_ = ThreadCpuMs();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    double LongestGapMs() const { return gap_; }
    double LongestGapCpuMs() const { return gapCpu_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double lastTick_ = 0, lastCpu_ = 0, gap_ = 0, gapCpu_ = 0;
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
    long long StatementsRun() {
        return w.Database().Call([](DatabaseSession& s) { return s.dm.cn.StatementsRun(); });
    }
    void SetRoundTrip(microseconds delay) {
        w.Database().Call([delay](DatabaseSession& s) { s.dm.cn.SetSimulatedRoundTrip(delay); });
    }

private:
    QTemporaryDir folder_;
    QString oldDir_;
    ErrorReportSink oldSink_;

public:
    QStringList errors;
    QDateTime now = QDateTime::currentDateTime();
    Tmain w; // last: it goes first, while its working folder is still there
};

struct WayFigures {
    Times wall;
    double screenGap = 0;        // the longest the screen's thread kept its events waiting, in ms
    double screenCpu = 0;        // its own CPU time in its busiest stretch, in ms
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
    const long long statements = c.dm.cn.StatementsRun();
    if (serverRequests) requests = serverRequests();
    for (int k = 0; k < cycles; ++k) {
        QElapsedTimer t;
        t.start();
        cycle();
        f.wall.Add(MsSince(t));
    }
    Spin(50); // the window paints what the cycles left
    f.statements = double(c.dm.cn.StatementsRun() - statements) / cycles;
    if (serverRequests) f.roundTrips = double(serverRequests() - requests) / cycles;
    f.screenGap = f.wall.Max();
    f.screenCpu = -1; // not watched: the whole cycle holds the thread
    f.ok = FilledLines(c.board) == kLines;
    return f;
}

// Cycles of the program: posted to the database thread, the answer rendered by the main window; the
// screen's thread is watched throughout, the pause between cycles (where painting happens) included.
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
        const std::optional<double> ms = b.Cycle();
        f.ok = ms.has_value();
        if (ms) f.wall.Add(*ms);
        Spin(40); // the pause before the next cycle; the window paints here
    }
    watch.Stop();
    f.screenGap = watch.LongestGapMs();
    f.screenCpu = watch.LongestGapCpuMs();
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

double Time(const char* benchmark) {
    return g_times.count(benchmark) ? g_times.at(benchmark) : 0;
}

void RoundTripTables() {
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
    double idleGap = 0;
    {
        DirectCycle before(sqlite, LineReads::PerOrder);
        Board now(sqlite);
        // The machine's own noise: the screen's thread of the shown board with no cycle running.
        ScreenWatch idle;
        idle.Start();
        Spin(2000);
        idle.Stop();
        idleGap = idle.LongestGapMs();
        for (int delayUs : {0, 300, 3000}) {
            before.dm.cn.SetSimulatedRoundTrip(microseconds(delayUs));
            now.SetRoundTrip(microseconds(delayUs));
            Row r{delayUs,
                  RunBefore(before, now.w,
                            delayUs == 0     ? 50
                            : delayUs < 1000 ? 10
                                             : 5),
                  RunNow(now, delayUs == 0 ? 100 : 50)};
            rows.push_back(r);
        }
    }

    std::printf("\nWhole cycles of a full board (20 panels x 6 lines, family colours) on SQLite, with a simulated\n"
                "round trip before each statement. Before: the per-order reads on the screen's thread, each panel\n"
                "rendered as it is read, so the screen is busy for the whole cycle. Now: the per-page reads on the\n"
                "database thread and the main window rendering the answer. The screen's thread is watched by a 1 ms\n"
                "timer: its longest gap, scheduling delays included (%.2f ms on the idle board here), and in\n"
                "brackets the thread's own CPU time in its busiest gap. Times in ms, median / max.\n\n",
                idleGap);
    std::printf("%-10s | %-19s | %-19s | %-21s | %-16s | %s\n", "round trip", "before: cycle, busy",
                "now: post->rendered", "now: screen busy", "statements/cycle", "board");
    std::printf("%s\n", std::string(108, '-').c_str());
    for (const Row& r : rows)
        std::printf("%-10s | %7.2f / %7.2f   | %7.2f / %7.2f   | %9.2f (CPU %5.2f) | %6.0f -> %-6.0f | %s\n",
                    DelayText(r.delayUs).c_str(), r.before.wall.Median(), r.before.wall.Max(), r.now.wall.Median(),
                    r.now.wall.Max(), r.now.screenGap, r.now.screenCpu, r.before.statements, r.now.statements,
                    r.before.ok && r.now.ok ? "full" : "NOT FULL");

    const Row& slow = rows.back();
    std::printf("\nTargets:\n");
    std::printf("  3 ms round trip, a cycle ends within %.0f ms: median %.2f ms (max %.2f): %s\n", kSlowCycleTargetMs,
                slow.now.wall.Median(), slow.now.wall.Max(), Verdict(slow.now.wall.Median() <= kSlowCycleTargetMs));
    std::printf("  3 ms round trip, the screen's thread never busy over %.0f ms at a stretch: %.2f ms: %s (its own CPU "
                "time in its busiest stretch: %.2f ms: %s)\n",
                kScreenBusyTargetMs, slow.now.screenGap, Verdict(slow.now.screenGap <= kScreenBusyTargetMs),
                slow.now.screenCpu, Verdict(slow.now.screenCpu <= kScreenBusyTargetMs));
    const double bare = Time("BM_BarePerPagePreparedOnce"), work = Time("BM_CyclePerPage");
    if (bare > 0 && work > 0) {
        std::printf(
            "  no delay, a cycle at most %.1f x the bare SQLite C API with statements prepared once, same reads:\n",
            kBareRatioTarget);
        std::printf("    now, the database thread's cycle (BM_CyclePerPage / BM_BarePerPagePreparedOnce, 4 reads): "
                    "%.0f / %.0f us = %.2f: %s\n",
                    work, bare, work / bare, Verdict(work / bare <= kBareRatioTarget));
        const double endToEnd = rows.front().now.wall.Median() * 1000;
        std::printf("    now, posted -> rendered (hand-over and widgets included) against the same: %.0f / %.0f us = "
                    "%.2f\n",
                    endToEnd, bare, endToEnd / bare);
    }
    if (Time("BM_CyclePerOrder") > 0 && Time("BM_BarePerOrderPreparedOnce") > 0)
        std::printf("    before (BM_CyclePerOrder / BM_BarePerOrderPreparedOnce, 143 reads): %.0f / %.0f us = %.2f\n",
                    Time("BM_CyclePerOrder"), Time("BM_BarePerOrderPreparedOnce"),
                    Time("BM_CyclePerOrder") / Time("BM_BarePerOrderPreparedOnce"));

    // The real protocol on loopback: the server counts the round trips.
    std::optional<TdsProcess> server;
    WayFigures before, now;
    try {
        server.emplace();
        auto requests = [&] { return server->Requests(); };
        Board board(server->InitString());
        DirectCycle direct(server->InitString(), LineReads::PerOrder);
        before = RunBefore(direct, board.w, 20, requests);
        now = RunNow(board, 50, requests);
    } catch (const std::exception& e) {
        std::printf("\nover fornalha-tds: %s; no round trips measured\n", e.what());
        return;
    }
    std::printf("\nThe same cycles over fornalha-tds (TDS 7.4 through QODBC and FreeTDS, loopback, no added delay):\n"
                "round trips are the requests the server answered, statements are counted by the client; the first\n"
                "cycle prepares. Times in ms, median / max.\n\n");
    std::printf("%-7s | %-17s | %-11s | %-16s | %-19s | %-21s | %s\n", "way", "round trips/cycle", "first cycle",
                "statements/cycle", "cycle wall", "screen busy", "board");
    std::printf("%s\n", std::string(116, '-').c_str());
    for (auto [name, f] : {std::pair<const char*, const WayFigures&>{"before", before}, {"now", now}}) {
        char busy[32];
        if (f.screenCpu < 0)
            std::snprintf(busy, sizeof busy, "%9.2f", f.screenGap);
        else
            std::snprintf(busy, sizeof busy, "%9.2f (CPU %5.2f)", f.screenGap, f.screenCpu);
        std::printf("%-7s | %17.1f | %11.0f | %16.1f | %7.2f / %7.2f   | %-21s | %s\n", name, f.roundTrips,
                    f.firstRoundTrips, f.statements, f.wall.Median(), f.wall.Max(), busy, f.ok ? "full" : "NOT FULL");
    }
    std::printf("\nTarget: a full board in at most %d round trips plus the writes it needs (none here): %.1f: %s\n",
                kRoundTripTarget, now.roundTrips, Verdict(now.ok && now.roundTrips <= kRoundTripTarget));
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    LocaleFormats::PinLocalTimeZone(); // as the program does
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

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

    RatioReporter reporter(isatty(fileno(stdout)) ? RatioReporter::OO_Defaults : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    try {
        RoundTripTables();
    } catch (const std::exception& e) {
        std::printf("round-trip tables: %s\n", e.what());
    }
    std::fflush(stdout);
    return 0;
}

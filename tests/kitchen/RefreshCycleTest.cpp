/*
 * Runs the board's refresh cycle against a small kitchen database and checks what it leaves
 * behind: the panels, the events sent to the view, the tones and the rows written back. A test
 * fills a Kitchen through its db member, calls Run and then reads the board, the Recorder and the
 * database. The board, the settings and the data sets live in the Kitchen, so a second Run starts
 * from what the first one left. The fixtures put the engine in gEngine before the test body builds
 * a Kitchen, whose constructor reads it to connect straight to SQLite or through a TdsServer on
 * the same file. The last suite runs the same boards with both ways of reading lines and compares
 * the results.
 */
#include "kitchen/RefreshCycle.h"
#include "kitchen/MonitorSettings.h"
#include "db/_dm.h"
#include "platform/LocaleFormats.h"
#include "platform/TonePlayer.h"
#include "support/TdsServer.h"

#include "support/TestSupport.h"
#include "support/ToneCapture.h"
#include <memory>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kHour = 3600;

// What the cycle told the view, in order.
class Recorder : public CycleObserver {
public:
    // The defaulted comparison lets a test compare whole lists of comments, so the order in which
    // they were announced counts as well as their text.
    struct Comment {
        QString place, line, text;
        bool operator==(const Comment&) const = default;
    };
    void PanelReady(int n, const OrderPanel&) override {
        // The event is logged before the hook runs, so a panel is on record even when the hook
        // breaks the database for the steps that follow.
        events.append(u"ready %1"_qs.arg(n));
        if (onReady) onReady(n);
    }
    void PanelEmptied(int n) override { events.append(u"empty %1"_qs.arg(n)); }
    void NewComment(const QString& place, const QString& line, const QString& comment) override {
        // The event list holds a bare marker that fixes where the comment came among the panel
        // events; its contents go into the separate list.
        events.append(u"comment"_qs);
        comments.append({place, line, comment});
    }
    // Leaves onReady in place, so a test can install a hook, clear the log of an earlier cycle and
    // still have the hook fire in the next one.
    void Clear() {
        events.clear();
        comments.clear();
    }

    QStringList events;
    QList<Comment> comments;
    std::function<void(int)> onReady;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Recorder. Without it a failed comparison of comments would print raw bytes.
void PrintTo(const Recorder::Comment& c, std::ostream* os) {
    *os << '{' << c.place.toStdString() << " | " << c.line.toStdString() << " | " << c.text.toStdString() << '}';
}

// The engine of the running case: every suite here runs on SQLite and on SQL Server's path.
Engine gEngine = Engine::Sqlite;

// One monitor on its own kitchen database file, with a fixed clock.
struct Kitchen {
    // A productionCentre of 0 puts no limit on the centres shown; another number, such as 3,
    // limits the monitor to the lines of that centre. The centre is bound to the totals here, so a
    // test that changes it later must call BindCentreRange again.
    explicit Kitchen(int width = 1024, int height = 768, int productionCentre = 0) {
        settings.ScreenWidth = width;
        settings.ScreenHeight = height;
        // Works from the width and height, so both must be set first. With 1024 x 768 the
        // PanelCount becomes 12, with 800 x 600 it becomes 6.
        settings.DeriveScreen();
        settings.ProductionCentre = productionCentre;
        if (gEngine == Engine::Tds) {
            // The server works on the file that db writes to, so a test fills and inspects the
            // data in the same way whichever engine the cycle reads through.
            server = std::make_unique<TdsServer>(db.File());
            dm.cn.OpenInitString(server->InitString());
        } else {
            dm.cn.OpenInitString(db.InitString());
        }
        BindCentreRange(settings, dm, totals);
    }

    void Run(TonePlayer* tones = nullptr) {
        // A new cycle object is built for each call, so whatever carries over between two cycles
        // has to come from the Kitchen's members or the database. The clock is a lambda over
        // `now`, which keeps times exact however long the test takes. Without a tone player the
        // cycle runs silently.
        RefreshCycle cycle(dm, totals, soldOut, settings, board, [this] { return now; }, tones, &observer);
        cycle.SetLineReads(reads);
        cycle.Run();
    }

    // An order due `dueIn` seconds from now, planned over about four hours; a later `startOrder` starts later.
    void Order(int numero, int startOrder, int mesa = 12, int lugar = 0, qint64 dueIn = 3 * kHour) const {
        // With the default dueIn and startOrder 1, fim is 17:23:45 and inicio is 13:23:46. Three
        // hours of nearly four then remain, which is more than half, so the panel comes out lime.
        const QDateTime fim = now.addSecs(dueIn);
        db.AddOrder(numero, fim.addSecs(-4 * kHour + startOrder), fim, mesa, lugar);
    }

    const OrderPanel& Panel(int n) const { return board.Panels[n]; }
    // Panels are indexed by their own number from 1, while the lines of a panel are stored from 0.
    // Line(1, 6) therefore reads Lines[5] of Panels[1].
    const OrderLine& Line(int n, int j) const { return board.Panels[n].Lines[j - 1]; }

    // The order of the members matters, because they are built from top to bottom and destroyed in
    // reverse. The database needs the folder, the data sets need the connection in dm, and the
    // connection must be gone before the server and the file behind it.
    TempFolder folder;
    KitchenDb db{folder.Path(u"cozinha.db"_qs)};
    // Stays null when the case runs directly on SQLite.
    std::unique_ptr<TdsServer> server;
    Tdm dm;
    TDataSet totals{dm.cn, FindStatementDef("q_totpedidos")};
    TDataSet soldOut{dm.cn, FindStatementDef("q_esgot")};
    MonitorSettings settings;
    OrderBoard board;
    // The time of day appears in expected texts: an order without fim shows 14:23:45.
    QDateTime now{QDate(2026, 1, 15), QTime(14, 23, 45)};
    Recorder observer;
    LineReads reads = LineReads::PerPage;
};

class RefreshCycleTest : public ::testing::TestWithParam<Engine> {
protected:
    // Must run before a Kitchen is built. GoogleTest calls SetUp ahead of the test body, which is
    // where these tests create theirs.
    void SetUp() override { gEngine = GetParam(); }
    // Expected texts such as "0,5" and "03:00:00" need a fixed decimal separator and time format,
    // whatever the locale of the machine that runs the tests.
    static void SetUpTestSuite() { LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs); }
    static void TearDownTestSuite() { LocaleFormats::SetForTesting({}, {}); }
};

// ---- pages and panels --------------------------------------------------------------------------

TEST_P(RefreshCycleTest, EmptyBoardHidesEveryPanelYetRereadsTotalsAndSoldOut) {
    Kitchen k;
    // A line without an order header is no ticket, but it still counts in the totals.
    k.db.AddLine(900, 7, u"Sopa"_qs, u"2"_qs, 0, 1);
    k.db.Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (7, 'Sopa', 1, 1)"_qs);
    k.db.Exec(u"INSERT INTO esgotados (codigo) VALUES (7)"_qs);
    // Marks one panel more than the twelve of this screen. The first twelve must be emptied by the
    // cycle, and the thirteenth shows that the loop stops at PanelCount.
    for (int n = 1; n <= 13; ++n)
        k.board.Panels[n].Occupied = true;
    // A stale value, so that the later check proves the cycle resets it even when no order is
    // found.
    k.board.HasNextPage = true;

    k.Run();
    for (int n = 1; n <= 12; ++n)
        EXPECT_FALSE(k.Panel(n).Occupied) << n;
    EXPECT_TRUE(k.Panel(13).Occupied) << "a panel beyond PanelCount belongs to no cycle";
    EXPECT_FALSE(k.board.HasNextPage);
    // A panel without an order is still reported, so an empty board gives one event for each of
    // the twelve panels.
    EXPECT_EQ(k.observer.events.size(), 12);
    EXPECT_EQ(k.observer.events.front(), u"empty 1"_qs);
    EXPECT_EQ(k.observer.events.back(), u"empty 12"_qs);
    ASSERT_TRUE(k.totals.Active());
    ASSERT_EQ(k.totals.RecordCount(), 1);
    EXPECT_EQ(k.totals.AsDecimal(u"qtd"_qs), u"2"_qs);
    EXPECT_TRUE(k.board.SoldOutPresent);

    // The next cycle reads both lists again.
    k.db.AddLine(901, 8, u"Arroz"_qs, u"1.5"_qs, 10, 1);
    k.db.Exec(u"DELETE FROM esgotados"_qs);
    k.Run();
    ASSERT_EQ(k.totals.RecordCount(), 2);
    // The record read here is the first one after the reread. Arroz sorts before Sopa although its
    // line was added later.
    EXPECT_EQ(k.totals.AsString(u"descricao"_qs), u"Arroz"_qs); // ordered by description
    EXPECT_FALSE(k.board.SoldOutPresent);
}

// Page p starts at order p * 12 of the queue. Whether a next page is offered depends on the
// current page being full, not on further orders existing: 12 orders on page 0 give true although
// page 1 is empty, and 24 orders on page 1 give true as well. With 13 orders, page 1 holds the
// order with i = 12, number 988, and no next page.
TEST_P(RefreshCycleTest, PagesHoldPanelCountOrdersInStartOrder) {
    struct Case {
        int orders, page;
        int occupied;
        bool hasNext;
    };
    const Case cases[] = {
        {5, 0, 5, false},  {12, 0, 12, true}, {12, 1, 0, false}, // a full page shows the button, the next is empty
        {12, 5, 0, false}, {13, 1, 1, false}, {0, 3, 0, false},  // beyond the data
        {24, 1, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orders << " orders, page " << c.page);
        Kitchen k; // 1024 x 768: twelve panels
        // The expected order numbers below are worked out with a page size of 12, so the test
        // stops here if the screen gives another count.
        ASSERT_EQ(k.settings.PanelCount, 12);
        // Numbers run against the start times, so the queue must follow inicio.
        for (int i = 0; i < c.orders; ++i) {
            k.Order(1000 - i, i);
            k.db.AddLine(1000 - i, 1, u"Bife"_qs, u"1"_qs, 10, 1);
        }
        // Negative marks that no order uses. A panel left empty must keep its mark, which shows
        // that emptying a panel does not touch its OrderNumber.
        for (int n = 1; n <= 12; ++n)
            k.board.Panels[n].OrderNumber = -n;
        k.board.CurrentPage = c.page;
        k.Run();
        for (int n = 1; n <= 12; ++n) {
            const bool shown = n <= c.occupied;
            EXPECT_EQ(k.Panel(n).Occupied, shown) << "panel " << n;
            EXPECT_EQ(k.Panel(n).OrderNumber, shown ? 1000 - (c.page * 12 + n - 1) : -n) << "panel " << n;
            // Panels are reported in ascending order, and no line here has a comment, so the event
            // of panel n stands at index n - 1.
            EXPECT_EQ(k.observer.events[n - 1], (shown ? u"ready %1"_qs : u"empty %1"_qs).arg(n));
        }
        EXPECT_EQ(k.board.HasNextPage, c.hasNext);
        // A page beyond the data is not corrected: with 12 orders, page 5 shows nothing and
        // CurrentPage stays 5.
        EXPECT_EQ(k.board.CurrentPage, c.page);
    }
}

// Panels fill row by row, 210 pixels apart across and 224 down. At 1280 x 1024 there are five to a
// row, so panel 6 is back at left 9 and panel 20 stands at 9 + 4 * 210 = 849 and 58 + 3 * 224 =
// 730. At 1024 x 768 a row holds four, at 800 x 600 three.
TEST_P(RefreshCycleTest, PanelsStandInTheSlotsOfTheScreenClass) {
    struct Case {
        int width, height, panels;
        std::vector<std::pair<int, QPoint>> at; // panel, (left, top)
    };
    const Case cases[] = {
        {1280, 1024, 20, {{1, {9, 58}}, {6, {9, 282}}, {7, {219, 282}}, {20, {849, 730}}}},
        {1024, 768, 12, {{1, {6, 54}}, {4, {636, 54}}, {5, {6, 278}}, {12, {636, 502}}}},
        {800, 600, 6, {{1, {6, 54}}, {3, {426, 54}}, {4, {6, 278}}, {6, {426, 278}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Kitchen k(c.width, c.height);
        ASSERT_EQ(k.settings.PanelCount, c.panels);
        // Writes exactly as many orders as there are panels, so the last panel is occupied only if
        // the full count is used.
        for (int i = 1; i <= c.panels; ++i) {
            k.Order(i, i);
            k.db.AddLine(i, 1, u"Bife"_qs, u"1"_qs, 10, 1);
        }
        k.Run();
        EXPECT_TRUE(k.Panel(c.panels).Occupied);
        for (const auto& [n, corner] : c.at)
            EXPECT_EQ(k.Panel(n).Position, corner) << "panel " << n;
    }
}

// ---- lines and scrolling -----------------------------------------------------------------------

TEST_P(RefreshCycleTest, LineBlocksFollowLineOffsetWithinTheCentreRange) {
    struct Case {
        int lines, offset;
        int filled;
        bool up, down;
    };
    // The offset counts blocks of six lines, not single lines. Seven lines at offset 1 leave one
    // slot filled, with item 7. Thirteen lines at offset 1 show items 7 to 12, and both directions
    // are open. Up follows from an offset above 0, down from a filled sixth slot.
    const Case cases[] = {
        {6, 0, 6, false, true}, // the sixth slot is filled: down shows though nothing follows
        {6, 1, 0, true, false}, // the header stays, no line
        {5, 0, 5, false, false}, {7, 1, 1, true, false}, {13, 1, 6, true, true}, {1, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, offset " << c.offset);
        Kitchen k(1024, 768, 3); // this monitor serves centre 3 only
        k.Order(40, 0);
        for (int i = 1; i <= c.lines; ++i) {
            // For each line that should show, one of another centre and one eliminated line are
            // put in front of it. If either took a slot or counted towards the offset, the item
            // numbers checked below would shift.
            k.db.AddLine(40, 1, u"outro centro"_qs, u"1"_qs, 10, 4);
            k.db.AddLine(40, 1, u"eliminado"_qs, u"1"_qs, 5, 3);
            k.db.AddLine(40, 1, u"item %1"_qs.arg(i), u"1"_qs, 10, 3);
        }
        k.board.LineOffset[1] = c.offset;
        k.Run();
        ASSERT_TRUE(k.Panel(1).Occupied);
        EXPECT_EQ(k.Panel(1).CanScrollUp, c.up);
        EXPECT_EQ(k.Panel(1).CanScrollDown, c.down);
        for (int j = 1; j <= LinesPerPanel; ++j) {
            EXPECT_EQ(k.Line(1, j).Filled, j <= c.filled) << "slot " << j;
            if (j <= c.filled) {
                // Slot j at offset o shows item 6 * o + j, for example item 7 in slot 1 at offset
                // 1.
                EXPECT_EQ(k.Line(1, j).Description, u"item %1"_qs.arg(6 * c.offset + j)) << "slot " << j;
            }
        }
    }
}

// An order leaves when all its lines in range are ready or eliminated; cancelled lines keep it.
TEST_P(RefreshCycleTest, OrdersWithOnlyReadyOrEliminatedLinesLeave) {
    // Status 1 is a ready line, 5 an eliminated one and 3 a cancellation already seen. Order 1 has
    // nothing but the first two and leaves, so order 2 moves up to panel 1 although it starts
    // later.
    Kitchen k;
    k.Order(1, 1);
    k.db.AddLine(1, 1, u"pronto"_qs, u"1"_qs, 1, 1);
    k.db.AddLine(1, 1, u"eliminado"_qs, u"1"_qs, 5, 1);
    k.Order(2, 2);
    k.db.AddLine(2, 1, u"pronto"_qs, u"1"_qs, 1, 1);
    k.db.AddLine(2, 1, u"anulado"_qs, u"1"_qs, 3, 1);
    k.Run();
    EXPECT_EQ(k.Panel(1).OrderNumber, 2);
    EXPECT_FALSE(k.Panel(2).Occupied);
    EXPECT_EQ(k.Line(1, 1).Description, u"pronto"_qs); // the ready line still shows on a ticket that stays
    EXPECT_EQ(k.Line(1, 2).Description, u"anulado"_qs);
}

// ---- acknowledgement and tones -----------------------------------------------------------------

TEST_P(RefreshCycleTest, NewAndCancelledLinesAreAcknowledgedOnceWithTheirTones) {
    TempFolder sound;
    ToneCapture capture(sound.Path());
    auto player = MakeAlsaTonePlayer();

    Kitchen k(800, 600); // six panels
    // Two lines are kept out of sight in different ways. The seventh line of this order falls
    // outside the first block of six, and order 7 falls outside the first page of six panels.
    k.Order(1, 1);       // lime: three of its four hours remain
    const int fresh = k.db.AddLine(1, 1, u"novo"_qs, u"1"_qs, 0, 1);
    const int cancelled = k.db.AddLine(1, 1, u"anulado"_qs, u"1"_qs, 2, 1);
    const int acked = k.db.AddLine(1, 1, u"anulado visto"_qs, u"1"_qs, 3, 1);
    const int ready = k.db.AddLine(1, 1, u"pronto"_qs, u"1"_qs, 1, 1);
    const int odd = k.db.AddLine(1, 1, u"estranho"_qs, u"1"_qs, 7, 1);
    k.db.AddLine(1, 1, u"visto"_qs, u"1"_qs, 10, 1);
    const int hiddenBlock = k.db.AddLine(1, 1, u"fora de vista"_qs, u"1"_qs, 0, 1); // line 7
    for (int i = 2; i <= 6; ++i) {
        k.Order(i, i);
        k.db.AddLine(i, 1, u"visto"_qs, u"1"_qs, 10, 1);
    }
    k.Order(7, 7);
    const int hiddenPage = k.db.AddLine(7, 1, u"pagina seguinte"_qs, u"1"_qs, 0, 1);

    k.Run(player.get());
    // The tones have to be finished before the capture is read, or the comparison could miss those
    // still to be played.
    player->WaitIdle();
    // A new line sounds 900 then 1000, a fresh cancellation 1500 then 1200. The other lines on
    // show, with statuses 3, 1, 7 and 10, are silent.
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}, {1500, 75}, {1200, 75}}));
    // Acknowledging turns status 0 into 10 and status 2 into 3. The other statuses are left as
    // they are, also the 7 that belongs to none of the known states.
    EXPECT_EQ(k.db.Status(fresh), 10);
    EXPECT_EQ(k.db.Status(cancelled), 3);
    EXPECT_EQ(k.db.Status(acked), 3);
    EXPECT_EQ(k.db.Status(ready), 1);
    EXPECT_EQ(k.db.Status(odd), 7);
    EXPECT_EQ(k.db.Status(hiddenBlock), 0) << "a line nobody shows is not acknowledged";
    EXPECT_EQ(k.db.Status(hiddenPage), 0) << "a line nobody shows is not acknowledged";

    struct Look {
        qint32 status; // as fetched
        Colour text;
        bool struck;
        Colour back;
    };
    // One entry per slot, in the order the lines were added. The first two still carry 0 and 2
    // although the database already holds 10 and 3, because the board keeps what it fetched. A
    // cancelled line is silver behind red struck-out text; the others take the lime of the panel.
    const Look looks[] = {
        {0, Colours::Black, false, Colours::Lime}, {2, Colours::Red, true, Colours::Silver},
        {3, Colours::Red, true, Colours::Silver},  {1, Colours::Silver, false, Colours::Lime},
        {7, Colours::Black, false, Colours::Lime}, {10, Colours::Black, false, Colours::Lime},
    };
    ASSERT_EQ(k.Panel(1).UrgencyColour, Colours::Lime);
    for (int j = 1; j <= 6; ++j) {
        SCOPED_TRACE(testing::Message() << "slot " << j);
        const OrderLine& line = k.Line(1, j);
        EXPECT_EQ(line.Status, looks[j - 1].status);
        EXPECT_EQ(line.TextColour, looks[j - 1].text);
        EXPECT_EQ(line.StruckOut, looks[j - 1].struck);
        EXPECT_EQ(line.BackColour, looks[j - 1].back);
        EXPECT_FALSE(line.BackTransparent);
    }

    // The next cycle reads the written statuses: silence, the cancellation still shows.
    k.Run(player.get());
    player->WaitIdle();
    // The capture keeps everything played since the test began, so an unchanged list means that
    // this cycle made no sound.
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}, {1500, 75}, {1200, 75}}));
    EXPECT_EQ(k.Line(1, 1).Status, 10);
    EXPECT_EQ(k.Line(1, 2).Status, 3);
    EXPECT_TRUE(k.Line(1, 2).StruckOut);
    EXPECT_EQ(k.Line(1, 2).BackColour, Colours::Silver);

    // Scrolling brings the hidden new line into view: it sounds at that cycle.
    k.board.LineOffset[1] = 1;
    k.Run(player.get());
    player->WaitIdle();
    EXPECT_EQ(k.db.Status(hiddenBlock), 10);
    // The offset belongs to the position: on the next page order 7 stands at panel 1 scrolled past its only line.
    k.board.CurrentPage = 1;
    k.Run(player.get());
    player->WaitIdle();
    // Order 7 is the first of the second page, so it takes over panel 1 together with the offset
    // set there for order 1. Its one line is in block 0 while block 1 is on show, so the line is
    // neither filled nor acknowledged.
    EXPECT_EQ(k.Panel(1).OrderNumber, 7);
    EXPECT_FALSE(k.Line(1, 1).Filled);
    EXPECT_EQ(k.db.Status(hiddenPage), 0);
    k.board.LineOffset[1] = 0;
    k.Run(player.get());
    player->WaitIdle();
    EXPECT_EQ(k.db.Status(hiddenPage), 10);
    player.reset();
    EXPECT_TRUE(
        TonesMatch(capture.Tones(),
                   {{900, 75}, {1000, 75}, {1500, 75}, {1200, 75}, {900, 75}, {1000, 75}, {900, 75}, {1000, 75}}));
}

// ---- clock, urgency and place ------------------------------------------------------------------

TEST_P(RefreshCycleTest, ClockTextAndUrgencyColourFollowFim) {
    struct Case {
        const char* what;
        std::optional<qint64> fimIn; // seconds from now; none: null fim
        // Sets inicio, and with it the halfway point that separates lime from yellow.
        qint64 span;                 // fim minus inicio
        Colour previous;
        Colour colour;
        bool overdue;
        const char* text;
    };
    // Lime needs strictly more than half the span, so exactly 2 of 4 hours is already yellow.
    // Whole days are dropped before the comparison: 25 hours count as 1 hour and give yellow,
    // while 26:05 counts as 2:05 and gives lime. A remainder of exactly one or more days keeps the
    // previous colour, but 0 seconds counts as due and turns red. Overdue time is shown without a
    // sign, so 1805 seconds late reads 00:30:05.
    const Case cases[] = {
        {"more than half remains", 3 * kHour, 4 * kHour, Colours::Yellow, Colours::Lime, false, "03:00:00"},
        {"second half", 1 * kHour, 4 * kHour, Colours::Lime, Colours::Yellow, false, "01:00:00"},
        {"exactly half remains", 2 * kHour, 4 * kHour, Colours::Lime, Colours::Yellow, false, "02:00:00"},
        {"passed", -(30 * 60 + 5), 4 * kHour, Colours::Lime, Colours::Red, true, "00:30:05"},
        {"due this second", 0, 4 * kHour, Colours::Lime, Colours::Red, true, "00:00:00"},
        {"whole day keeps lime", 24 * kHour, 4 * kHour, Colours::Lime, Colours::Lime, false, "00:00:00"},
        {"whole day keeps red", 48 * kHour, 4 * kHour, Colours::Red, Colours::Red, false, "00:00:00"},
        {"days dropped", 26 * kHour + 5 * 60, 4 * kHour, Colours::Yellow, Colours::Lime, false, "02:05:00"},
        {"days dropped, second half", 25 * kHour, 4 * kHour, Colours::Lime, Colours::Yellow, false, "01:00:00"},
        {"null fim", std::nullopt, 4 * kHour, Colours::Lime, Colours::Red, true, "14:23:45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kitchen k;
        k.Order(5, 0);
        k.db.AddLine(5, 1, u"Bife"_qs, u"1"_qs, 10, 1);
        if (c.fimIn) {
            // Both times are rewritten, as the colour depends on the remaining time in relation to
            // the span. The kitchen holds a single order, so the update needs no condition.
            const QDateTime fim = k.now.addSecs(*c.fimIn);
            k.db.Exec(
                u"UPDATE pedidos SET fim='%1', inicio='%2'"_qs.arg(SqliteTime(fim), SqliteTime(fim.addSecs(-c.span))));
        } else {
            k.db.Exec(u"UPDATE pedidos SET fim=NULL"_qs);
        }
        // Differs from the expected colour except in the two whole-day cases. There the match
        // proves that the old colour was kept, elsewhere it proves that the cycle set a new one.
        k.board.Panels[1].UrgencyColour = c.previous;
        k.Run();
        ASSERT_TRUE(k.Panel(1).Occupied);
        EXPECT_EQ(k.Panel(1).UrgencyColour, c.colour);
        EXPECT_EQ(k.Panel(1).Overdue, c.overdue);
        EXPECT_EQ(k.Panel(1).TimeText, QString::fromLatin1(c.text));
        EXPECT_EQ(k.Line(1, 1).BackColour, c.colour) << "lines take the panel's colour";
    }
}

// The thousands of mesa choose the kind and the rest is the number: 999 is M 999, 1000 is B 0 and
// 2005 is C 5. A lugar above 0 follows after a slash, as in 999/3, while 0, -1 and null add
// nothing. A null mesa gives kind M with an empty number.
TEST_P(RefreshCycleTest, PlaceKindAndNumberComeFromMesaAndLugar) {
    struct Case {
        std::optional<int> mesa, lugar;
        const char* kind;
        const char* number;
    };
    const Case cases[] = {
        {12, 0, "M", "12"},      {999, 0, "M", "999"},       {1000, 0, "B", "0"},
        {1999, 3, "B", "999/3"}, {2005, 2, "C", "5/2"},      {2000, 1, "C", "0/1"},
        {7, -1, "M", "7"},       {std::nullopt, 0, "M", ""}, {1012, std::nullopt, "B", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mesa " << (c.mesa ? std::to_string(*c.mesa) : "null") << ", lugar "
                                        << (c.lugar ? std::to_string(*c.lugar) : "null"));
        Kitchen k;
        k.Order(5, 0);
        k.db.AddLine(5, 1, u"Bife"_qs, u"1"_qs, 10, 1);
        // Turns an absent value into the SQL word NULL, so one statement serves the cases with and
        // without a number.
        const auto sql = [](const std::optional<int>& v) { return v ? QString::number(*v) : u"NULL"_qs; };
        k.db.Exec(u"UPDATE pedidos SET mesa=%1, lugar=%2"_qs.arg(sql(c.mesa), sql(c.lugar)));
        k.Run();
        EXPECT_EQ(k.Panel(1).PlaceKind, QString::fromLatin1(c.kind));
        EXPECT_EQ(k.Panel(1).PlaceNumber, QString::fromLatin1(c.number));
    }
}

// ---- line texts and colours --------------------------------------------------------------------

TEST_P(RefreshCycleTest, QuantityTextUsesTheUsersSeparatorAndNoTrailingZeros) {
    Kitchen k;
    k.Order(5, 0);
    // There are as many entries as slots on a panel, and entry j - 1 is checked against slot j. A
    // seventh entry would fall outside the block on show. An empty quantity stays empty and does
    // not become 0.
    const std::pair<const char*, const char*> cases[] = {
        {"0.5", "0,5"}, {"2", "2"}, {"", ""}, {"2.0", "2"}, {"1.25", "1,25"}, {"0.1234", "0,1234"},
    };
    for (const auto& [qtd, _] : cases)
        k.db.AddLine(5, 1, u"Bife"_qs, QString::fromLatin1(qtd), 10, 1);
    k.Run();
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(k.Line(1, j).QuantityText, QString::fromLatin1(cases[j - 1].second)) << "qtd " << cases[j - 1].first;
}

// With family colours on, the sub-family's colour comes first and then the family's. A line whose
// product or family row is missing is transparent, and a family with no colour at either level
// gives black. With the setting off, lines take the panel's lime, or silver when cancelled.
TEST_P(RefreshCycleTest, FamilyColoursReplaceTheBackgroundButKeepTheText) {
    const auto fill = [](Kitchen& k) {
        k.db.Exec(
            u"INSERT INTO familias (codigo, descricao, fundo) VALUES (1, 'Carne', 1193046), (2, 'Vazia', NULL)"_qs);
        k.db.Exec(u"INSERT INTO subfamilias (codigo, descricao, fundo) VALUES (10, 'Grelhados', 11259375), "
                  "(11, 'Sem cor', NULL), (12, 'Vazia', NULL)"_qs);
        // Each product stands for one path. Product 2 has a coloured sub-family; 3 has one without
        // colour and 4 names one that does not exist, so both fall back to the family. Product 5
        // finds no colour at either level. Product 6 names a missing family, which makes the line
        // transparent even though its sub-family has a colour. Product 1 has no row at all.
        k.db.Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (2, 'Bife', 1, 10), "
                  "(3, 'Costeleta', 1, 11), (4, 'Frango', 1, 99), (5, 'Agua', 2, 12), (6, 'Orfao', 77, 10)"_qs);
        k.Order(5, 0); // lime panel, so the yellow of a missing family stands out
        k.db.AddLine(5, 1, u"sem produto"_qs, u"1"_qs, 10, 1);
        k.db.AddLine(5, 2, u"subfamilia"_qs, u"1"_qs, 10, 1);
        k.db.AddLine(5, 3, u"familia"_qs, u"1"_qs, 10, 1);
        k.db.AddLine(5, 4, u"sem subfamilia"_qs, u"1"_qs, 10, 1);
        k.db.AddLine(5, 5, u"sem cores"_qs, u"1"_qs, 10, 1);
        k.db.AddLine(5, 2, u"anulado"_qs, u"1"_qs, 3, 1);
        k.db.AddLine(5, 6, u"familia ausente"_qs, u"1"_qs, 10, 1);
    };
    struct Look {
        bool transparent;
        Colour back;
    };
    const Colour family = 1193046, subfamily = 11259375;
    // In the order the lines were added. The sixth is the cancelled line of product 2: its
    // sub-family colour replaces the silver that it has in the other table.
    const Look on[] = {{true, Colours::Yellow}, {false, subfamily}, {false, family},        {false, family},
                       {false, Colours::Black}, {false, subfamily}, {true, Colours::Yellow}};
    const Look off[] = {{false, Colours::Lime}, {false, Colours::Lime}, {false, Colours::Lime},
                        {false, Colours::Lime}, {false, Colours::Lime}, {false, Colours::Silver},
                        {false, Colours::Lime}};

    for (const bool familyColours : {true, false}) {
        SCOPED_TRACE(familyColours ? "family colours on" : "family colours off");
        Kitchen k;
        k.settings.FamilyColours = familyColours;
        fill(k);
        const Look* looks = familyColours ? on : off;
        for (int offset : {0, 1}) {
            k.board.LineOffset[1] = offset;
            k.Run();
            ASSERT_EQ(k.Panel(1).UrgencyColour, Colours::Lime);
            for (int j = 1; j <= 6 && 6 * offset + j <= 7; ++j) {
                const int i = 6 * offset + j - 1;
                SCOPED_TRACE(testing::Message() << "line " << i + 1);
                EXPECT_EQ(k.Line(1, j).BackTransparent, looks[i].transparent);
                EXPECT_EQ(k.Line(1, j).BackColour, looks[i].back);
            }
        }
        // The cancelled line is the sixth, so the first block has to be back in view before its
        // text is checked.
        k.board.LineOffset[1] = 0;
        k.Run();
        EXPECT_EQ(k.Line(1, 6).TextColour, Colours::Red) << "the cancelled look keeps its text";
        EXPECT_TRUE(k.Line(1, 6).StruckOut);
    }
}

// ---- comments ----------------------------------------------------------------------------------

// A cycle that runs while the monitor stops shows nothing: it leaves the new-comment marks for the next start.
TEST_P(RefreshCycleTest, ACycleWhileStoppingKeepsTheCommentMarks) {
    Kitchen k(1024, 768, 2);
    k.Order(12, 0, 12, 0);
    const int marked = k.db.AddLine(12, 1, u"Bife"_qs, u"2"_qs, 10, 2, u"mal passado"_qs, 1);
    // The connection starts closing before the cycle runs. Had the cycle gone on to announce the
    // comment, it would also have cleared the mark that is read back below.
    k.dm.cn.BeginClose();
    k.Run();
    EXPECT_EQ(k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(marked)).toInt(), 1);
}

// A comment is announced when its line is on show, is marked with obs 1 and has text. Once an
// order has announced one, its marks are cleared throughout the centre range, including those on
// lines that were not announced. An order that announces nothing keeps its marks.
TEST_P(RefreshCycleTest, NewCommentsOpenOnceAndTheOrdersMarksAreCleared) {
    Kitchen k(1024, 768, 2);
    k.Order(12, 0, 12, 0);
    k.db.AddLine(12, 1, u"Bife"_qs, u"2"_qs, 10, 2, u"mal passado"_qs, 1);
    k.db.AddLine(12, 1, u"Sopa"_qs, u"0.5"_qs, 10, 2, u" "_qs, 1);      // a space is a comment too
    k.db.AddLine(12, 1, u"Arroz"_qs, u"1"_qs, 10, 2, u"sem sal"_qs, 0); // announced before
    // Marked but without a comment, so there is nothing to announce. Its mark goes all the same,
    // because the order has other comments to announce.
    const int bare = k.db.AddLine(12, 1, u"Pao"_qs, u"1"_qs, 10, 2, {}, 1);
    k.db.AddLine(12, 1, u"Vinho"_qs, u"1"_qs, 10, 2);
    k.db.AddLine(12, 1, u"Agua"_qs, u"1"_qs, 10, 2);
    const int outOfView = k.db.AddLine(12, 1, u"Cafe"_qs, u"1"_qs, 10, 2, u"curto"_qs, 1); // line 7
    // Belongs to centre 5 while this monitor serves centre 2, so the line takes no slot and its
    // mark must survive.
    const int otherCentre = k.db.AddLine(12, 1, u"Gelado"_qs, u"1"_qs, 10, 5, u"baunilha"_qs, 1);
    k.Order(13, 1, 2005, 2);
    // The mark stands on a line without text, and the order has no other line. Nothing is
    // announced for panel 2, so this mark stays until a comment is written to the line at the end
    // of the test.
    const int quiet = k.db.AddLine(13, 1, u"Bife"_qs, u"1"_qs, 10, 2, {}, 1);

    k.Run();
    const QList<Recorder::Comment> expected = {{u"M 12"_qs, u"2 Bife"_qs, u"mal passado"_qs},
                                               {u"M 12"_qs, u"0,5 Sopa"_qs, u" "_qs}};
    EXPECT_EQ(k.observer.comments, expected);
    // The comments of an order reach the view before its panel is reported ready.
    EXPECT_EQ(k.observer.events.mid(0, 4), (QStringList{u"comment"_qs, u"comment"_qs, u"ready 1"_qs, u"ready 2"_qs}));
    EXPECT_TRUE(k.Panel(1).NewComment);
    EXPECT_FALSE(k.Panel(2).NewComment);
    // HasComment depends on the text and not on the mark. The third line counts although it was
    // announced before, while the fourth has a mark but no text and does not.
    const bool hasComment[] = {true, true, true, false, false, false};
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(k.Line(1, j).HasComment, hasComment[j - 1]) << "slot " << j;

    EXPECT_EQ(k.db.Scalar(u"SELECT count(*) FROM pedidosext WHERE numero=12 AND impressora=2 AND obs<>0"_qs).toInt(), 0)
        << "every mark of the order in range is cleared";
    EXPECT_EQ(k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(outOfView)).toInt(), 0);
    EXPECT_EQ(k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(bare)).toInt(), 0);
    EXPECT_EQ(k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(otherCentre)).toInt(), 1);
    EXPECT_EQ(k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(quiet)).toInt(), 1)
        << "an order without a new comment on show is left alone";

    k.observer.Clear();
    k.Run();
    EXPECT_TRUE(k.observer.comments.isEmpty());
    // NewComment describes the latest cycle alone, so it falls back once no mark is left to
    // announce.
    EXPECT_FALSE(k.Panel(1).NewComment);

    // Scrolled into view later, the cleared comment on line 7 stays quiet.
    k.board.LineOffset[1] = 1;
    k.Run();
    // The text is still there to be seen on the line; without its mark it is no longer announced
    // as new.
    EXPECT_TRUE(k.Line(1, 1).HasComment);
    EXPECT_TRUE(k.observer.comments.isEmpty());

    // A comment on a card with a seat names the place as the header does.
    k.db.Exec(u"UPDATE pedidosext SET comentario='bem passado', obs=1 WHERE id=%1"_qs.arg(quiet));
    k.Run();
    // Order 13 has mesa 2005 and lugar 2, which gives C 5/2. It stands on panel 2, so the offset
    // set for panel 1 does not hide its line.
    EXPECT_EQ(k.observer.comments, (QList<Recorder::Comment>{{u"C 5/2"_qs, u"1 Bife"_qs, u"bem passado"_qs}}));
}

// ---- failure -----------------------------------------------------------------------------------

TEST_P(RefreshCycleTest, FailingStatementStopsTheCycleAndKeepsTheRest) {
    Kitchen k;
    k.reads = LineReads::PerOrder; // a statement per panel, so the database can go between two panels
    k.Order(1, 1);
    k.db.AddLine(1, 1, u"primeiro"_qs, u"1"_qs, 10, 1);
    k.Order(2, 2);
    k.db.AddLine(2, 1, u"segundo"_qs, u"1"_qs, 10, 1);
    k.Run();
    ASSERT_EQ(k.Line(2, 1).Description, u"segundo"_qs);
    ASSERT_EQ(k.totals.RecordCount(), 2);

    // Renaming every line after the first cycle makes it visible for each panel whether it holds
    // the old read or the new one.
    k.db.Exec(u"UPDATE pedidosext SET descricao=descricao || ' mudado'"_qs);
    k.db.AddLine(1, 9, u"novo"_qs, u"1"_qs, 0, 1);
    k.db.Exec(u"INSERT INTO produtos (codigo, descricao) VALUES (9, 'novo')"_qs);
    // Would set SoldOutPresent if the cycle got that far. The flag staying false shows that the
    // failure came before the sold-out read.
    k.db.Exec(u"INSERT INTO esgotados (codigo) VALUES (9)"_qs);
    // The database goes away once the first panel is done.
    k.observer.onReady = [&](int n) {
        // Runs inside the cycle, between panel 1 and the line read for panel 2. That read is the
        // first statement to find the table missing.
        if (n == 1) k.db.Exec(u"DROP TABLE pedidosext"_qs);
    };
    k.observer.Clear();
    try {
        k.Run();
        ADD_FAILURE() << "the cycle went on without its table";
    } catch (const DatabaseError& e) {
        // The error is caught by hand, not with EXPECT_THROW, because its message is checked too:
        // it must name the missing table.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"pedidosext"_qs)) << e.what();
    }
    EXPECT_EQ(k.observer.events, QStringList{u"ready 1"_qs});
    EXPECT_EQ(k.Line(1, 1).Description, u"primeiro mudado"_qs) << "the processed panel keeps its new contents";
    EXPECT_EQ(k.Line(1, 2).Description, u"novo"_qs);
    EXPECT_EQ(k.Line(2, 1).Description, u"segundo"_qs) << "the next panel keeps the previous cycle's";
    EXPECT_TRUE(k.Panel(2).Occupied);
    EXPECT_EQ(k.totals.RecordCount(), 2) << "totals are not reread after a failure";
    EXPECT_FALSE(k.board.SoldOutPresent);

    // Failing at the very first statement leaves the whole board alone.
    k.observer.Clear();
    // The hook has done its work and the table stays dropped, so the next cycle fails before it
    // reports a panel.
    k.observer.onReady = nullptr;
    EXPECT_THROW(k.Run(), DatabaseError);
    EXPECT_TRUE(k.observer.events.isEmpty());
    EXPECT_EQ(k.Line(1, 1).Description, u"primeiro mudado"_qs);
    EXPECT_EQ(k.Line(2, 1).Description, u"segundo"_qs);
}

// The lines of the whole page are read in one statement before panel 1 is reported. Dropping the
// table at that moment no longer affects panel 2, and the cycle fails at the totals. With a
// statement per order, the same drop leaves panel 2 with its old contents.
TEST_P(RefreshCycleTest, WithThePageReadAFailureAfterItKeepsTheWholePageNew) {
    Kitchen k;
    k.Order(1, 1);
    k.db.AddLine(1, 1, u"primeiro"_qs, u"1"_qs, 10, 1);
    k.Order(2, 2);
    k.db.AddLine(2, 1, u"segundo"_qs, u"1"_qs, 10, 1);
    k.Run();
    k.db.Exec(u"UPDATE pedidosext SET descricao=descricao || ' mudado'"_qs);
    k.observer.onReady = [&](int n) {
        if (n == 1) k.db.Exec(u"DROP TABLE pedidosext"_qs);
    };
    k.observer.Clear();
    EXPECT_THROW(k.Run(), DatabaseError); // the totals are the next statement
    EXPECT_EQ(k.observer.events.mid(0, 3), (QStringList{u"ready 1"_qs, u"ready 2"_qs, u"empty 3"_qs}));
    EXPECT_EQ(k.Line(1, 1).Description, u"primeiro mudado"_qs);
    EXPECT_EQ(k.Line(2, 1).Description, u"segundo mudado"_qs);
    // The failure came while the totals were being reread, so the earlier result is gone. A cycle
    // that fails before the totals keeps the earlier records.
    EXPECT_EQ(k.totals.RecordCount(), 0) << "the failed totals read left nothing open";
}

// A cycle run for the screen that fails after clearing an order's new-comment mark still hands the comment
// over: no later cycle would find it again. One that fails at clearing it hands nothing over, and the mark
// stays for the next cycle.
TEST_P(RefreshCycleTest, ASnapshotKeepsTheCommentsWhoseMarkItCleared) {
    struct Case {
        const char* name;
        QString fault;   // what the database does wrong during the cycle
        bool handedOver; // the comment comes with the failed snapshot
    };
    // The two faults lie on either side of clearing the mark. The sold-out list is read
    // afterwards, so the mark is already gone when that read fails. The trigger rejects an update
    // of obs itself, so the mark is still there.
    const Case cases[] = {
        {"the sold-out read after it fails", u"DROP TABLE esgotados"_qs, true},
        {"clearing the mark fails",
         u"CREATE TRIGGER no_obs BEFORE UPDATE OF obs ON pedidosext BEGIN SELECT RAISE(ABORT, 'obs refused'); END"_qs,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kitchen k;
        k.Order(12, 0, 12, 0);
        const int line = k.db.AddLine(12, 1, u"Bife"_qs, u"2"_qs, 10, 1, u"alergia: marisco"_qs, 1);
        k.db.Exec(c.fault);
        // The failure comes back in the error field and not as an exception, so the comments
        // collected up to that point arrive with it.
        const BoardSnapshot failed = RunSnapshotCycle(k.dm, k.totals, k.soldOut, k.settings, k.board, k.now, nullptr);
        EXPECT_FALSE(failed.error.isEmpty());
        const int mark = k.db.Scalar(u"SELECT obs FROM pedidosext WHERE id=%1"_qs.arg(line)).toInt();
        if (c.handedOver) {
            ASSERT_EQ(failed.comments.size(), 1u);
            EXPECT_EQ(failed.comments[0].text, u"alergia: marisco"_qs);
            EXPECT_EQ(failed.comments[0].line, u"2 Bife"_qs);
            EXPECT_EQ(mark, 0);
        } else {
            EXPECT_TRUE(failed.comments.empty());
            EXPECT_EQ(mark, 1);
            k.db.Exec(u"DROP TRIGGER no_obs"_qs);
            // With the trigger gone, the next snapshot finds the mark still set and delivers the
            // comment that the failed one held back.
            const BoardSnapshot next = RunSnapshotCycle(k.dm, k.totals, k.soldOut, k.settings, k.board, k.now, nullptr);
            EXPECT_TRUE(next.error.isEmpty()) << next.error.toStdString();
            EXPECT_EQ(next.comments.size(), 1u);
        }
    }
}

// Two monitors on one database: the second acknowledges between the first one's read and its write. Each new
// line sounds once in the kitchen, and a line made ready meanwhile is not taken back to "seen".
TEST_P(RefreshCycleTest, TwoMonitorsAcknowledgeALineOnce) {
    TempFolder sound;
    ToneCapture capture(sound.Path());
    auto player = MakeAlsaTonePlayer();
    Kitchen a;
    // Four orders of one line each put the lines on panels 1 to 4, so the work of the first
    // monitor can be interrupted after panel 1.
    a.Order(1, 1);
    const int first = a.db.AddLine(1, 1, u"um"_qs, u"1"_qs, 0, 1);
    a.Order(2, 2);
    const int second = a.db.AddLine(2, 1, u"dois"_qs, u"1"_qs, 0, 1);
    a.Order(3, 3);
    const int third = a.db.AddLine(3, 1, u"tres"_qs, u"1"_qs, 2, 1);
    a.Order(4, 4);
    const int fourth = a.db.AddLine(4, 1, u"quatro"_qs, u"1"_qs, 0, 1);

    // The second monitor, on its own connection to the same database.
    Tdm other;
    if (gEngine == Engine::Tds)
        other.cn.OpenInitString(a.server->InitString());
    else
        other.cn.OpenInitString(a.db.InitString());
    TDataSet otherTotals{other.cn, FindStatementDef("q_totpedidos")};
    TDataSet otherSoldOut{other.cn, FindStatementDef("q_esgot")};
    // The range is bound per connection and totals data set, so the second monitor needs a call of
    // its own.
    BindCentreRange(a.settings, other, otherTotals);
    OrderBoard otherBoard;
    a.observer.onReady = [&](int n) {
        // The second monitor runs a whole cycle inside the first one's, and only at panel 1. By
        // then the first has read the page and acknowledged line one, but has not yet written the
        // lines of panels 2 to 4.
        if (n != 1) return;
        RefreshCycle(other, otherTotals, otherSoldOut, a.settings, otherBoard, [&] { return a.now; }, player.get(),
                     nullptr)
            .Run();
        // The second monitor has just set this line to 10. The first still holds the 0 it read, so
        // its own acknowledgement must leave the 1 in the database alone.
        a.db.Exec(u"UPDATE pedidosext SET status=1 WHERE id=%1"_qs.arg(fourth)); // made ready at a third station
    };
    a.Run(player.get());
    player->WaitIdle();
    // The first monitor sounded for line one only; the second for lines two, three and four.
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}, {900, 75}, {1000, 75}, {1500, 75}, {1200, 75},
                                             {900, 75}, {1000, 75}}));
    EXPECT_EQ(a.db.Status(first), 10);
    EXPECT_EQ(a.db.Status(second), 10);
    EXPECT_EQ(a.db.Status(third), 3);
    EXPECT_EQ(a.db.Status(fourth), 1) << "a ready line went back to seen";
    // Both boards show what they read.
    EXPECT_EQ(a.Line(2, 1).Status, 0);
    EXPECT_EQ(otherBoard.Panels[2].Lines[0].Status, 0);
}

// ---- the page read against the per-order reads -----------------------------------------------------

// Everything a panel shows, as text, for comparing two boards.
QString Describe(const OrderBoard& b, int panels) {
    // A field that is left out of this text is not compared by the tests that use it, so a new
    // panel or line field has to be added here. Each call of arg fills the lowest-numbered marker
    // left, so the calls must follow the order of the markers.
    QString out = u"next=%1 soldout=%2\n"_qs.arg(b.HasNextPage).arg(b.SoldOutPresent);
    for (int n = 1; n <= panels; ++n) {
        const OrderPanel& p = b.Panels[n];
        out += u"%1: %2 %3 %4 %5 %6 %7 %8 up=%9 "_qs.arg(n).arg(p.Occupied).arg(p.OrderNumber).arg(p.TimeText)
                   .arg(p.UrgencyColour).arg(p.PlaceKind, p.PlaceNumber).arg(p.Overdue).arg(p.CanScrollUp);
        out += u"down=%1 comment=%2\n"_qs.arg(p.CanScrollDown).arg(p.NewComment);
        // Unfilled lines are written out as well, so contents left over from an earlier cycle show
        // up as a difference.
        for (const OrderLine& l : p.Lines)
            out += u"  %1 %2 [%3] [%4] c=%5 s=%6 %7 %8 %9 "_qs.arg(l.Filled).arg(l.LineId).arg(l.QuantityText, l.Description)
                       .arg(l.HasComment).arg(l.Status).arg(l.TextColour).arg(l.StruckOut).arg(l.BackColour) +
                   u"t=%1\n"_qs.arg(l.BackTransparent);
    }
    return out;
}

// A kitchen to show: what is in its database and how the monitor looks at it.
struct BoardCase {
    // Becomes part of the test name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // Runs after the family tables are filled and before the centre range is bound again, so it
    // may also change the settings and the board.
    std::function<void(Kitchen&)> fill;
};

// The number is an index into kBoards; together with the engine it picks one board on one
// connection.
class PageReadTest : public ::testing::TestWithParam<std::tuple<Engine, int>> {
protected:
    void SetUp() override { gEngine = std::get<0>(GetParam()); }
    static void SetUpTestSuite() { LocaleFormats::SetForTesting(u","_qs, u"%H:%M:%S"_qs); }
    static void TearDownTestSuite() { LocaleFormats::SetForTesting({}, {}); }
};

void Families(Kitchen& k) {
    k.db.Exec(u"INSERT INTO familias (codigo, descricao, fundo) VALUES (1, 'Carnes', 16760960), (2, 'Peixe', NULL)"_qs);
    k.db.Exec(u"INSERT INTO subfamilias (codigo, descricao, fundo) VALUES (5, 'Grelhados', 65280), (6, 'Cozidos', NULL)"_qs);
    // 100: family colour; 101: sub-family wins; 102: family whose colour is null; 103: no family row;
    // 104: sub-family without colour falls back to the family; products 105+ have no row at all.
    k.db.Exec(u"INSERT INTO produtos (codigo, descricao, familia, subfam) VALUES (100, 'Bife', 1, NULL), "
              "(101, 'Febras', 1, 5), (102, 'Pescada', 2, NULL), (103, 'Ovo', 9, NULL), (104, 'Cozido', 1, 6)"_qs);
}

const BoardCase kBoards[] = {
    {"Empty", [](Kitchen&) {}},
    {"OneOrder",
     [](Kitchen& k) {
         k.Order(1, 1);
         k.db.AddLine(1, 100, u"Bife"_qs, u"2"_qs, 0, 1, u"mal passado"_qs);
         k.db.AddLine(1, 101, u"Febras"_qs, u"0.5"_qs, 2, 1);
         k.db.AddLine(1, 102, u"Pescada"_qs, u"1"_qs, 1, 1);
         // The mark is set afterwards on the one line with a comment, so the comment is announced
         // in the first cycle and cleared before the second.
         k.db.Exec(u"UPDATE pedidosext SET obs=1 WHERE descricao='Bife'"_qs);
     }},
    {"FullPageAndASecond",
     [](Kitchen& k) {
         // With twelve panels, 27 orders fill pages 0 and 1 and leave three over. They have from
         // one to seven lines, so some reach past the first block, and their product codes run
         // from 100 to 107, which takes in products without a row.
         for (int o = 1; o <= 27; ++o) {
             k.Order(o, o, o, o % 4);
             for (int j = 0; j < 1 + o % 7; ++j)
                 k.db.AddLine(o, 100 + (o + j) % 8, u"Prato %1"_qs.arg(j), u"1"_qs, (o + j) % 4 == 0 ? 0 : 10, 1);
         }
         k.db.Exec(u"UPDATE pedidos SET mesa=NULL WHERE numero % 3 = 0"_qs);
     }},
    {"LinesBeyondSix",
     [](Kitchen& k) {
         k.Order(1, 1);
         k.Order(2, 2);
         // Lines with j divisible by 3 are new. At offset 1 the first panel shows j = 6 to 11, so
         // 6 and 9 are acknowledged while 0, 3 and 12 must stay new.
         for (int j = 0; j < 14; ++j) k.db.AddLine(1, 100 + j % 6, u"Linha %1"_qs.arg(j), u"1"_qs, j % 3 ? 10 : 0, 1);
         for (int j = 0; j < 7; ++j) k.db.AddLine(2, 105 + j, u"Outra %1"_qs.arg(j), u"3"_qs, 10, 1);
         k.board.LineOffset[1] = 1;
         k.board.LineOffset[2] = 2; // past its last line
     }},
    {"MissingFamilyRows",
     [](Kitchen& k) {
         k.Order(1, 1);
         for (int code : {103, 105, 106, 104, 101}) k.db.AddLine(1, code, u"P%1"_qs.arg(code), u"1"_qs, 10, 1);
     }},
    {"SeveralCentres",
     [](Kitchen& k) {
         // The Kitchen was built for all centres, so this takes full effect once the test binds
         // the range again after the fill.
         k.settings.ProductionCentre = 2;
         for (int o = 1; o <= 5; ++o) {
             k.Order(o, o);
             // A line is new when its centre equals o % 3. Orders 2 and 5 have a new line in
             // centre 2, which is acknowledged; orders 1 and 4 have theirs in centre 1, which must
             // be left untouched.
             for (int c = 1; c <= 3; ++c) k.db.AddLine(o, 100 + c, u"C%1"_qs.arg(c), u"1"_qs, c == o % 3 ? 0 : 10, c);
         }
         k.db.AddLine(5, 100, u"Eliminada"_qs, u"1"_qs, 5, 2);
     }},
};

// Both ways of reading give the same board, the same writes and the same tones and comments.
TEST_P(PageReadTest, GivesWhatThePerOrderReadsGive) {
    const BoardCase& c = kBoards[std::get<1>(GetParam())];
    for (bool colours : {true, false}) {
        for (int page : {0, 1}) {
            SCOPED_TRACE(u"colours=%1 page=%2"_qs.arg(colours).arg(page).toStdString());
            // Index 0 holds the result of the reads per order, index 1 that of the page read.
            QString boards[2], rows[2];
            QList<Recorder::Comment> comments[2];
            QStringList events[2];
            for (LineReads reads : {LineReads::PerOrder, LineReads::PerPage}) {
                const int i = reads == LineReads::PerPage;
                // Each way of reading gets a database of its own, as the acknowledgements written
                // by one would change what the other reads.
                Kitchen k(1024, 768, 0);
                Families(k);
                c.fill(k);
                k.settings.FamilyColours = colours;
                // The fill may have changed ProductionCentre, and the constructor bound the range
                // to the earlier value.
                BindCentreRange(k.settings, k.dm, k.totals);
                k.board.CurrentPage = page;
                k.reads = reads;
                k.Run();
                k.Run(); // a second cycle over the acknowledged lines
                boards[i] = Describe(k.board, k.settings.PanelCount);
                // Takes every line in id order, also those off the page or in other centres, so a
                // write that goes too far shows up too. The ids agree because both databases are
                // filled in the same sequence.
                rows[i] = k.db.Scalar(u"SELECT group_concat(id || ':' || status || ':' || obs, ' ') FROM "
                                      "(SELECT * FROM pedidosext ORDER BY id)"_qs).toString();
                comments[i] = k.observer.comments;
                // The recorder is not cleared between the two cycles, so a comment announced twice
                // or an event out of place in either one is caught.
                events[i] = k.observer.events;
            }
            EXPECT_EQ(boards[1], boards[0]);
            EXPECT_EQ(rows[1], rows[0]);
            EXPECT_EQ(comments[1], comments[0]);
            EXPECT_EQ(events[1], events[0]);
        }
    }
}

// The range follows the size of kBoards, so a new board is tested on both engines without a change
// here. Six boards on two engines make twelve tests.
INSTANTIATE_TEST_SUITE_P(Boards, PageReadTest,
                         ::testing::Combine(::testing::Values(Engine::Sqlite, Engine::Tds),
                                            ::testing::Range(0, int(std::size(kBoards)))),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Engine::Sqlite ? "Sqlite_" : "Tds_") +
                                    kBoards[std::get<1>(info.param)].name;
                         });

// Without this the suite would have no engine to run on; a TEST_P body runs once for each value
// listed here.
INSTANTIATE_TEST_SUITE_P(Engines, RefreshCycleTest, ::testing::Values(Engine::Sqlite, Engine::Tds),
                         [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Tds"; });

} // namespace

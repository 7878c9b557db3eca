#pragma once
// Probes of the screen's thread for outage tests: error boxes as they open, and how long the thread went
// without running a short timer.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// The visible top-level windows of one kind (choosers, message boxes).
template <class Window> int VisibleWindows() {
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<Window*>(top) && top->isVisible()) ++open;
    return open;
}

// Counts the error boxes that open, keeps each one open for a while so refresh cycles run under it,
// then answers it.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(int holdMs) : holdMs_(holdMs) {
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
        poll_.start(20);
    }
    int boxes() const { return int(seen_.size()); }
    QString lastText;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen_.contains(box)) return;
        seen_.insert(box);
        lastText = box->text();
        QTimer::singleShot(holdMs_, box, [box] { box->button(QMessageBox::Ok)->click(); });
    }
    QTimer poll_;
    QSet<QObject*> seen_;
    int holdMs_;
};

// Pays the screen's one-time costs of an outage before a GapMeter starts: the first message box of the
// process and the first text in the outage strip's font at each size it may take to fit its room (font
// files, glyphs), which are drawing work the window does once, not waiting for the database.
inline void WarmUpOutageDrawing(const QFont& stripFont) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Aviso"), QStringLiteral("Erro"), QMessageBox::Ok);
    box.grab();
    QLabel strip(QStringLiteral("Sem ligação à base de dados: o quadro não está atualizado!"));
    strip.setWordWrap(true);
    strip.resize(1024, 50);
    for (int px = 20; px >= 11; --px) {
        QFont font = stripFont;
        font.setPixelSize(px);
        strip.setFont(font);
        strip.grab();
    }
}

// Measures how long the screen's thread goes without running a 5 ms timer: the longest stretch it was busy
// or blocked. Time the thread spent ready but waiting for a CPU (other programs on a loaded machine, as the
// kernel counts it in /proc/thread-self/schedstat) is taken out, so the figure is the program's own.
class GapMeter : public QObject {
public:
    GapMeter() {
        connect(&tick_, &QTimer::timeout, this, [this] {
            const qint64 t = clock_.elapsed();
            const qint64 waited = RunQueueWaitMs();
            if (last_ >= 0) longest_ = std::max(longest_, (t - last_) - (waited - lastWaited_));
            last_ = t;
            lastWaited_ = waited;
        });
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.start(5);
        clock_.start();
    }
    qint64 LongestGapMs() const { return longest_; }
    // Ends the measurement (the screen's own work that follows is not what is measured).
    void Stop() { tick_.stop(); }

private:
    // Milliseconds the calling thread has waited on a run queue so far (0 where the kernel does not say).
    static qint64 RunQueueWaitMs() {
        FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
        if (!f) return 0;
        unsigned long long running = 0, waiting = 0;
        const int read = std::fscanf(f, "%llu %llu", &running, &waiting);
        std::fclose(f);
        return read == 2 ? qint64(waiting / 1000000) : 0;
    }

    QTimer tick_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 lastWaited_ = 0;
    qint64 longest_ = 0;
};

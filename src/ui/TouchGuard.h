#pragma once
#include <QElapsedTimer>
#include <QObject>

#include <chrono>

// Ignores touches for a moment after a dialog or box of the monitor closes. A chooser closes as its button is
// released; a bouncing finger or a double tap would otherwise land on whatever lay under that button on the board
// (another order's close button, say) and act on it unasked. Watches the application's events; a touch that began
// in time is ignored whole, press to release.
class TouchGuard : public QObject {
public:
    static constexpr std::chrono::milliseconds kDefaultQuiet{300};

    explicit TouchGuard(QObject* parent, std::chrono::milliseconds quiet = kDefaultQuiet);
    ~TouchGuard() override;

    void SetQuiet(std::chrono::milliseconds quiet) { quiet_ = quiet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool InQuietTime() const;

    std::chrono::milliseconds quiet_;
    QElapsedTimer sinceClose_;
    // A mouse press or touch ignored: the rest of its sequence is ignored too.
    bool ignoringMouse_ = false;
    bool ignoringTouch_ = false;
};

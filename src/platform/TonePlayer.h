#pragma once
#include <QString>
#include <memory>
#include <optional>

// Plays tones of a given frequency and duration, in order, on a worker thread, so the caller never blocks.
class TonePlayer {
public:
    virtual ~TonePlayer() = default;
    // Queues one tone; returns at once.
    virtual void Play(int frequencyHz, int durationMs) = 0;
    // Blocks until every queued tone has been played (tests, shutdown).
    virtual void WaitIdle() = 0;
};

// The ALSA player on the given PCM device ("default"). Without a sound device the tones are
// dropped and one line goes to standard error.
std::unique_ptr<TonePlayer> MakeAlsaTonePlayer(const QString& device = QStringLiteral("default"));

// Opens the PCM device as the player does, with the player's format, and closes it at once: the device's error
// when it cannot be opened, nothing when tones would play.
std::optional<QString> TrySoundDevice(const QString& device = QStringLiteral("default"));

#pragma once
// Captures tones played through ALSA into a WAV file and measures them.
#include <QByteArray>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include <iosfwd>
#include <vector>

// One tone found in a recording.
struct ToneSegment {
    double frequencyHz = 0;
    double durationMs = 0;
};
void PrintTo(const ToneSegment& tone, std::ostream* os);

// Mono 16-bit PCM samples from a WAV image.
struct WavSound {
    int rate = 0;
    std::vector<double> samples;
};

// Parses a WAV image (PCM, 16 bits, mono). A data chunk whose length is zero or too large,
// as written to a stream that could not be rewound, runs to the end of the bytes.
bool ReadWav(const QByteArray& bytes, WavSound* sound, QString* error);

// The tones in order: each run of periods at one frequency is a segment, split where the frequency
// changes or the sound stops. Two tones of the same frequency played back to back come out as one.
QList<ToneSegment> MeasureTones(const WavSound& sound);

struct ExpectedTone {
    int frequencyHz;
    int durationMs;
};
// Passes when the tones match in count and order, each within 2% in frequency and 5 ms in length.
::testing::AssertionResult TonesMatch(const QList<ToneSegment>& actual, const std::vector<ExpectedTone>& expected);

// While alive, ALSA's "default" PCM in this process writes a WAV file in the given folder.
// Create it before the player that should be captured; the file is complete once that player is gone.
class ToneCapture {
public:
    explicit ToneCapture(const QString& folder);
    ~ToneCapture();
    ToneCapture(const ToneCapture&) = delete;
    ToneCapture& operator=(const ToneCapture&) = delete;

    QString WavPath() const { return wavPath_; }
    // Reads and measures the WAV file; records a test failure and returns nothing when it is unreadable.
    QList<ToneSegment> Tones() const;

private:
    QString wavPath_;
    QByteArray previousConfigPath_;
    bool hadConfigPath_ = false;
};

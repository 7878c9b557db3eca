#include "platform/TonePlayer.h"
#include "platform/Log.h"
#include "support/StderrToFile.h"
#include "support/TestSupport.h"
#include "support/ToneCapture.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Reads a FIFO to its end on a thread of its own; opening it releases a writer blocked in open().
class FifoReader {
public:
    explicit FifoReader(const QString& path)
        : thread_([this, name = QFile::encodeName(path)] {
              const int fd = open(name.constData(), O_RDONLY);
              char buffer[65536];
              for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
                  bytes_.append(buffer, n);
              if (fd >= 0)
                  close(fd);
          }) {}
    QByteArray Join() {
        thread_.join();
        return bytes_;
    }

private:
    QByteArray bytes_;
    std::thread thread_;
};

struct TestTone {
    double frequencyHz;
    double durationMs;
    double phase;   // radians at the start; 0 with frequency 0 is silence
};

// A mono 16-bit WAV made here, apart from the player, to check the measurement on known signals.
QByteArray MakeWav(const std::vector<TestTone>& tones, int rate = 44100) {
    QByteArray data;
    for (const TestTone& t : tones) {
        const auto frames = std::lround(rate * t.durationMs / 1000.0);
        for (long k = 0; k < frames; ++k) {
            const double v = t.frequencyHz > 0
                ? 12000.0 * std::sin(t.phase + 2.0 * std::numbers::pi * t.frequencyHz * k / rate)
                : 0.0;
            const auto s = qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v)));
            data.append(reinterpret_cast<const char*>(&s), 2);
        }
    }
    auto le32 = [](quint32 v) {
        v = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&v), 4);
    };
    auto le16 = [](quint16 v) {
        v = qToLittleEndian(v);
        return QByteArray(reinterpret_cast<const char*>(&v), 2);
    };
    return "RIFF" + le32(36 + static_cast<quint32>(data.size())) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1)
        + le32(static_cast<quint32>(rate)) + le32(static_cast<quint32>(rate * 2)) + le16(2) + le16(16) + "data"
        + le32(static_cast<quint32>(data.size())) + data;
}

QList<ToneSegment> Measure(const QByteArray& wav) {
    WavSound sound;
    QString error;
    EXPECT_TRUE(ReadWav(wav, &sound, &error)) << error.toStdString();
    return MeasureTones(sound);
}

} // namespace

// The measuring side first: the player tests are only as good as this.
TEST(ToneMeasureTest, FindsKnownTonesAndRejectsWrongOnes) {
    const QByteArray wav = MakeWav({{700, 120, 1.3},
                                    {0, 50, 0},
                                    {2000, 40, 0},
                                    {1100, 60, 2.5},   // touches the previous tone
                                    {1150, 90, 0.4},   // 4.5% above: a tone of its own
                                    {0, 20, 0}});
    const QList<ToneSegment> tones = Measure(wav);
    EXPECT_TRUE(TonesMatch(tones, {{700, 120}, {2000, 40}, {1100, 60}, {1150, 90}}));

    EXPECT_FALSE(TonesMatch(tones, {{700, 120}, {2000, 40}, {1100, 60}}));
    EXPECT_FALSE(TonesMatch(tones, {{700, 120}, {2000, 40}, {1100, 68}, {1150, 90}}));
    EXPECT_FALSE(TonesMatch(tones, {{730, 120}, {2000, 40}, {1100, 60}, {1150, 90}}));
    EXPECT_FALSE(TonesMatch(tones, {{2000, 40}, {700, 120}, {1100, 60}, {1150, 90}}));

    // A stream writer cannot go back to fill in the lengths: the data then runs to the end.
    QByteArray streamed = wav;
    streamed.replace(40, 4, QByteArray(4, '\0'));
    EXPECT_TRUE(TonesMatch(Measure(streamed), {{700, 120}, {2000, 40}, {1100, 60}, {1150, 90}}));

    WavSound sound;
    EXPECT_FALSE(ReadWav(QByteArray("RIFF\0\0\0\0WAVE", 12), &sound, nullptr));
}

// The board's two-tone signals, each played as its own burst, reach the default device in order.
// WaitIdle returns only once a burst is drained: the file holds it by then.
TEST(TonePlayerTest, PairsReachTheDefaultDeviceInOrder) {
    TempFolder folder;
    ToneCapture capture(folder.Path());
    auto player = MakeAlsaTonePlayer();

    player->Play(900, 75);
    player->Play(1000, 75);
    player->WaitIdle();
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}}));

    player->Play(1500, 75);
    player->Play(1200, 75);
    player->WaitIdle();
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}, {1500, 75}, {1200, 75}}));

    player.reset();
    EXPECT_TRUE(TonesMatch(capture.Tones(), {{900, 75}, {1000, 75}, {1500, 75}, {1200, 75}}));
}

// The capture file is a FIFO nobody reads yet, so the device cannot take a single sample: the worker
// is stuck opening it. Play must still return, and WaitIdle must be what waits for the sound.
TEST(TonePlayerTest, PlayQueuesAndWaitIdleWaitsForTheSound) {
    TempFolder folder;
    ToneCapture capture(folder.Path());
    ASSERT_EQ(mkfifo(QFile::encodeName(capture.WavPath()).constData(), 0600), 0);
    auto player = MakeAlsaTonePlayer();

    const std::vector<ExpectedTone> tones = {{600, 250}, {800, 250}, {1000, 250}, {1200, 250},
                                             {1400, 250}, {1200, 250}, {1000, 250}, {800, 250}};
    auto queued = std::async(std::launch::async, [&] {
        for (const ExpectedTone& t : tones)
            player->Play(t.frequencyHz, t.durationMs);
    });
    // Generous: a correct player returns at once; a blocking one never does while nobody reads.
    const bool playReturned = queued.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(playReturned) << "Play waited for the device";

    auto idle = std::async(std::launch::async, [&] { player->WaitIdle(); });
    EXPECT_EQ(idle.wait_for(300ms), std::future_status::timeout) << "WaitIdle returned before any sound went out";

    FifoReader reader(capture.WavPath());
    queued.get();
    idle.get();
    player.reset();
    EXPECT_TRUE(TonesMatch(Measure(reader.Join()), tones));
}

// Without a device the tones are dropped with one line on standard error, nothing blocks or throws,
// and ALSA's own complaints stay quiet.
TEST(TonePlayerTest, MissingDeviceDropsTonesWithOneLine) {
    for (const char* device : {"fornalha_no_such_pcm", "hw:97,0"}) {
        SCOPED_TRACE(device);
        TempFolder folder;
        StderrToFile err(folder.Path(QStringLiteral("stderr.txt")));
        EXPECT_NO_THROW({
            auto player = MakeAlsaTonePlayer(QString::fromLatin1(device));
            player->Play(900, 75);
            player->Play(1000, 75);
            player->WaitIdle();
            player->Play(1500, 75);
            player->WaitIdle();
            player->Play(1200, 2000);
        });
        const QList<QByteArray> lines = err.Finish().split('\n');
        ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].contains("no sound device") && lines[0].contains(device)) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].isEmpty());
    }
}

// A device that is there opens and closes without a sound; one that is not gives ALSA's reason, and ALSA's own
// complaints stay off standard error.
TEST(TonePlayerTest, TryingTheDeviceOpensItOrSaysWhyNot) {
    TempFolder folder;
    {
        ToneCapture capture(folder.Path());
        EXPECT_EQ(TrySoundDevice(), std::nullopt);
        EXPECT_TRUE(TonesMatch(capture.Tones(), {}));
    }
    StderrToFile err(folder.Path(QStringLiteral("stderr.txt")));
    const std::optional<QString> missing = TrySoundDevice(u"fornalha_no_such_pcm"_qs);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->isEmpty());
    EXPECT_EQ(err.Finish(), QByteArray());
}

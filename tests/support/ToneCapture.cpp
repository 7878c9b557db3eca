// Captures tones played through ALSA into a WAV file and measures them.
#include "support/ToneCapture.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

// Every test executable compiles this file whether or not it links ALSA: its functions are weak
// references here, null where libasound is not part of the program.
extern "C" {
const char* snd_config_topdir(void) __attribute__((weak));
int snd_config_update_free_global(void) __attribute__((weak));
}

namespace {

// ALSA reads its configuration once and keeps it; dropping the cached tree makes the next
// open read the files named by ALSA_CONFIG_PATH again.
void ForgetAlsaConfig() {
    if (snd_config_update_free_global)
        snd_config_update_free_global();
}

// The configuration files ALSA would read without our override, each followed by ':'. ALSA knows
// its own folder (ALSA_CONFIG_DIR or the one it was built with); without ALSA there is nothing to add.
QByteArray SystemAlsaConfig() {
    const QByteArray configured = qgetenv("ALSA_CONFIG_PATH");
    if (!configured.isEmpty())
        return configured + ':';
    const QByteArray dir = snd_config_topdir ? QByteArray(snd_config_topdir()) : QByteArray();
    return dir.isEmpty() ? QByteArray() : dir + "/alsa.conf:";
}

QByteArray AlsaString(const QString& text) {
    QByteArray quoted = text.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

// A run of consecutive periods at one frequency, in samples.
struct Run {
    double start = 0;   // first rising zero crossing
    double end = 0;     // last rising zero crossing
    int periods = 0;
    double Period() const { return (end - start) / periods; }
};

// Rising zero crossings, interpolated between samples. After a crossing the signal must dip below
// -hysteresis before the next one counts, so quantisation noise near zero adds no crossings.
std::vector<double> RisingCrossings(const std::vector<double>& x) {
    constexpr double hysteresis = 16;
    std::vector<double> crossings;
    bool armed = true;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i] < -hysteresis)
            armed = true;
        if (armed && x[i - 1] <= 0 && x[i] > 0) {
            crossings.push_back(static_cast<double>(i - 1) + -x[i - 1] / (x[i] - x[i - 1]));
            armed = false;
        }
    }
    return crossings;
}

} // namespace

void PrintTo(const ToneSegment& tone, std::ostream* os) {
    *os << tone.frequencyHz << " Hz " << tone.durationMs << " ms";
}

bool ReadWav(const QByteArray& bytes, WavSound* sound, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return fail(QStringLiteral("not a RIFF/WAVE file"));
    qsizetype pos = 12;
    bool haveFormat = false;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        qsizetype size = qFromLittleEndian<quint32>(data + pos + 4);
        pos += 8;
        if (id == "fmt ") {
            if (size < 16 || pos + 16 > bytes.size())
                return fail(QStringLiteral("short fmt chunk"));
            const int format = qFromLittleEndian<quint16>(data + pos);
            const int channels = qFromLittleEndian<quint16>(data + pos + 2);
            sound->rate = static_cast<int>(qFromLittleEndian<quint32>(data + pos + 4));
            const int bits = qFromLittleEndian<quint16>(data + pos + 14);
            if (format != 1 || channels != 1 || bits != 16 || sound->rate <= 0)
                return fail(QStringLiteral("want mono 16-bit PCM, got format %1, %2 channels, %3 bits")
                                .arg(format).arg(channels).arg(bits));
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return fail(QStringLiteral("data before fmt"));
            if (size == 0 || pos + size > bytes.size())
                size = bytes.size() - pos;
            sound->samples.resize(static_cast<size_t>(size / 2));
            for (size_t i = 0; i < sound->samples.size(); ++i)
                sound->samples[i] = qFromLittleEndian<qint16>(data + pos + 2 * static_cast<qsizetype>(i));
            return true;
        }
        pos += size + (size & 1);
    }
    return fail(QStringLiteral("no data chunk"));
}

QList<ToneSegment> MeasureTones(const WavSound& sound) {
    const std::vector<double>& x = sound.samples;
    const std::vector<double> crossings = RisingCrossings(x);

    // Group periods into runs of one frequency (within 3% of the run so far).
    std::vector<Run> runs;
    for (size_t j = 1; j < crossings.size(); ++j) {
        const double period = crossings[j] - crossings[j - 1];
        if (!runs.empty() && std::abs(period - runs.back().Period()) <= 0.03 * runs.back().Period()) {
            runs.back().end = crossings[j];
            ++runs.back().periods;
        } else {
            runs.push_back({crossings[j - 1], crossings[j], 1});
        }
    }
    // A period across the join of two tones, or across a pause, stands alone: not a tone.
    std::erase_if(runs, [](const Run& r) { return r.periods < 3; });

    // Three zero samples from i on (or the ends of the recording): a sine passes through
    // zero for one sample at most.
    const auto silent = [&x](qsizetype i) {
        for (qsizetype k = i; k < i + 3; ++k)
            if (k >= 0 && k < static_cast<qsizetype>(x.size()) && x[static_cast<size_t>(k)] != 0)
                return false;
        return true;
    };
    // The crossings sit inside the tone by up to one period at either end. Where two tones touch,
    // the join lies between them; next to silence, the tone ends where the samples do.
    std::vector<std::pair<double, double>> edges;
    for (size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        double start = r.start;
        double end = r.end;
        if (k > 0 && r.start - runs[k - 1].end <= 1.5 * (r.Period() + runs[k - 1].Period())) {
            start = (runs[k - 1].end + r.start) / 2;
        } else {
            auto i = static_cast<qsizetype>(std::floor(r.start));
            const auto limit = static_cast<qsizetype>(r.start - r.Period());
            while (i > limit && !silent(i - 3))
                --i;
            start = std::min(start, static_cast<double>(i));
        }
        if (k + 1 < runs.size() && runs[k + 1].start - r.end <= 1.5 * (r.Period() + runs[k + 1].Period())) {
            end = (r.end + runs[k + 1].start) / 2;
        } else {
            auto i = static_cast<qsizetype>(std::ceil(r.end));
            const auto limit = static_cast<qsizetype>(r.end + r.Period());
            while (i < limit && !silent(i))
                ++i;
            end = std::max(end, static_cast<double>(i));
        }
        edges.emplace_back(start, end);
    }

    QList<ToneSegment> tones;
    for (size_t k = 0; k < runs.size(); ++k)
        tones.append({sound.rate / runs[k].Period(), (edges[k].second - edges[k].first) * 1000.0 / sound.rate});
    return tones;
}

::testing::AssertionResult TonesMatch(const QList<ToneSegment>& actual, const std::vector<ExpectedTone>& expected) {
    std::ostringstream found;
    found << "found " << actual.size() << " tone(s):";
    for (const ToneSegment& t : actual)
        found << " [" << t.frequencyHz << " Hz, " << t.durationMs << " ms]";
    if (static_cast<size_t>(actual.size()) != expected.size())
        return ::testing::AssertionFailure() << "expected " << expected.size() << " tone(s), " << found.str();
    for (size_t i = 0; i < expected.size(); ++i) {
        const ToneSegment& got = actual[static_cast<qsizetype>(i)];
        const ExpectedTone& want = expected[i];
        if (std::abs(got.frequencyHz - want.frequencyHz) > 0.02 * want.frequencyHz
            || std::abs(got.durationMs - want.durationMs) > 5.0)
            return ::testing::AssertionFailure() << "tone " << i << " should be " << want.frequencyHz << " Hz for "
                                                 << want.durationMs << " ms; " << found.str();
    }
    return ::testing::AssertionSuccess() << found.str();
}

ToneCapture::ToneCapture(const QString& folder) : wavPath_(QDir(folder).filePath(QStringLiteral("tones.wav"))) {
    hadConfigPath_ = qEnvironmentVariableIsSet("ALSA_CONFIG_PATH");
    previousConfigPath_ = qgetenv("ALSA_CONFIG_PATH");

    const QString configPath = QDir(folder).filePath(QStringLiteral("asound-capture.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << configPath.toStdString();
        return;
    }
    config.write("pcm.!default {\n"
                 "    type file\n"
                 "    slave { pcm { type null } }\n"
                 "    format wav\n"
                 "    file " + AlsaString(wavPath_) + "\n"
                 "}\n");
    config.close();

    qputenv("ALSA_CONFIG_PATH", SystemAlsaConfig() + QFile::encodeName(configPath));
    ForgetAlsaConfig();
}

ToneCapture::~ToneCapture() {
    if (hadConfigPath_)
        qputenv("ALSA_CONFIG_PATH", previousConfigPath_);
    else
        qunsetenv("ALSA_CONFIG_PATH");
    ForgetAlsaConfig();
}

QList<ToneSegment> ToneCapture::Tones() const {
    QFile file(wavPath_);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no capture at " << wavPath_.toStdString() << ": nothing was played";
        return {};
    }
    WavSound sound;
    QString error;
    if (!ReadWav(file.readAll(), &sound, &error)) {
        ADD_FAILURE() << wavPath_.toStdString() << ": " << error.toStdString();
        return {};
    }
    return MeasureTones(sound);
}

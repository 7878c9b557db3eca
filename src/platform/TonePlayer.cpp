#include "platform/TonePlayer.h"

#include "platform/Log.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// ALSA player: one worker thread per player plays the queue in order.
//
// The PCM stays open from the first tone until the player is destroyed: each burst of tones is
// prepared, written and drained, and the next burst reuses the same handle. A device that fails
// mid-write is closed and opened again on the next burst. When the device cannot be opened the
// burst is dropped, one line goes to standard error (once per player), and the open is retried
// on a later burst at most every few seconds.
//
// Destruction drops the tones still queued and cuts off the one being played (within one chunk).
namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kLatencyUs = 100000;
constexpr double kAmplitude = 0.7 * 32767.0;
constexpr int kFadeFrames = kRate / 500;   // 2 ms ramps against clicks
constexpr int kChunkFrames = kRate / 50;   // 20 ms per write, so a stop request is seen quickly
constexpr auto kReopenDelay = std::chrono::seconds(5);

// ALSA reports its own errors on standard error; the player reports failures itself in one line.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietAlsaErrors() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsaErrors); });
}

// Samples of one tone: a sine starting at phase 0, exactly durationMs long, with short fades.
std::vector<int16_t> Synthesize(int frequencyHz, int durationMs) {
    const auto frames = static_cast<size_t>(static_cast<long long>(kRate) * durationMs / 1000);
    std::vector<int16_t> samples(frames);
    const size_t fade = std::min<size_t>(kFadeFrames, frames / 4);
    const double step = 2.0 * std::numbers::pi * frequencyHz / kRate;
    for (size_t k = 0; k < frames; ++k) {
        double gain = 1.0;
        if (k < fade)
            gain = static_cast<double>(k) / fade;
        else if (frames - 1 - k < fade)
            gain = static_cast<double>(frames - 1 - k) / fade;
        samples[k] = static_cast<int16_t>(std::lround(kAmplitude * gain * std::sin(step * static_cast<double>(k))));
    }
    return samples;
}

// Opens the device for the player's tones, blocking writes; a negative ALSA error (and pcm null) when it cannot.
int OpenPcm(const std::string& device, snd_pcm_t*& pcm) {
    // Opened non-blocking so a device held by someone else fails instead of hanging the caller.
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm = nullptr;
        return err;
    }
    err = snd_pcm_nonblock(pcm, 0);
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, kLatencyUs);
    if (err < 0) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    return err;
}

class AlsaTonePlayer final : public TonePlayer {
public:
    explicit AlsaTonePlayer(std::string device) : device_(std::move(device)) {
        InstallQuietAlsaErrors();
        worker_ = std::thread([this] { Run(); });
    }

    ~AlsaTonePlayer() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }

    void Play(int frequencyHz, int durationMs) override {
        if (frequencyHz <= 0 || durationMs <= 0)
            return;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            queue_.push_back({frequencyHz, durationMs});
        }
        wake_.notify_all();
    }

    void WaitIdle() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopped_; });
    }

private:
    struct Tone {
        int frequencyHz;
        int durationMs;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                break;
            busy_ = true;
            lock.unlock();
            PlayBurst();
            lock.lock();
            busy_ = false;
            if (queue_.empty())
                idle_.notify_all();
        }
        queue_.clear();
        stopped_ = true;
        lock.unlock();
        idle_.notify_all();
        Close();
    }

    // Plays queued tones until the queue runs dry, then drains the device.
    void PlayBurst() {
        if (!EnsureOpen()) {
            std::lock_guard lock(mutex_);
            queue_.clear();
            return;
        }
        snd_pcm_prepare(pcm_);
        while (const auto tone = Next()) {
            if (!Write(Synthesize(tone->frequencyHz, tone->durationMs))) {
                Close();
                std::lock_guard lock(mutex_);
                queue_.clear();
                return;
            }
        }
        if (Stopping())
            snd_pcm_drop(pcm_);
        else
            snd_pcm_drain(pcm_);
    }

    std::optional<Tone> Next() {
        std::lock_guard lock(mutex_);
        if (stop_ || queue_.empty())
            return std::nullopt;
        const Tone tone = queue_.front();
        queue_.pop_front();
        return tone;
    }

    bool Stopping() {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    bool EnsureOpen() {
        if (pcm_)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (failedOnce_ && now < nextOpenAttempt_)
            return false;
        const int err = OpenPcm(device_, pcm_);
        if (err >= 0)
            return true;
        if (!failedOnce_)
            LogWarning(QStringLiteral("no sound device \"%1\" (%2): tones are off")
                           .arg(QString::fromStdString(device_), QString::fromUtf8(snd_strerror(err))));
        failedOnce_ = true;
        nextOpenAttempt_ = now + kReopenDelay;
        return false;
    }

    // Writes all samples, recovering from underruns; false when the device is lost.
    bool Write(const std::vector<int16_t>& samples) {
        size_t done = 0;
        while (done < samples.size()) {
            if (Stopping())
                return true;
            const auto count = std::min<size_t>(kChunkFrames, samples.size() - done);
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples.data() + done, count);
            if (written >= 0) {
                done += static_cast<size_t>(written);
                continue;
            }
            if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0)
                return false;
        }
        return true;
    }

    void Close() {
        if (pcm_)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    const std::string device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Tone> queue_;
    bool busy_ = false;
    bool stop_ = false;
    bool stopped_ = false;

    // Worker thread only.
    snd_pcm_t* pcm_ = nullptr;
    bool failedOnce_ = false;
    std::chrono::steady_clock::time_point nextOpenAttempt_;

    std::thread worker_;
};

} // namespace

std::unique_ptr<TonePlayer> MakeAlsaTonePlayer(const QString& device) {
    return std::make_unique<AlsaTonePlayer>(device.toStdString());
}

std::optional<QString> TrySoundDevice(const QString& device) {
    InstallQuietAlsaErrors();
    snd_pcm_t* pcm = nullptr;
    const int err = OpenPcm(device.toStdString(), pcm);
    if (err < 0)
        return QString::fromUtf8(snd_strerror(err));
    snd_pcm_close(pcm);
    return std::nullopt;
}

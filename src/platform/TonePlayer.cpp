#include "platform/TonePlayer.h"

// Placeholder until the ALSA worker lands: plays nothing.
namespace {
class SilentPlayer : public TonePlayer {
public:
    void Play(int, int) override {}
    void WaitIdle() override {}
};
} // namespace

std::unique_ptr<TonePlayer> MakeAlsaTonePlayer(const QString&) { return std::make_unique<SilentPlayer>(); }

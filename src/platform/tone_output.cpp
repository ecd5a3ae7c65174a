#include "platform/tone_output.hpp"

#include <SDL.h>
#include <dlfcn.h>

namespace orbel::platform {

namespace {

// SDL's audio subsystem and one device opened on it; both end with the object.
class SdlToneOutput final : public ToneOutput {
  public:
    explicit SdlToneOutput(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlToneOutput() override {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlToneOutput(const SdlToneOutput&) = delete;
    SdlToneOutput& operator=(const SdlToneOutput&) = delete;

    void queue(const std::vector<std::int16_t>& samples) override {
        (void)SDL_QueueAudio(device_, samples.data(),
                             static_cast<Uint32>(samples.size() * sizeof(std::int16_t)));
    }

  private:
    SDL_AudioDeviceID device_;
};

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// ALSA, when SDL tries it on a machine without a sound card, prints its complaints to standard
// error; a missing output is no error here, so its message handler is replaced with a quiet one.
void quiet_alsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr)
        alsa = dlopen("libasound.so.2", RTLD_LAZY);
    if (alsa == nullptr)
        return;
    // Kept loaded: the handler must stay in place for SDL's later calls.
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(&ignore_alsa_message);
}

}  // namespace

std::unique_ptr<ToneOutput> open_default_tone_output(int sample_rate) {
    quiet_alsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return nullptr;
    SDL_AudioSpec wanted{};
    wanted.freq = sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512;
    // No allowed changes: SDL converts our format to whatever the device plays.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(device, 0);
    return std::make_unique<SdlToneOutput>(device);
}

}  // namespace orbel::platform

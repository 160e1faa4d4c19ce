/*
 * Picks, by a build flag, either a player of desktop event sounds through libcanberra or a silent
 * player whose Open always says why there is no sound. The factory returns the chosen one
 * unopened, so the caller must call Open before Play does anything.
 */
#include "edge_sound.h"

#ifdef ZELVORA_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace zelvora {

namespace {

#ifdef ZELVORA_HAVE_CANBERRA
class CanberraSound final : public EdgeSound {
 public:
  ~CanberraSound() override {
    if (context_) ca_context_destroy(context_);
  }
  std::string Open() override {
    // A second Open after success does nothing and reports ready.
    if (context_) return {};
    ca_context* c = nullptr;
    int err = ca_context_create(&c);
    if (err == CA_SUCCESS) {
      ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Zelvora", nullptr);
      err = ca_context_open(c);
    }
    if (err != CA_SUCCESS) {
      // On failure nothing is kept: context_ stays null, so Play stays silent and a later Open
      // tries again.
      if (c) ca_context_destroy(c);
      return std::string("no sound output (") + ca_strerror(err) + ")";
    }
    context_ = c;
    return {};
  }
  void Play(GateLine line) override {
    if (!context_) return;
    // Two sounds of the freedesktop theme that no one mistakes for each other.
    const char* id = line == GateLine::Dsr ? "message-new-instant" : "complete";
    // Each line plays under its own id, 1 for DSR and 2 for the other, and asks for its sample to
    // stay cached.
    ca_context_play(context_, line == GateLine::Dsr ? 1 : 2, CA_PROP_EVENT_ID, id,
                    CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
  }

 private:
  ca_context* context_ = nullptr;
};
#endif

class NoSound final : public EdgeSound {
 public:
  std::string Open() override { return "built without sound (libcanberra)"; }
  void Play(GateLine) override {}
};

}  // namespace

std::unique_ptr<EdgeSound> MakeDesktopEdgeSound() {
#ifdef ZELVORA_HAVE_CANBERRA
  return std::make_unique<CanberraSound>();
#else
  return std::make_unique<NoSound>();
#endif
}

}  // namespace zelvora

/*
 * Answers commands with fixed refusals, or with the little that can be done without the real
 * services. A refusal is built from one text and wrapped either as a CommandResult or as a
 * BlockingWork whose answer is already set, so nothing here reaches the blocking pool. The classes
 * hold no fields: the host-audio byte, the overlay and the input scope live outside them. Callers
 * see only the interfaces, through the factories at the end.
 */
#include "app/dispatch/interim_handlers.h"

#include "app/dispatch/overlay_slot.h"
#include "app/dispatch/process_values.h"

namespace orvane::dispatch {

// The view is copied into a std::string because a string_view cannot be joined to a text with +.
std::string not_available_text(std::string_view command) {
  return "bu işlev bu sürümde henüz yok: " + std::string(command);
}

namespace {

// T appears only in the return type, so callers must name it, as in
// unavailable<bool>("stream_hold_fullscreen").
template <typename T>
CommandResult<T> unavailable(std::string_view command) {
  return base::unexpected(not_available_text(command));
}
// Sets `immediate` and leaves `work` empty. A caller has to look at `immediate` first, since
// calling an empty std::function throws.
template <typename T>
BlockingWork<T> unavailable_work(std::string_view command) {
  return BlockingWork<T>::now(unavailable<T>(command));
}

// The methods are not told which command called them, so each refusal spells the page's command
// name by hand; keep the two in step when a command is renamed.
class InterimStream final : public StreamCommands {
 public:
  // Takes no start token, so the call order that the interface asks for has no effect here.
  BlockingWork<void> begin_start(const CallContext&, StreamTarget) override {
    return unavailable_work<void>("stream_start");
  }
  BlockingWork<void> begin_stop(const CallContext&, bool, std::optional<std::string>) override {
    return unavailable_work<void>("stream_stop");
  }
  // No stream manager runs in this build, so nothing was ever published.
  CommandResult<nlohmann::ordered_json> phase(const CallContext&) override {
    // The nested braces make an object with one key, {"phase":"idle"}, not an array of two texts.
    return nlohmann::ordered_json{{"phase", "idle"}};
  }
  CommandResult<nlohmann::ordered_json> metrics(const CallContext&) override {
    return unavailable<nlohmann::ordered_json>("stream_metrics");
  }
  CommandResult<void> forget_session(const CallContext&, const std::string&) override {
    return unavailable<void>("stream_forget_session");
  }
  CommandResult<void> forget_host(const CallContext&, const std::string&, const std::optional<std::string>&) override {
    return unavailable<void>("stream_forget_host");
  }
  CommandResult<void> set_audio(const CallContext&, double, bool) override {
    return unavailable<void>("stream_set_audio");
  }
  CommandResult<std::string> host_audio(const CallContext&) override {
    // Relaxed order is enough because the byte is read on its own and no other data is reached
    // through it.
    return std::string(host_audio_word(HOST_AUDIO_STATE.load(std::memory_order_relaxed)));
  }
};

class InterimPresentation final : public PresentationCommands {
 public:
  // One body answers for two commands, and `visible` tells them apart: true names
  // stream_set_surface in the refusal, false names stream_prepare_surface.
  CommandResult<void> place_surface(const CallContext&, const SurfaceRect&, bool visible) override {
    return unavailable<void>(visible ? "stream_set_surface" : "stream_prepare_surface");
  }
  CommandResult<void> hide_surface(const CallContext&, const std::optional<std::string>&,
                                   std::optional<bool>) override {
    return unavailable<void>("stream_hide_surface");
  }
  CommandResult<bool> set_fullscreen(const CallContext&, bool) override {
    return unavailable<bool>("stream_set_fullscreen");
  }
  CommandResult<bool> hold_fullscreen(const CallContext&) override {
    return unavailable<bool>("stream_hold_fullscreen");
  }
  CommandResult<void> set_overlay(const CallContext&, std::optional<Overlay> overlay) override {
    // The namespace qualifier is needed: inside this method the plain name finds the method
    // itself, not the free function. An empty optional is passed on too, as that is how an overlay
    // is removed.
    dispatch::set_overlay(std::move(overlay));
    return {};
  }
  CommandResult<void> set_input_scope(const CallContext&, const std::string& scope) override {
    // The scope text goes on as it came, and the page gets a success whatever it holds.
    set_input_scope_from_page(scope);
    return {};
  }
  // Empty because this class never places a surface, and a void method has no way to refuse.
  void replace_surface_on_window_event(const CallContext&) override {}
};

class InterimDesktop final : public DesktopCommands {
 public:
  CommandResult<void> tray_sync(const CallContext&, std::vector<TrayLease>, TrayLabels) override {
    return unavailable<void>("tray_sync");
  }
  CommandResult<bool> tray_active(const CallContext&) override { return unavailable<bool>("tray_active"); }
  CommandResult<void> tray_quit_ack(const CallContext&) override { return unavailable<void>("tray_quit_ack"); }
  CommandResult<nlohmann::ordered_json> update_check(const CallContext&) override {
    return unavailable<nlohmann::ordered_json>("update_check");
  }
  BlockingWork<void> begin_update_install(const CallContext&) override {
    return unavailable_work<void>("update_install");
  }
  // The refusal travels as the error, so the page can tell it from a successful answer that holds
  // no value.
  BlockingWork<std::optional<std::string>> begin_session_get(const CallContext&) override {
    return unavailable_work<std::optional<std::string>>("session_get");
  }
  BlockingWork<void> begin_session_set(const CallContext&, std::string) override {
    return unavailable_work<void>("session_set");
  }
  BlockingWork<void> begin_session_clear(const CallContext&) override {
    return unavailable_work<void>("session_clear");
  }
  BlockingWork<bool> begin_oauth_open(const CallContext&, std::string) override {
    return unavailable_work<bool>("oauth_open");
  }
  BlockingWork<void> begin_oauth_finish(const CallContext&, std::optional<std::string>) override {
    return unavailable_work<void>("oauth_finish");
  }
  CommandResult<std::uint16_t> oauth_confirm_listen(const CallContext&) override {
    return unavailable<std::uint16_t>("oauth_confirm_listen");
  }
  CommandResult<void> oauth_confirm_expect(const CallContext&, const std::string&) override {
    return unavailable<void>("oauth_confirm_expect");
  }
  CommandResult<std::optional<std::string>> oauth_confirm_take(const CallContext&, const std::string&) override {
    return unavailable<std::optional<std::string>>("oauth_confirm_take");
  }
  CommandResult<void> oauth_confirm_stop(const CallContext&) override {
    return unavailable<void>("oauth_confirm_stop");
  }
  CommandResult<void> payment_tls_prepare(const CallContext&) override {
    return unavailable<void>("payment_tls_prepare");
  }
  BlockingWork<void> begin_open_payment_page(const CallContext&, std::string) override {
    return unavailable_work<void>("open_payment_page");
  }
  CommandResult<nlohmann::ordered_json> display_monitors(const CallContext&) override {
    return unavailable<nlohmann::ordered_json>("display_monitors");
  }
};

}  // namespace

// Each call makes a new object, but without fields two instances behave alike.
std::shared_ptr<StreamCommands> make_interim_stream() {
  return std::make_shared<InterimStream>();
}
std::shared_ptr<PresentationCommands> make_interim_presentation() {
  return std::make_shared<InterimPresentation>();
}
std::shared_ptr<DesktopCommands> make_interim_desktop() {
  return std::make_shared<InterimDesktop>();
}

}  // namespace orvane::dispatch

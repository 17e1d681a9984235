/*
 * Hands a command's answer to its responder on the main thread, whichever thread calls send. An
 * atomic flag picks one winner among competing calls, the destructor's included.
 */
#include "app/dispatch/answer_once.h"

#include "app/dispatch/log.h"

namespace orvane::dispatch {

AnswerOnce::AnswerOnce(std::shared_ptr<shell::AppHandle> app, std::string command, Responder respond)
    : app_(std::move(app)), command_(std::move(command)), respond_(std::move(respond)) {}

AnswerOnce::~AnswerOnce() {
  if (!sent_.load()) send(Answer{false, nullptr, "komut yanıtsız kaldı: " + command_});
}

void AnswerOnce::send(Answer answer) {
  if (sent_.exchange(true)) return;
  // Only the winner gets here. The posted lambda owns both the responder and the answer, so it may
  // run after this object is gone.
  auto respond = std::move(respond_);
  auto posted = app_->post_to_main_thread(
      [respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
  if (!posted.has_value()) {
    log::debug("orvane_desktop_lib", "komut yanıtı iletilemedi: " + command_ + ": " + posted.error().message);
  }
}

}  // namespace orvane::dispatch

#pragma once
// Delivers the one answer of an asynchronous command on the main thread. Should the command's code
// drop it without answering, the page still gets one (an error) instead of a call that never ends.

#include <atomic>
#include <memory>

#include "app/dispatch/dispatcher.h"

namespace orvane::dispatch {

class AnswerOnce {
 public:
  AnswerOnce(std::shared_ptr<shell::AppHandle> app, std::string command, Responder respond);
  ~AnswerOnce();
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  // The first call wins; later calls are ignored.
  void send(Answer answer);

 private:
  std::shared_ptr<shell::AppHandle> app_;
  std::string command_;
  Responder respond_;
  std::atomic<bool> sent_{false};
};

}  // namespace orvane::dispatch

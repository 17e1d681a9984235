// Platform layer: named interruptible threads, locks, events, condition variables and the clock.
#include "platform.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// What a new thread needs to begin, kept on the heap because core_thread_create may return before
// the thread has read it.
struct ThreadStart {
  CORE_THREAD_ENTRY entry;
  void* context;
  char name[16];
};

void* thread_trampoline(void* raw) {
  // Takes ownership at once, so the record is freed when the entry function returns.
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  pthread_setname_np(pthread_self(), start->name);
  start->entry(start->context);
  return nullptr;
}

// A signal does not cut the sleep short: the rest is slept after it.
void sleep_through_signals(timespec request) {
  // nanosleep writes the unslept rest back into request, so the next turn continues from there; an
  // error other than EINTR ends the loop.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

uint64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

int core_thread_create(const char* name, CORE_THREAD_ENTRY entry, void* context, CORE_THREAD* thread) {
  thread->interrupted.store(false);
  thread->started = false;
  auto start = std::make_unique<ThreadStart>();
  start->entry = entry;
  start->context = context;
  // The system keeps at most 15 characters of a thread's name.
  std::strncpy(start->name, name != nullptr ? name : "", sizeof(start->name) - 1);
  // strncpy adds no NUL when the name fills all 15 characters.
  start->name[sizeof(start->name) - 1] = '\0';
  if (pthread_create(&thread->handle, nullptr, thread_trampoline, start.get()) != 0) {
    return -1;
  }
  // The thread may already have freed the record by now; release only drops the pointer and does
  // not touch what it points to.
  start.release();  // the new thread owns it now
  thread->started = true;
  return 0;
}

// Blocks until the entry function returns. The started flag makes a second call, or one after a
// failed create, do nothing.
void core_thread_join(CORE_THREAD* thread) {
  if (thread->started) {
    pthread_join(thread->handle, nullptr);
    thread->started = false;
  }
}

// Gives up the handle without waiting: the thread runs on and can no longer be joined.
void core_thread_close(CORE_THREAD* thread) {
  if (thread->started) {
    pthread_detach(thread->handle);
    thread->started = false;
  }
}

// Only raises a flag. core_thread_sleep notices it between slices, but core_event_wait and
// core_cond_wait do not look at it, so a thread blocked there must also be woken.
void core_thread_interrupt(CORE_THREAD* thread) {
  thread->interrupted.store(true);
}

bool core_thread_is_interrupted(CORE_THREAD* thread) {
  return thread->interrupted.load();
}

void core_thread_sleep(CORE_THREAD* thread, int milliseconds) {
  while (milliseconds > 0 && !thread->interrupted.load()) {
    // Slices of at most 50 ms bound how late an interrupt is noticed: 120 ms is slept as 50, 50
    // and 20.
    int slice = milliseconds < 50 ? milliseconds : 50;
    core_sleep_ms(slice);
    milliseconds -= slice;
  }
}

void core_sleep_ms(int milliseconds) {
  if (milliseconds > 0) {
    // The nanosecond field must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    sleep_through_signals(timespec{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L});
  }
}

void core_sleep_us(int microseconds) {
  if (microseconds > 0) {
    sleep_through_signals(timespec{microseconds / 1000000, static_cast<long>(microseconds % 1000000) * 1000L});
  }
}

int core_mutex_init(CORE_MUTEX* mutex) {
  return pthread_mutex_init(&mutex->lock, nullptr) == 0 ? 0 : -1;
}

void core_mutex_destroy(CORE_MUTEX* mutex) {
  pthread_mutex_destroy(&mutex->lock);
}

void core_mutex_lock(CORE_MUTEX* mutex) {
  pthread_mutex_lock(&mutex->lock);
}

void core_mutex_unlock(CORE_MUTEX* mutex) {
  pthread_mutex_unlock(&mutex->lock);
}

int core_event_create(CORE_EVENT* event) {
  if (pthread_mutex_init(&event->lock, nullptr) != 0) {
    return -1;
  }
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&event->cond, &attributes);
  pthread_condattr_destroy(&attributes);
  if (rc != 0) {
    // Undoes the lock's initialization, so a failed create leaves nothing to destroy.
    pthread_mutex_destroy(&event->lock);
    return -1;
  }
  event->signalled = false;
  return 0;
}

void core_event_destroy(CORE_EVENT* event) {
  pthread_cond_destroy(&event->cond);
  pthread_mutex_destroy(&event->lock);
}

// The event stays signalled until core_event_reset, so later waiters pass straight through.
// Setting the flag under the lock keeps a waiter from missing the wake-up between its test and its
// wait.
void core_event_set(CORE_EVENT* event) {
  pthread_mutex_lock(&event->lock);
  event->signalled = true;
  pthread_cond_broadcast(&event->cond);
  pthread_mutex_unlock(&event->lock);
}

void core_event_reset(CORE_EVENT* event) {
  pthread_mutex_lock(&event->lock);
  event->signalled = false;
  pthread_mutex_unlock(&event->lock);
}

void core_event_wait(CORE_EVENT* event) {
  pthread_mutex_lock(&event->lock);
  // A condition variable may wake without a signal, so the flag decides, not the wake-up.
  while (!event->signalled) {
    pthread_cond_wait(&event->cond, &event->lock);
  }
  pthread_mutex_unlock(&event->lock);
}

int core_cond_init(CORE_COND* cond) {
  return pthread_cond_init(&cond->cond, nullptr) == 0 ? 0 : -1;
}

void core_cond_destroy(CORE_COND* cond) {
  pthread_cond_destroy(&cond->cond);
}

void core_cond_signal(CORE_COND* cond) {
  pthread_cond_signal(&cond->cond);
}

void core_cond_broadcast(CORE_COND* cond) {
  pthread_cond_broadcast(&cond->cond);
}

// The caller must hold the mutex; it is released during the wait and held again on return.
// Wake-ups can be spurious, so the caller has to test its own condition in a loop.
void core_cond_wait(CORE_COND* cond, CORE_MUTEX* mutex) {
  pthread_cond_wait(&cond->cond, &mutex->lock);
}

namespace {

// The moment the core's clock counts from, fixed by its first use.
uint64_t clock_origin_ns() {
  static const uint64_t origin = monotonic_ns();
  return origin;
}

}  // namespace

void core_fix_clock_origin() {
  clock_origin_ns();
}

uint64_t core_time_us() {
  // The origin is read first, in its own statement. On the first use, a current time taken before
  // the origin was fixed would make the unsigned difference wrap to a huge value.
  const uint64_t origin = clock_origin_ns();
  return (monotonic_ns() - origin) / 1000u;
}

uint64_t core_time_ms() {
  return core_time_us() / 1000u;
}

bool core_copy_string(char* destination, size_t size, const char* source) {
  if (destination == nullptr || size == 0) return false;
  const size_t length = source != nullptr ? std::strlen(source) : 0;
  // The NUL needs room too: a text of 4 characters fits a size of 5, while a size of 4 leaves an
  // empty text and returns false.
  if (source == nullptr || length >= size) {
    destination[0] = '\0';
    return false;
  }
  std::memcpy(destination, source, length + 1);
  return true;
}

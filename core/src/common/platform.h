// Threads, locks, events and the clock of the streaming core.
#pragma once

#include "core.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>

struct CORE_THREAD {
  pthread_t handle{};
  std::atomic<bool> interrupted{false};
  bool started = false;
};

struct CORE_MUTEX {
  pthread_mutex_t lock;
};

struct CORE_EVENT {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  bool signalled;
};

struct CORE_COND {
  pthread_cond_t cond;
};

typedef void (*CORE_THREAD_ENTRY)(void* context);

int core_thread_create(const char* name, CORE_THREAD_ENTRY entry, void* context, CORE_THREAD* thread);
void core_thread_join(CORE_THREAD* thread);
void core_thread_close(CORE_THREAD* thread);
void core_thread_interrupt(CORE_THREAD* thread);
bool core_thread_is_interrupted(CORE_THREAD* thread);
void core_thread_sleep(CORE_THREAD* thread, int milliseconds);
void core_sleep_ms(int milliseconds);
void core_sleep_us(int microseconds);

int core_mutex_init(CORE_MUTEX* mutex);
void core_mutex_destroy(CORE_MUTEX* mutex);
void core_mutex_lock(CORE_MUTEX* mutex);
void core_mutex_unlock(CORE_MUTEX* mutex);

int core_event_create(CORE_EVENT* event);
void core_event_destroy(CORE_EVENT* event);
void core_event_set(CORE_EVENT* event);
void core_event_reset(CORE_EVENT* event);
void core_event_wait(CORE_EVENT* event);

int core_cond_init(CORE_COND* cond);
void core_cond_destroy(CORE_COND* cond);
void core_cond_signal(CORE_COND* cond);
void core_cond_broadcast(CORE_COND* cond);
void core_cond_wait(CORE_COND* cond, CORE_MUTEX* mutex);

uint64_t core_time_ms();
void core_fix_clock_origin();

// Copies the whole of `source` into `destination` of `size` characters (its NUL included), or,
// when it does not fit, leaves an empty text there: a cut text could name another host or path.
bool core_copy_string(char* destination, size_t size, const char* source);

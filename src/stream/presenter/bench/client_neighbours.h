#pragma once
// The cores around a conversion in the client, for the presenter benchmarks: the decoder's slice
// threads, which have just written the picture's planes, and the X server, which copies the window
// pixels right after each picture is drawn. Each slice thread writes its band of the next picture
// and, between two conversions, the server's thread reads the whole target, so that the
// conversion finds the source's lines modified and the target's lines shared in other cores'
// caches. Paced, the converting thread also sleeps between pictures as the presenter's does at
// the stream's rate, so that each conversion starts on a core that was idle.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/frame_slot/decoded_frame.h"
#include "stream/presenter/packed_target.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::stream::presenter::bench {

// Threads that each run their job once a turn, started together and waited for together.
class Crew {
 public:
  using Job = std::function<void(std::uint64_t turn)>;
  explicit Crew(std::vector<Job> jobs) {
    for (auto& job : jobs) threads_.emplace_back([this, job = std::move(job)] { work(job); });
  }
  ~Crew() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void start(std::uint64_t turn) {
    const std::lock_guard lock(mutex_);
    turn_ = turn;
    busy_ = threads_.size();
    start_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
  }

 private:
  void work(const Job& job) {
    std::uint64_t seen = 0;
    for (;;) {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || turn_ != seen; });
      if (stopping_) return;
      seen = turn_;
      lock.unlock();
      job(seen);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t turn_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class ClientNeighbours {
 public:
  // When the decoder runs ahead, the slices write the next picture while the present one is
  // converted, as a decoder fed without pause does; otherwise they have finished before.
  enum class Decoder : std::uint8_t { Before, Alongside };

  // `pictures` are the decoder's buffers, written in turn; their contents are copied from
  // `patterns`, which have the same shape. `period` is the time from one picture to the next, 0
  // for none.
  ClientNeighbours(std::vector<std::shared_ptr<const DecodedFrame>> pictures,
                   std::vector<std::shared_ptr<const DecodedFrame>> patterns, const PackedTarget& target, int slices,
                   Decoder decoder, std::chrono::microseconds period)
      : period_(period),
        due_(std::chrono::steady_clock::now()),
        pictures_(std::move(pictures)),
        patterns_(std::move(patterns)),
        target_(target),
        decoder_(decoder),
        server_copy_(std::size_t(target.width) * 4 * target.height),
        slices_(slice_jobs(slices)),
        server_({[this](std::uint64_t) { read_target(); }}) {
    slices_.start(++turn_);
  }

  ~ClientNeighbours() { slices_.wait(); }

  ClientNeighbours(const ClientNeighbours&) = delete;
  ClientNeighbours& operator=(const ClientNeighbours&) = delete;

  // The server has copied the last converted target and the slices have written the returned
  // picture; a decoder running alongside has started on the one after.
  const DecodedFrame& next_picture() {
    server_.start(turn_);
    slices_.wait();
    server_.wait();
    const std::uint64_t picture = turn_;
    slices_.start(++turn_);
    if (decoder_ == Decoder::Before) slices_.wait();
    if (period_.count() > 0) {
      due_ += period_;
      std::this_thread::sleep_until(due_);
    }
    return *pictures_[picture % pictures_.size()];
  }

  // A byte of the server's copy, so that the copy is not thrown away.
  std::uint8_t seen() const { return server_copy_[server_copy_.size() / 2]; }

 private:
  std::vector<Crew::Job> slice_jobs(int slices) {
    std::vector<Crew::Job> jobs;
    for (int slice = 0; slice < slices; ++slice) {
      jobs.emplace_back([this, slice, slices](std::uint64_t turn) { write(turn, slice, slices); });
    }
    return jobs;
  }

  // A slice thread's band of rows in every plane, written with ordinary stores as a decoder does.
  void write(std::uint64_t turn, int slice, int slices) {
    const AVFrame& into = pictures_[turn % pictures_.size()]->av_frame();
    const AVFrame& from = patterns_[turn % patterns_.size()]->av_frame();
    for (int plane = 0; plane < 3 && into.data[plane] != nullptr; ++plane) {
      const int rows = plane == 0 ? into.height : (into.height + 1) / 2;
      const int bytes = plane == 0 || into.format == AV_PIX_FMT_NV12 ? into.width : (into.width + 1) / 2;
      for (int row = rows * slice / slices; row < rows * (slice + 1) / slices; ++row) {
        std::uint8_t* out = into.data[plane] + std::ptrdiff_t(row) * into.linesize[plane];
        const std::uint8_t* in = from.data[plane] + std::ptrdiff_t(row) * from.linesize[plane];
        for (int x = 0; x < bytes; ++x) out[x] = in[x];
      }
    }
  }

  void read_target() {
    const std::size_t row_bytes = std::size_t(target_.width) * 4;
    for (std::uint32_t row = 0; row < target_.height; ++row) {
      std::memcpy(server_copy_.data() + row * row_bytes, target_.pixels + std::size_t(row) * target_.pitch, row_bytes);
    }
  }

  std::chrono::microseconds period_;
  std::chrono::steady_clock::time_point due_;
  std::vector<std::shared_ptr<const DecodedFrame>> pictures_;
  std::vector<std::shared_ptr<const DecodedFrame>> patterns_;
  PackedTarget target_;
  Decoder decoder_;
  std::vector<std::uint8_t> server_copy_;
  std::uint64_t turn_ = 0;
  Crew slices_;
  Crew server_;
};

}  // namespace orvane::stream::presenter::bench

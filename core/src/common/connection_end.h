// How a unit reports that the connection has ended. Every stream reports through the one it was
// given; the owner decides what reaches the caller (the first report of a connection, once, on a
// thread of its own, unless a stop is under way).
#pragma once

struct CORE_CONNECTION_END {
  virtual void terminated(int code) = 0;

 protected:
  ~CORE_CONNECTION_END() = default;
};

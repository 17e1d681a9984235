// Systematic Reed-Solomon erasure code over GF(2^8): the host side produces parity shards, and a
// decoder of its own (a plain matrix inversion) lets the fixture's tests prove that the parity
// really repairs what the stream's receivers are meant to repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"

namespace standin {

class ReedSolomon {
 public:
  // The Cauchy code: parity row i, column j is 1 / (i XOR (parity + j)). Refused unless
  // 1 <= data, 1 <= parity and data + parity <= 255.
  static std::optional<ReedSolomon> cauchy(int data, int parity);
  // A code with parity rows given by the caller (row-major, parity x data coefficients).
  static std::optional<ReedSolomon> with_rows(int data, int parity, std::vector<uint8_t> rows);

  int data_shards() const { return data_; }
  int parity_shards() const { return parity_; }
  uint8_t coefficient(int row, int column) const { return rows_[row * data_ + column]; }

  // Parity shard i = sum over j of coefficient(i, j) * data[j]; every shard is `size` bytes.
  std::vector<Bytes> encode(const std::vector<const uint8_t*>& data, size_t size) const;

  // Rebuilds every missing data shard from any `data` present shards (data or parity).
  // shards has data + parity entries of equal size; present marks which hold real bytes.
  // False when fewer than `data` shards are present.
  bool reconstruct(std::vector<Bytes>& shards, const std::vector<bool>& present) const;

 private:
  ReedSolomon(int data, int parity, std::vector<uint8_t> rows) : data_(data), parity_(parity), rows_(std::move(rows)) {}
  int data_;
  int parity_;
  std::vector<uint8_t> rows_;
};

}  // namespace standin

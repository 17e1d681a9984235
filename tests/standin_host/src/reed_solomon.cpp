/*
 * Erasure coding over GF(256): parity shards are weighted sums of the data shards, and missing
 * data shards are recovered by solving those sums. Both ends must use the same coefficient rows,
 * whether built by cauchy() or supplied through with_rows(). Addition in this field is XOR, which
 * is why sums are accumulated with ^=.
 */
#include "reed_solomon.h"

#include "gf256.h"

namespace standin {

// The two index ranges, 0 to parity - 1 and parity to data + parity - 1, do not overlap, so the
// XOR is never zero and has an inverse. With 4 data and 2 parity shards, row 1 column 0 is inv(1 ^
// 2) = inv(3). Every square part of a Cauchy matrix is invertible, so any `data` surviving shards
// are enough.
std::optional<ReedSolomon> ReedSolomon::cauchy(int data, int parity) {
  if (data < 1 || parity < 1 || data + parity > 255) return std::nullopt;
  std::vector<uint8_t> rows(static_cast<size_t>(data) * parity);
  for (int i = 0; i < parity; ++i)
    for (int j = 0; j < data; ++j) rows[i * data + j] = gf::inv(static_cast<uint8_t>(i ^ (parity + j)));
  return ReedSolomon(data, parity, std::move(rows));
}

// Only the dimensions are checked. Rows that do not form a Cauchy matrix may leave some loss
// patterns unsolvable, and reconstruct() then returns false.
std::optional<ReedSolomon> ReedSolomon::with_rows(int data, int parity, std::vector<uint8_t> rows) {
  if (data < 1 || parity < 1 || data + parity > 255) return std::nullopt;
  if (rows.size() != static_cast<size_t>(data) * parity) return std::nullopt;
  return ReedSolomon(data, parity, std::move(rows));
}

// `data` must hold data_ pointers, each to at least `size` readable bytes; shorter payloads have
// to be padded beforehand.
std::vector<Bytes> ReedSolomon::encode(const std::vector<const uint8_t*>& data, size_t size) const {
  std::vector<Bytes> parity(parity_, Bytes(size, 0));
  for (int i = 0; i < parity_; ++i) {
    for (int j = 0; j < data_; ++j) {
      uint8_t c = coefficient(i, j);
      if (c == 0) continue;
      for (size_t b = 0; b < size; ++b) parity[i][b] ^= gf::mul(c, data[j][b]);
    }
  }
  return parity;
}

// Restores missing data shards in place; missing parity shards stay as they are. The shards used
// must share one length. False means a wrong count, too few shards or a singular matrix, and
// shards is then unchanged.
bool ReedSolomon::reconstruct(std::vector<Bytes>& shards, const std::vector<bool>& present) const {
  const int total = data_ + parity_;
  if (static_cast<int>(shards.size()) != total || static_cast<int>(present.size()) != total) return false;
  // Choose `data` present shards; each is one row of the generator matrix (identity on top of
  // the parity rows). Inverting that square matrix turns the chosen shards back into the data.
  std::vector<int> chosen;
  // Data shards come first, so parity is used only to fill gaps: with 4 + 2 and shard 1 lost,
  // shards 0, 2, 3 and 4 are chosen.
  for (int i = 0; i < total && static_cast<int>(chosen.size()) < data_; ++i)
    if (present[i]) chosen.push_back(i);
  if (static_cast<int>(chosen.size()) < data_) return false;
  bool any_missing = false;
  for (int i = 0; i < data_; ++i) any_missing |= !present[i];
  if (!any_missing) return true;

  const int n = data_;
  std::vector<uint8_t> m(static_cast<size_t>(n) * n), invm(static_cast<size_t>(n) * n, 0);
  for (int r = 0; r < n; ++r) {
    int s = chosen[r];
    for (int c = 0; c < n; ++c) m[r * n + c] = s < data_ ? (s == c ? 1 : 0) : coefficient(s - data_, c);
    invm[r * n + r] = 1;
  }
  // Gauss-Jordan elimination: each row operation on m is repeated on invm, which starts as the
  // identity and ends as the inverse.
  for (int col = 0; col < n; ++col) {
    int pivot = -1;
    for (int r = col; r < n; ++r)
      if (m[r * n + col] != 0) {
        pivot = r;
        break;
      }
    if (pivot < 0) return false;
    if (pivot != col)
      for (int c = 0; c < n; ++c) {
        std::swap(m[pivot * n + c], m[col * n + c]);
        std::swap(invm[pivot * n + c], invm[col * n + c]);
      }
    uint8_t scale = gf::inv(m[col * n + col]);
    for (int c = 0; c < n; ++c) {
      m[col * n + c] = gf::mul(m[col * n + c], scale);
      invm[col * n + c] = gf::mul(invm[col * n + c], scale);
    }
    for (int r = 0; r < n; ++r) {
      if (r == col || m[r * n + col] == 0) continue;
      // Copied first because the loop below clears this very element while still needing the
      // factor.
      uint8_t f = m[r * n + col];
      for (int c = 0; c < n; ++c) {
        m[r * n + c] ^= gf::mul(f, m[col * n + c]);
        invm[r * n + c] ^= gf::mul(f, invm[col * n + c]);
      }
    }
  }
  const size_t size = shards[chosen[0]].size();
  for (int d = 0; d < data_; ++d) {
    if (present[d]) continue;
    Bytes out(size, 0);
    // Row d of the inverse holds the weights that combine the chosen shards into data shard d.
    for (int k = 0; k < n; ++k) {
      uint8_t c = invm[d * n + k];
      if (c == 0) continue;
      const Bytes& src = shards[chosen[k]];
      for (size_t b = 0; b < size; ++b) out[b] ^= gf::mul(c, src[b]);
    }
    shards[d] = std::move(out);
  }
  return true;
}

}  // namespace standin

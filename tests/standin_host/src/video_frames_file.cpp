/*
 * Saves encoded access units to one file and loads them back. The writer assembles the file in
 * memory and writes it in one go; the reader loads it whole and walks it with a single offset. A
 * file that breaks the format is refused entirely, so a caller gets the complete list or none.
 */
#include "video_frames_file.h"

#include <fstream>
#include <iterator>

namespace standin {
namespace {

constexpr char kMagic[4] = {'O', 'V', 'F', '1'};

}  // namespace

bool write_stored_frames(const std::string& path, const StoredFrames& frames, std::string* error) {
  Bytes out(kMagic, kMagic + 4);
  out.push_back(frames.codec == Codec::HEVC ? 1 : 0);
  put_u16le(out, static_cast<uint16_t>(frames.width));
  put_u16le(out, static_cast<uint16_t>(frames.height));
  for (const StoredFrames::Unit& unit : frames.units) {
    out.push_back(unit.key ? 1 : 0);
    put_u32le(out, static_cast<uint32_t>(unit.bytes.size()));
    out.insert(out.end(), unit.bytes.begin(), unit.bytes.end());
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A failed open leaves the stream in a failed state and makes the write do nothing, so this one
  // test covers both.
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<StoredFrames> read_stored_frames(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  const Bytes in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Nine bytes are the fixed header: four of magic, one of codec, two each for width and height.
  // The size test goes first because the others index into it.
  if (in.size() < 9 || !std::equal(kMagic, kMagic + 4, in.begin()) || in[4] > 1) {
    *error = path + " holds no stored frames";
    return std::nullopt;
  }
  StoredFrames frames;
  frames.codec = in[4] == 1 ? Codec::HEVC : Codec::H264;
  frames.width = get_u16le(in.data(), in.size(), 5);
  frames.height = get_u16le(in.data(), in.size(), 7);
  for (size_t at = 9; at < in.size();) {
    if (in.size() - at < 5) {
      *error = path + " is cut short";
      return std::nullopt;
    }
    const bool key = in[at] == 1;
    const uint32_t length = get_u32le(in.data(), in.size(), at + 1);
    at += 5;
    // at never passes the end, so the subtraction cannot wrap, and comparing what is left avoids
    // overflow in at + length.
    if (length == 0 || in.size() - at < length) {
      *error = path + " is cut short";
      return std::nullopt;
    }
    frames.units.push_back(
        {Bytes(in.begin() + static_cast<ptrdiff_t>(at), in.begin() + static_cast<ptrdiff_t>(at + length)), key});
    at += length;
  }
  // The empty test has to come first, as front() needs an element.
  if (frames.units.empty() || !frames.units.front().key) {
    *error = path + " does not start with a key frame";
    return std::nullopt;
  }
  return frames;
}

}  // namespace standin

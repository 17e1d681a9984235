/*
 * Turns the payload of an input-data control message into one JSON record. The reader hands plain
 * input straight to the decoder; otherwise it strips an outer length, decrypts, and decodes the
 * result, which carries a length of its own. The writer runs the same steps backwards. Both hold
 * cipher state that moves on from message to message, so the two ends must handle the same
 * messages in the same order, starting from the same key and IV.
 */
#include "input_decode.h"

namespace standin {
namespace {

// Mouse and scroll values are big-endian, while controller sticks use the little-endian twin
// below.
int16_t be16s(const uint8_t* p, size_t n, size_t at) {
  return static_cast<int16_t>(get_u16be(p, n, at));
}
int16_t le16s(const uint8_t* p, size_t n, size_t at) {
  return static_cast<int16_t>(get_u16le(p, n, at));
}

}  // namespace

Json decode_input_packet(const HostVersion& v, const uint8_t* wire, size_t len) {
  Json j;
  if (len < 8) {
    j.str("kind", "runt").unum("bytes", len);
    return j;
  }
  uint32_t length = get_u32be(wire, len, 0);
  uint32_t magic = get_u32le(wire, len, 4);
  j.hex("magic", magic, 8).unum("length", length);
  if (length + 4 > len || length < 4) {
    j.str("kind", "bad_length").unum("bytes", len);
    return j;
  }
  const uint8_t* b = wire + 8;
  // The body size comes from the packet's own length, not from len, so cipher padding behind the
  // body is left out. A mouse move has length 8: 4 bytes of magic and a 4-byte body.
  size_t n = length - 4;
  // From major 5 on, mouse move, buttons and scroll sit one number higher, and the controller one
  // lower. Magic 8 is therefore a release on major 4 and a press on major 5.
  const bool modern = v.major >= 5;
  if (magic == (modern ? 7u : 6u) && length == 8) {
    j.str("kind", "mouse_move").num("dx", be16s(b, n, 0)).num("dy", be16s(b, n, 2));
  } else if (magic == 5 && length == 14) {
    // The wire carries width and height less one: 1919 is logged as 1920.
    j.str("kind", "mouse_position")
        .num("x", be16s(b, n, 0))
        .num("y", be16s(b, n, 2))
        .num("width", be16s(b, n, 6) + 1)
        .num("height", be16s(b, n, 8) + 1);
  } else if ((magic == (modern ? 8u : 7u) || magic == (modern ? 9u : 8u)) && length == 5) {
    bool press = magic == (modern ? 8u : 7u);
    j.str("kind", "mouse_button").str("action", press ? "press" : "release").unum("button", n > 0 ? b[0] : 0);
  } else if ((magic == 3 || magic == 4) && length == 10) {
    // The exact length tested in each branch is what allows plain indexing: length 10 leaves 6
    // body bytes, so b[3] exists.
    j.str("kind", "keyboard")
        .str("action", magic == 3 ? "down" : "up")
        .unum("flags", b[0])
        .hex("key", get_u16le(b, n, 1))
        .hex("modifiers", b[3], 2);
  } else if (magic == (modern ? 10u : 9u) && length == 10) {
    j.str("kind", "scroll").num("amount", be16s(b, n, 0)).boolean("repeat_ok", be16s(b, n, 0) == be16s(b, n, 2));
  } else if (magic == 0x55000001 && length == 6) {
    j.str("kind", "hscroll").num("amount", be16s(b, n, 0));
  } else if (magic == 0x0000000D && length == 6) {
    j.str("kind", "input_start").unum("value", get_u16le(b, n, 0));
  } else if (magic == 0x55000004 && length == 12) {
    j.str("kind", "controller_arrival")
        .unum("controller", b[0])
        .unum("type", b[1])
        .hex("capabilities", get_u16le(b, n, 2))
        .hex("buttons", get_u32le(b, n, 4), 8);
  } else if (magic == (modern ? 0x0Cu : 0x0Du) && length == 30) {
    // The button bits are split: the low half at offset 8, the high half at offset 22. Halves
    // 0x1000 and 0x0001 give 0x00011000.
    uint32_t buttons = get_u16le(b, n, 8) | (static_cast<uint32_t>(get_u16le(b, n, 22)) << 16);
    j.str("kind", "controller")
        .unum("controller", get_u16le(b, n, 2))
        .hex("active_mask", get_u16le(b, n, 4))
        .hex("buttons", buttons, 8)
        .unum("left_trigger", b[10])
        .unum("right_trigger", b[11])
        .num("left_x", le16s(b, n, 12))
        .num("left_y", le16s(b, n, 14))
        .num("right_x", le16s(b, n, 16))
        .num("right_y", le16s(b, n, 18))
        .boolean("constants_ok", get_u16le(b, n, 0) == 0x1A && get_u16le(b, n, 6) == 0x14 &&
                                     get_u16le(b, n, 20) == 0x9C && get_u16le(b, n, 24) == 0x55);
  } else if (magic == 0x0A && length == 24) {
    // On major 5 and later 0x0A is also the scroll magic; the length of 24 instead of 10 tells the
    // two apart.
    j.str("kind", "controller_gen3").hex("buttons", get_u16le(b, n, 2));
  } else {
    j.str("kind", "unknown").str("body", to_hex(b, n));
  }
  return j;
}

InputReader::InputReader(const HostVersion& v, const Key16& key, const Bytes& iv)
    : version_(v), key_(key), running_iv_(iv) {
  // The chain exists just for encrypted input below major 7, the one case in which read() uses it.
  if (!input_plain_on_control(v) && v.major < 7) cbc_ = std::make_unique<CbcChain>(key, iv.data(), false);
}
InputReader::~InputReader() = default;

InputReader::Result InputReader::read(const uint8_t* data, size_t len) {
  Result r;
  if (input_plain_on_control(version_)) {
    r.packet = decode_input_packet(version_, data, len);
    return r;
  }
  // The outer length counts all that follows it. A 12-byte packet arrives as 16 + 12 = 28 under
  // GCM, or padded to 16 under CBC.
  uint32_t length = get_u32be(data, len, 0);
  if (length + 4 != len) {
    r.error = "encrypted input length " + std::to_string(length) + " does not match " + std::to_string(len - 4);
    return r;
  }
  std::optional<Bytes> plain;
  if (version_.major >= 7) {
    // GCM: tag, then ciphertext, under the running IV; a message of 16 or more ciphertext bytes
    // hands its last 16 on as the next IV.
    if (length < 16) {
      r.error = "encrypted input shorter than its tag";
      return r;
    }
    const uint8_t* tag = data + 4;
    const uint8_t* cipher = data + 20;
    size_t cipher_len = length - 16;
    plain = gcm_decrypt(key_, running_iv_.data(), running_iv_.size(), cipher, cipher_len, tag);
    // The next IV is taken from the ciphertext, before the result is checked, so it moves on even
    // when decryption failed. Length 28 keeps the old IV; length 32 replaces it.
    if (length >= 32) running_iv_.assign(cipher + cipher_len - 16, cipher + cipher_len);
  } else {
    plain = cbc_->update(data + 4, length);
  }
  if (!plain) {
    r.error = "input decryption failed";
    return r;
  }
  r.packet = decode_input_packet(version_, plain->data(), plain->size());
  return r;
}

InputWriter::InputWriter(const HostVersion& v, const Key16& key, const Bytes& iv)
    : version_(v), key_(key), running_iv_(iv) {
  if (!input_plain_on_control(v) && v.major < 7) cbc_ = std::make_unique<CbcChain>(key, iv.data(), true);
}
InputWriter::~InputWriter() = default;

std::optional<Bytes> InputWriter::write(const Bytes& wire) {
  if (input_plain_on_control(version_)) return wire;
  Bytes out;
  if (version_.major >= 7) {
    uint8_t tag[16];
    auto cipher = gcm_encrypt(key_, running_iv_.data(), running_iv_.size(), wire.data(), wire.size(), tag);
    if (!cipher) return std::nullopt;
    put_u32be(out, static_cast<uint32_t>(16 + cipher->size()));
    out.insert(out.end(), tag, tag + 16);
    out.insert(out.end(), cipher->begin(), cipher->end());
    // This must stay the same condition as the reader's length >= 32, or the two IVs part and
    // later messages fail to decrypt.
    if (16 + cipher->size() >= 32) running_iv_.assign(cipher->end() - 16, cipher->end());
    return out;
  }
  Bytes padded = wire;
  // A packet that already fills whole blocks gets no padding; 12 bytes get four bytes of value 4.
  // The reader does not strip them, as the inner length ends the packet.
  if (padded.size() % 16 != 0) {
    uint8_t pad = static_cast<uint8_t>(16 - padded.size() % 16);
    padded.insert(padded.end(), pad, pad);
  }
  auto cipher = cbc_->update(padded.data(), padded.size());
  if (!cipher) return std::nullopt;
  put_u32be(out, static_cast<uint32_t>(cipher->size()));
  out.insert(out.end(), cipher->begin(), cipher->end());
  return out;
}

}  // namespace standin

/*
 * Turns control messages into packets and back, plain or sealed with AES-GCM, describes client
 * messages as JSON and builds the messages a host sends. control_seal() and control_open() must
 * agree on the key, the IV form, the direction and the layout, since the IV is rebuilt from the
 * sequence in the packet. The numeric types come from a table per protocol generation, so the same
 * message can carry different types.
 */
#include "control_codec.h"

namespace standin {

// The plain form has no length field; the payload is whatever follows the type.
Bytes control_frame_plain(const ControlMessage& m) {
  Bytes out;
  put_u16le(out, m.type);
  out.insert(out.end(), m.payload.begin(), m.payload.end());
  return out;
}

// A packet of exactly two bytes is valid and has an empty payload.
std::optional<ControlMessage> control_parse_plain(const uint8_t* data, size_t len) {
  if (len < 2) return std::nullopt;
  ControlMessage m;
  m.type = get_u16le(data, len, 0);
  m.payload.assign(data + 2, data + len);
  return m;
}

// The short form is 12 bytes: the sequence little-endian, zeros up to offset 10, then the sender's
// letter and 'C'. The letter keeps the two directions apart when they use the same sequence. The
// long form is 16 bytes, takes just the low byte of the sequence and ignores from_host.
Bytes control_iv(uint32_t sequence, bool from_host, bool short_iv) {
  if (short_iv) {
    Bytes iv;
    put_u32le(iv, sequence);
    iv.resize(10, 0);
    iv.push_back(from_host ? 'H' : 'C');
    iv.push_back('C');
    return iv;
  }
  Bytes iv(16, 0);
  iv[0] = static_cast<uint8_t>(sequence);
  return iv;
}

std::optional<Bytes> control_seal(const Key16& key, bool short_iv, uint32_t sequence, bool from_host,
                                  const ControlMessage& m) {
  Bytes inner;
  put_u16le(inner, m.type);
  // The inner header repeats the payload size under encryption, and control_open() checks it. Both
  // lengths are 16 bits wide, so a payload may have at most 65511 bytes for the outer one, which
  // adds 24, to fit.
  put_u16le(inner, static_cast<uint16_t>(m.payload.size()));
  inner.insert(inner.end(), m.payload.begin(), m.payload.end());
  Bytes iv = control_iv(sequence, from_host, short_iv);
  uint8_t tag[16];
  auto cipher = gcm_encrypt(key, iv.data(), iv.size(), inner.data(), inner.size(), tag);
  if (!cipher) return std::nullopt;
  Bytes out;
  put_u16le(out, kEncryptedEnvelope);
  // The 24 is sequence (4), tag (16) and inner header (4). A payload of 3 bytes gives a length of
  // 27 and a packet of 31, as type and length do not count themselves.
  put_u16le(out, static_cast<uint16_t>(m.payload.size() + 24));
  put_u32le(out, sequence);
  out.insert(out.end(), tag, tag + 16);
  out.insert(out.end(), cipher->begin(), cipher->end());
  return out;
}

// On failure message stays empty and error says why. The sequence is filled in before decryption,
// so a caller can still report it when the tag does not match.
ControlOpened control_open(const Key16& key, bool short_iv, bool from_host, const uint8_t* data, size_t len) {
  ControlOpened r;
  if (len < 2) {
    r.error = "runt packet";
    return r;
  }
  uint16_t type = get_u16le(data, len, 0);
  if (type != kEncryptedEnvelope) {
    r.error = "unencrypted packet on encrypted control stream";
    return r;
  }
  if (len < 8) {
    r.error = "runt encrypted packet";
    return r;
  }
  size_t length = get_u16le(data, len, 2);
  // Bytes after the stated length are tolerated and ignored.
  if (length + 4 > len) {
    r.error = "length exceeds packet";
    return r;
  }
  // The least valid length is 24, an empty payload. This also guarantees that the fixed offsets
  // used below lie inside the packet and that the subtraction of 20 cannot wrap.
  if (length <= 23) {
    r.error = "runt encrypted length";
    return r;
  }
  r.sequence = get_u32le(data, len, 4);
  Bytes iv = control_iv(r.sequence, from_host, short_iv);
  size_t cipher_len = length - 20;  // length counts sequence (4) and tag (16) too
  // The tag starts at 8, after type, length and sequence, and the ciphertext at 24.
  auto plain = gcm_decrypt(key, iv.data(), iv.size(), data + 24, cipher_len, data + 8);
  if (!plain) {
    r.error = "decryption failed";
    return r;
  }
  if (plain->size() < 4) {
    r.error = "inner message too short";
    return r;
  }
  ControlMessage m;
  m.type = get_u16le(plain->data(), plain->size(), 0);
  size_t inner_len = get_u16le(plain->data(), plain->size(), 2);
  // The inner length must match exactly, neither shorter nor longer than what was decrypted.
  if (inner_len != plain->size() - 4) {
    r.error = "inner length " + std::to_string(inner_len) + " does not match " + std::to_string(plain->size() - 4);
    return r;
  }
  m.payload.assign(plain->begin() + 4, plain->end());
  r.message = std::move(m);
  return r;
}

// The types are compared in turn and the first match wins. Fields that a short payload lacks read
// as 0 through the bounds-checked readers, so "length" is needed to tell a real 0 from a missing
// one.
Json describe_client_message(ControlGeneration g, const ControlMessage& m) {
  const ControlTypes& t = control_types(g);
  const uint8_t* p = m.payload.data();
  size_t n = m.payload.size();
  Json j;
  j.hex("type", m.type).unum("length", n);
  if (m.type == t.start_a) {
    j.str("name", "start_a").str("payload", to_hex(m.payload));
  } else if (m.type == t.start_b) {
    j.str("name", "start_b").str("payload", to_hex(m.payload));
  } else if (m.type == t.invalidate_refs) {
    j.str("name", "invalidate_refs").unum("first", get_u64le(p, n, 0)).unum("last", get_u64le(p, n, 8));
  } else if (m.type == t.loss_stats) {
    j.str("name", "loss_stats").unum("last_good_frame", get_u64le(p, n, 12));
    j.boolean("constants_ok", n == 32 && get_u32le(p, n, 0) == 0 && get_u32le(p, n, 4) == 50 &&
                                  get_u32le(p, n, 8) == 1000 && get_u32le(p, n, 20) == 0 && get_u32le(p, n, 24) == 0 &&
                                  get_u32le(p, n, 28) == 20);
  } else if (m.type == kPeriodicPing) {
    // The size test is needed beside the values: in a truncated ping the missing tail would read
    // as the zeros expected there.
    j.str("name", "periodic_ping")
        .boolean("constants_ok",
                 n == 8 && get_u16le(p, n, 0) == 4 && get_u32le(p, n, 2) == 0 && get_u16le(p, n, 6) == 0);
  } else if (m.type == kLtrAck) {
    j.str("name", "ltr_ack").unum("frame", get_u32le(p, n, 0));
  } else if (m.type == kFrameFecStatus) {
    // Unlike the other messages read here, this report is big-endian. Its last three fields are
    // single bytes read directly, so each needs its own bounds check.
    j.str("name", "frame_fec_status")
        .unum("frame", get_u32be(p, n, 0))
        .unum("highest_seq", get_u16be(p, n, 4))
        .unum("next_contiguous_seq", get_u16be(p, n, 6))
        .unum("missing", get_u16be(p, n, 8))
        .unum("data_shards", get_u16be(p, n, 10))
        .unum("parity_shards", get_u16be(p, n, 12))
        .unum("data_received", get_u16be(p, n, 14))
        .unum("parity_received", get_u16be(p, n, 16))
        .unum("fec_percent", n > 18 ? p[18] : 0)
        .unum("block", n > 19 ? p[19] : 0)
        .unum("blocks", n > 20 ? p[20] : 0);
  } else if (m.type == t.input_data) {
    j.str("name", "input_data");
  } else {
    j.str("name", "unknown").str("payload", to_hex(m.payload));
  }
  return j;
}

// A table type of 0xFFFF yields no message, which is how the make functions below return none for
// a generation.
static std::optional<ControlMessage> message(uint16_t type, Bytes payload) {
  if (type == 0xFFFF) return std::nullopt;
  return ControlMessage{type, std::move(payload)};
}

std::optional<ControlMessage> make_rumble(ControlGeneration g, uint16_t controller, uint16_t low, uint16_t high) {
  // Four zero bytes come first, so the controller sits at offset 4 and the whole payload is 10
  // bytes.
  Bytes b(4, 0);
  put_u16le(b, controller);
  put_u16le(b, low);
  put_u16le(b, high);
  return message(control_types(g).rumble, std::move(b));
}

// The payload is 1 byte without metadata and 27 with it: the flag and thirteen 16-bit values.
std::optional<ControlMessage> make_hdr_mode(ControlGeneration g, bool enabled, bool with_metadata,
                                            const std::array<uint16_t, 13>& metadata) {
  Bytes b{static_cast<uint8_t>(enabled ? 1 : 0)};
  if (with_metadata)
    for (uint16_t v : metadata) put_u16le(b, v);
  return message(control_types(g).hdr_mode, std::move(b));
}

std::optional<ControlMessage> make_termination(ControlGeneration g, uint32_t reason, bool short_form) {
  Bytes b;
  // The short form is used only if the reason fits 16 bits. The byte order differs too: 0x0102
  // becomes 02 01 in the short form and 00 00 01 02 in the long one.
  if (short_form && reason <= 0xFFFF)
    put_u16le(b, static_cast<uint16_t>(reason));
  else
    put_u32be(b, reason);
  return message(control_types(g).termination, std::move(b));
}

// Has no leading zero bytes, unlike make_rumble(), so the controller is at offset 0.
std::optional<ControlMessage> make_trigger_rumble(ControlGeneration g, uint16_t controller, uint16_t left,
                                                  uint16_t right) {
  Bytes b;
  put_u16le(b, controller);
  put_u16le(b, left);
  put_u16le(b, right);
  return message(control_types(g).trigger_rumble, std::move(b));
}

std::optional<ControlMessage> make_motion_request(ControlGeneration g, uint16_t controller, uint8_t kind,
                                                  uint16_t rate_hz) {
  Bytes b;
  put_u16le(b, controller);
  // On the wire the rate comes before the kind, the reverse of the parameter order.
  put_u16le(b, rate_hz);
  b.push_back(kind);
  return message(control_types(g).motion_request, std::move(b));
}

std::optional<ControlMessage> make_led(ControlGeneration g, uint16_t controller, uint8_t r, uint8_t gr, uint8_t b) {
  Bytes out;
  put_u16le(out, controller);
  out.push_back(r);
  out.push_back(gr);
  out.push_back(b);
  return message(control_types(g).led, std::move(out));
}

// The payload is 25 bytes: a 5-byte head with both kinds together, then the left block of ten and
// the right one.
std::optional<ControlMessage> make_adaptive_triggers(ControlGeneration g, uint16_t controller, uint8_t flags,
                                                     uint8_t left_kind, uint8_t right_kind,
                                                     const std::array<uint8_t, 10>& left,
                                                     const std::array<uint8_t, 10>& right) {
  Bytes b;
  put_u16le(b, controller);
  b.push_back(flags);
  b.push_back(left_kind);
  b.push_back(right_kind);
  b.insert(b.end(), left.begin(), left.end());
  b.insert(b.end(), right.begin(), right.end());
  return message(control_types(g).adaptive_triggers, std::move(b));
}

}  // namespace standin

#include "shell/argument_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

using nlohmann::json;

// The subtype of the binary value that marks a repeated key; JSON text never yields binary values.
constexpr std::uint8_t kRepeatedKeySubtype = 0x4b;

json repeated_key_mark() {
  return json::binary({}, kRepeatedKeySubtype);
}

// Builds the value from the reader's events in one pass, as the plain parser does, and notes the keys
// an object gives again. (The library's parser with a callback would do the noting too, but it
// searches the enclosing array or object after every value it closes, which makes an array of many
// small values cost the square of its length.)
class ArgumentBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit ArgumentBuilder(json& root) : root_(root) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool key(string_t& name) override {
    auto& frame = open_.back();
    auto [at, inserted] = frame.value->get_ref<json::object_t&>().try_emplace(std::move(name));
    if (!inserted) frame.repeated.push_back(at->first);
    slot_ = &at->second;
    return true;
  }
  bool end_object() override {
    auto& frame = open_.back();
    for (const auto& name : frame.repeated) (*frame.value)[name] = repeated_key_mark();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }

 private:
  struct Frame {
    json* value;
    std::vector<std::string> repeated;  // keys given again, each once per repetition
  };

  // Puts a value where the text has it: the whole value, the next element of the open array, or the
  // value of the key just read. Answers where it now lives.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& around = *open_.back().value;
    if (around.is_array()) {
      auto& elements = around.get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json::value_t type) {
    // An element or a key's value keeps its address while it is open: nothing is added beside it
    // until it closes.
    open_.push_back(Frame{place(json(type)), {}});
    return true;
  }

  json& root_;
  std::vector<Frame> open_;
  json* slot_ = nullptr;
  bool failed_ = false;
};

}  // namespace

json parse_arguments(std::string_view text) {
  json root;
  ArgumentBuilder builder(root);
  const bool read = json::sax_parse(text.begin(), text.end(), &builder);
  if (!read || builder.failed()) return json(json::value_t::discarded);
  return root;
}

bool is_repeated_key(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRepeatedKeySubtype;
}

}  // namespace orvane::shell

#include "command_lines.h"

#include <fstream>
#include <iterator>

namespace orvane::cmd {

std::variant<CommandLine, LineError> read_command_line(const std::string& line) {
  auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return LineError{nullptr, "satır bir JSON nesnesi değil"};
  nlohmann::json id = parsed.contains("id") ? parsed["id"] : nlohmann::json(nullptr);
  if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) return LineError{id, "satırda \"cmd\" metni yok"};

  CommandLine out;
  out.id = id;
  out.call.command = parsed["cmd"].get<std::string>();
  out.call.args = parsed.contains("args") ? parsed["args"] : nlohmann::json::object();
  if (parsed.contains("headers") || parsed.contains("bodyFile")) {
    dispatch::RawBody raw;
    if (parsed.contains("headers")) {
      const auto& headers = parsed["headers"];
      if (!headers.is_object()) return LineError{id, "\"headers\" bir nesne değil"};
      for (const auto& [name, value] : headers.items()) {
        if (!value.is_string()) return LineError{id, "başlık değeri metin değil: " + name};
        raw.headers[name] = value.get<std::string>();
      }
    }
    if (parsed.contains("bodyFile")) {
      if (!parsed["bodyFile"].is_string()) return LineError{id, "\"bodyFile\" metin değil"};
      const auto path = parsed["bodyFile"].get<std::string>();
      std::ifstream file(path, std::ios::binary);
      if (!file) return LineError{id, "gövde dosyası okunamadı: " + path};
      raw.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    out.call.raw = std::move(raw);
  }
  return out;
}

}  // namespace orvane::cmd

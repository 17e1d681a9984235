#include "command_lines.h"

#include <fstream>
#include <iterator>

#include "app/dispatch/json_reader.h"
#include "shell/argument_text.h"

namespace orvane::cmd {

std::variant<CommandLine, LineError> read_command_line(const std::string& line) {
  // Read as the shell reads a body, so a key given twice inside the arguments is refused alike.
  auto parsed = shell::parse_arguments(line);
  if (parsed.is_discarded() || !parsed.is_object()) return LineError{nullptr, "satır bir JSON nesnesi değil"};
  for (const char* own : {"id", "cmd", "args", "headers", "bodyFile"}) {
    auto at = parsed.find(own);
    if (at != parsed.end() && shell::is_repeated_key(*at))
      return LineError{nullptr, "satırda \"" + std::string(own) + "\" birden çok kez var"};
  }
  // The parsed line is moved from, never copied: copying a value walks it recursively, which a line
  // nested deep enough turns into a stack overflow. The dispatcher refuses arguments that nest too
  // deep; an id is echoed in the answer, so one that nests too deep refuses the line here.
  auto id_at = parsed.find("id");
  if (id_at != parsed.end() && dispatch::json_reader::nests_deeper_than(*id_at, dispatch::json_reader::kMaxNesting))
    return LineError{nullptr,
                     "satırdaki \"id\" " + std::to_string(dispatch::json_reader::kMaxNesting) + " düzeyden derin"};
  nlohmann::json id = id_at != parsed.end() ? std::move(*id_at) : nlohmann::json(nullptr);
  if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) return LineError{id, "satırda \"cmd\" metni yok"};

  CommandLine out;
  out.id = id;
  out.call.command = parsed["cmd"].get<std::string>();
  out.call.args = parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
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

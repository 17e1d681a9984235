/*
 * Tests describe a desktop through the setters, hand env() to the code under test and then read
 * back what the launched scripts left under records/. The lookup answers only from the variables
 * held here, so the real PATH and XDG settings of the machine do not show through it. Each env()
 * call takes a copy of the variables, so a set() must come before the env() call that is to see
 * it.
 */
#pragma once
// A private desktop for the opener: its own PATH of fake browsers, mimeapps.list files and desktop
// entries. Each fake records its arguments, its LD_LIBRARY_PATH and its pid next to itself.

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "auth/default_browser.h"
#include "platform/private_files.h"
#include "test_support/temp_dir.h"

namespace orvane::auth::testing {

class FakeDesktop {
 public:
  FakeDesktop() {
    // All folders are made up front because write() can create a file but not the folder around
    // it.
    for (const char* dir : {"bin", "config", "etc", "data/applications", "share/applications", "records"}) {
      std::filesystem::create_directories(root_ / dir);
    }
    vars_ = {{"PATH", (root_ / "bin").string()},
             {"HOME", root_.path().string()},
             {"XDG_CONFIG_HOME", (root_ / "config").string()},
             {"XDG_CONFIG_DIRS", (root_ / "etc").string()},
             {"XDG_DATA_HOME", (root_ / "data").string()},
             {"XDG_DATA_DIRS", (root_ / "share").string()}};
  }

  EnvLookup env() const {
    // The map is captured by value: the lookup stays usable on its own, and a name missing from
    // the map reads as unset, not as empty text.
    return [vars = vars_](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  void set(const std::string& name, const std::string& value) { vars_[name] = value; }

  // A fake browser; `behaviour` is the shell line it ends with ("exit 1", "exec /bin/sleep 2").
  std::filesystem::path browser(const std::string& name, const std::string& behaviour, std::filesystem::path dir = {}) {
    if (dir.empty()) dir = root_ / "bin";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    const auto record = (root_ / "records" / name).string();
    // The records are written before the behaviour line, so a fake that exits with an error or
    // replaces itself with exec still leaves them. exec keeps the process id, so the .pid file
    // also names the program that follows. ${LD_LIBRARY_PATH-unset} prints "unset" only for a
    // variable that is absent; an empty one gives an empty line.
    write(path, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record + ".args'\n" +
                    "printf '%s\\n' \"${LD_LIBRARY_PATH-unset}\" > '" + record + ".env'\n" + "echo $$ > '" + record +
                    ".pid'\n" + behaviour + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
  }
  // The https handler list of a mimeapps.list below `folder` ("config", "share/applications" ...).
  void default_handler(const std::string& folder, const std::string& ids, const std::string& file = "mimeapps.list") {
    // The other.desktop lines are decoys: a reader that ignores the section or the MIME type
    // returns that id instead of `ids`.
    write(root_ / folder / file,
          "[Added Associations]\nx-scheme-handler/https=other.desktop\n\n"
          "[Default Applications]\ntext/html=other.desktop\nx-scheme-handler/https=" +
              ids + "\n");
  }
  void desktop_entry(const std::string& id, const std::string& exec, const std::string& folder = "data/applications",
                     const std::string& extra = "") {
    // The second Exec belongs to an action group, so a reader that runs past the main group picks
    // up "ignored".
    write(root_ / folder / id, "[Desktop Entry]\nType=Application\nName=Browser\n" + extra + "Exec=" + exec +
                                   "\n\n[Desktop Action new-window]\nExec=ignored --new-window\n");
  }

  std::optional<std::vector<std::string>> arguments_of(const std::string& name) const {
    // No record file means the fake never ran, while a run without arguments leaves an empty file
    // and gives an empty list.
    auto text = platform::read_file(root_ / "records" / (name + ".args"));
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text->substr(start, nl - start));
    }
    return lines;
  }
  std::string record(const std::string& name, const std::string& kind) const {
    return platform::read_file(root_ / "records" / (name + "." + kind)).value_or("");
  }
  const std::filesystem::path& root() const { return root_.path(); }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  test_support::TempDir root_{"orvane-browsers"};
  std::map<std::string, std::string> vars_;
};

}  // namespace orvane::auth::testing

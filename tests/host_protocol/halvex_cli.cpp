// A small command line over the host protocol package, so that cross tests are tables of
// command lines against the stand-in host and openssl s_server.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <base/hex.h>

#include "crypto/openssl.hpp"
#include "hex_field.hpp"
#include "http/client/transport.hpp"
#include "http/pair/driver.hpp"

using namespace halvex;

namespace {

// The words after the command: options by name without their dashes, the rest in the order given.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  // The fallback stands in only for an option that is absent; one given as an empty text stays
  // empty.
  std::string get(const std::string& key, const std::string& fallback = "") const {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
  }
  bool has(const std::string& key) const { return options.count(key) > 0; }
};

// An option takes the next word whatever it looks like, so "--a --b" sets a to "--b". A "--" word
// at the very end has no value left and becomes positional. A repeated option keeps its last
// value.
Args parse_args(int argc, char** argv, int from) {
  Args a;
  for (int i = from; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0 && i + 1 < argc) {
      a.options[s.substr(2)] = argv[++i];
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// Binary mode keeps the bytes as they are, which signatures and signed data need. A file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Bad input ends the process with status 2, so callers use the result without a check of their
// own.
std::vector<uint8_t> unhex(const std::string& text) {
  auto r = hex_decode(text);
  if (!r) {
    std::cerr << "bad hex: " << r.error().text() << "\n";
    std::exit(2);
  }
  return *r;
}

std::string hex(const std::vector<uint8_t>& v) {
  return base::to_hex(v);
}

// Ends the process like unhex when the text is not PEM, which lets callers place the block
// straight into a record.
PemBlock pem_file(const std::string& path) {
  auto r = parse_pem(read_file(path));
  if (!r) {
    std::cerr << "bad PEM in " << path << ": " << r.error() << "\n";
    std::exit(2);
  }
  return *r;
}

// The fallback uuid goes through the same parser as a given one; a malformed one ends the process
// with status 2.
ClientInfo client_info(const Args& a) {
  ClientInfo info;
  info.unique_id = a.get("uniqueid", "0123456789ABCDEF");
  auto u = Uuid::parse(a.get("uuid", "00112233-4455-6677-8899-aabbccddeeff"));
  if (!u) {
    std::cerr << "bad uuid\n";
    std::exit(2);
  }
  info.uuid = *u;
  return info;
}

// Errors go to standard output, where results go too, and the returned 1 becomes the exit status
// through main.
int fail(const std::string& text) {
  std::cout << "error: " << text << "\n";
  return 1;
}

// Number options go through std::stoul or std::stoi, which throw on a text that does not start
// with a number. A switch is on only for exactly "1", so "true" counts as off.
LaunchRequest launch_request(const Args& a) {
  LaunchRequest r;
  r.extra_parameters = a.get("extra", "&corever=1");
  r.app_id = static_cast<uint32_t>(std::stoul(a.get("appid", "1")));
  r.width = static_cast<uint32_t>(std::stoul(a.get("width", "1920")));
  r.height = static_cast<uint32_t>(std::stoul(a.get("height", "1080")));
  r.fps = static_cast<uint32_t>(std::stoul(a.get("fps", "60")));
  r.sops = a.get("sops", "1") == "1";
  r.hdr = a.get("hdr", "0") == "1";
  auto key = unhex(a.get("rikey", "000102030405060708090a0b0c0d0e0f"));
  // Takes at most 16 bytes, which is 32 hex digits: a longer key is cut, and a shorter one leaves
  // the remaining bytes as the record starts them.
  for (size_t i = 0; i < 16 && i < key.size(); ++i) r.rikey[i] = key[i];
  r.rikeyid = static_cast<uint32_t>(std::stoul(a.get("rikeyid", "7")));
  r.local_audio_play_mode = a.get("localaudio", "0") == "1";
  // The two audio channel values are fixed here; no option changes them.
  r.audio_channels = 2;
  r.audio_channel_mask = 3;
  r.remote_controllers_bitmap = std::stoi(a.get("controllers", "1"));
  r.gcpersist = a.get("gcpersist", "0") == "1";
  return r;
}

// The request record named by kind, built from the options.
std::optional<PairRequest> pair_request(const std::string& kind, const Args& a) {
  std::string name = a.get("devicename", "orvane");
  if (kind == "pair1") {
    // Only the first phase needs a certificate and a salt; phases two to four carry the bytes of
    // --data, and the fifth just the device name.
    PairPhase1Request r{name, {}, pem_file(a.get("cert"))};
    auto salt = unhex(a.get("salt", "000102030405060708090A0B0C0D0E0F"));
    for (size_t i = 0; i < 16 && i < salt.size(); ++i) r.salt[i] = salt[i];
    return PairRequest{r};
  }
  if (kind == "pair2") return PairRequest{PairPhase2Request{name, unhex(a.get("data", "00"))}};
  if (kind == "pair3") return PairRequest{PairPhase3Request{name, unhex(a.get("data", "00"))}};
  if (kind == "pair4") return PairRequest{PairPhase4Request{name, unhex(a.get("data", "00"))}};
  if (kind == "pair5") return PairRequest{PairPhase5Request{name}};
  // None tells cmd_url that the kind is not a pairing phase either.
  return std::nullopt;
}

// A template because each kind of request has its own record type; build_url takes the record as
// it is.
template <class R>
int print_url(const std::string& scheme, const std::string& hostport, const ClientInfo& info, const R& record) {
  auto url = build_url(scheme, hostport, info, record);
  if (!url) return fail("http: " + url.error());
  std::cout << *url << "\n";
  return 0;
}

int cmd_url(const Args& a) {
  // url KIND SCHEME HOSTPORT
  if (a.positional.size() < 3) return fail("usage: url KIND SCHEME HOSTPORT [--options]");
  const std::string& kind = a.positional[0];
  const std::string& scheme = a.positional[1];
  const std::string& hostport = a.positional[2];
  ClientInfo info = client_info(a);
  if (kind == "serverinfo") return print_url(scheme, hostport, info, ServerInfoRequest{});
  if (kind == "applist") return print_url(scheme, hostport, info, AppListRequest{});
  if (kind == "cancel") return print_url(scheme, hostport, info, CancelRequest{});
  if (kind == "unpair") return print_url(scheme, hostport, info, UnpairRequest{});
  // Launch and resume read the same options and differ only in the record that wraps them.
  if (kind == "launch" || kind == "resume") {
    LaunchRequest r = launch_request(a);
    return kind == "launch" ? print_url(scheme, hostport, info, LaunchRecord{r})
                            : print_url(scheme, hostport, info, ResumeRecord{r});
  }
  // Pairing kinds come last, so a name that pair_request does not know either falls through to the
  // error.
  if (auto p = pair_request(kind, a)) return print_url(scheme, hostport, info, *p);
  return fail("unknown kind " + kind);
}

template <class T>
int print_reply(const base::Expected<T, ResponseError>& r) {
  if (!r) return fail(r.error().text());
  std::cout << to_string(*r) << "\n";
  return 0;
}

// Reads a saved reply from a file, so the parsers can be tried without a host. The file is read
// before the kind is looked at.
int cmd_parse(const Args& a) {
  if (a.positional.size() < 2) return fail("usage: parse KIND FILE");
  const std::string& kind = a.positional[0];
  std::string body = read_file(a.positional[1]);
  if (kind == "serverinfo") return print_reply(parse_server_info(body));
  if (kind == "applist") return print_reply(parse_app_list(body));
  if (kind == "launch") return print_reply(parse_launch_response(body));
  if (kind == "resume") return print_reply(parse_resume_response(body));
  if (kind == "cancel") return print_reply(parse_cancel_response(body));
  if (kind == "pair") return print_reply(parse_pair_response(body));
  return fail("unknown kind " + kind);
}

// DIR has to exist, as opening a file for writing does not create folders. The two file names are
// the ones that pair and request look for under --identity.
int cmd_identity(const Args& a) {
  if (a.positional.empty()) return fail("usage: identity DIR");
  auto id = OpenSslCrypto{}.generate_client_identity();
  if (!id) return fail(id.error().text());
  write_file(a.positional[0] + "/client.crt", id->certificate.to_pem());
  write_file(a.positional[0] + "/client.key", id->private_key.to_pem());
  std::cout << "ok\n";
  return 0;
}

int cmd_aes(const Args& a) {
  if (a.positional.size() < 3) return fail("usage: aes enc|dec KEYHEX DATAHEX");
  auto key = unhex(a.positional[1]);
  auto data = unhex(a.positional[2]);
  OpenSslCrypto c;
  // Only the exact word "enc" encrypts; any other first word decrypts.
  auto r = a.positional[0] == "enc" ? c.encrypt_aes(key, data) : c.decrypt_aes(key, data);
  if (!r) return fail(r.error().text());
  std::cout << hex(*r) << "\n";
  return 0;
}

int cmd_pairkey(const Args& a) {
  if (a.positional.size() < 3) return fail("usage: pairkey VERSION SALTHEX PIN");
  auto v = parse_server_version(a.positional[0]);
  if (!v) return fail(v.error().text());
  auto salt_bytes = unhex(a.positional[1]);
  std::array<uint8_t, 16> salt{};
  // The salt starts as zeros, so a short one is filled up with zero bytes and a long one is cut at
  // 16.
  for (size_t i = 0; i < 16 && i < salt_bytes.size(); ++i) salt[i] = salt_bytes[i];
  const std::string& p = a.positional[2];
  if (p.size() != 4) return fail("pin must have four digits");
  // Subtracting '0' turns '7' into 7. Any other character gives a value above 9: 'a' becomes 49,
  // and '/' wraps round to 255.
  auto pin = PairPin::from_digits(uint8_t(p[0] - '0'), uint8_t(p[1] - '0'), uint8_t(p[2] - '0'), uint8_t(p[3] - '0'));
  if (!pin) return fail("pin must have four digits");
  // The host's major version picks the way the key is derived: 7 passes true, 6 passes false.
  auto key = derive_pairing_key(v->major > 6, salt, *pin);
  std::cout << base::to_hex(key) << "\n";
  return 0;
}

// The raw signature goes to SIGFILE, in the form cmd_verify reads back, and only its size is
// printed.
int cmd_sign(const Args& a) {
  if (a.positional.size() < 3) return fail("usage: sign KEYFILE DATAFILE SIGFILE");
  std::string data = read_file(a.positional[1]);
  auto sig = OpenSslCrypto{}.sign_data(pem_file(a.positional[0]),
                                       ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!sig) return fail(sig.error().text());
  write_file(a.positional[2], std::string(sig->begin(), sig->end()));
  std::cout << sig->size() << "\n";
  return 0;
}

// A signature that does not match is a result, not an error: it prints "false" with status 0.
// Status 1 means the check itself could not be done, so a test has to read the output as well.
int cmd_verify(const Args& a) {
  if (a.positional.size() < 3) return fail("usage: verify CERTFILE DATAFILE SIGFILE");
  std::string data = read_file(a.positional[1]);
  std::string sig = read_file(a.positional[2]);
  auto r = OpenSslCrypto{}.verify_signature(ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                                            ByteView(reinterpret_cast<const uint8_t*>(sig.data()), sig.size()),
                                            pem_file(a.positional[0]));
  if (!r) return fail(r.error().text());
  std::cout << (*r ? "true" : "false") << "\n";
  return 0;
}

// Prints the signature as hex, while sign writes raw bytes to a file.
int cmd_signature(const Args& a) {
  if (a.positional.empty()) return fail("usage: signature CERTFILE");
  auto r = OpenSslCrypto{}.server_signature(pem_file(a.positional[0]));
  if (!r) return fail(r.error().text());
  std::cout << hex(*r) << "\n";
  return 0;
}

// The length is tested first because four characters are read by index.
std::optional<PairPin> pin_of(const std::string& p) {
  if (p.size() != 4) return std::nullopt;
  return PairPin::from_digits(uint8_t(p[0] - '0'), uint8_t(p[1] - '0'), uint8_t(p[2] - '0'), uint8_t(p[3] - '0'));
}

// Without --timeout-ms the client keeps the time limit it came with.
HostHttpClient with_limit(HostHttpClient c, const Args& a) {
  if (a.has("timeout-ms")) c = c.with_time_limit(std::chrono::milliseconds(std::stol(a.get("timeout-ms"))));
  return c;
}

// The PIN and the version are checked before any file is read or the host is contacted. The
// certificate obtained by pairing is written to --out only on success; request can take that file
// as --pinned.
int cmd_pair(const Args& a) {
  auto pin = pin_of(a.get("pin"));
  if (!pin) return fail("pin must have four digits");
  auto version = parse_server_version(a.get("version", "7.1.431.-1"));
  if (!version) return fail(version.error().text());
  std::string dir = a.get("identity");
  ClientIdentity identity{pem_file(dir + "/client.crt"), pem_file(dir + "/client.key")};
  PairingTarget target{a.get("http"), a.get("https")};
  HostHttpClient plain = with_limit(HostHttpClient::host_agent_config(), a);
  auto r = pair_with_host(plain, client_info(a), target, identity, *version, a.get("devicename", "orvane"), *pin);
  if (!r) return fail(r.error().text());
  write_file(a.get("out"), r->certificate.to_pem());
  std::cout << "paired\n";
  return 0;
}

int cmd_request(const Args& a) {
  if (a.positional.empty()) return fail("usage: request KIND --hostport HP [--scheme http|https] ...");
  const std::string kind = a.positional[0];
  // Anything but exactly "http" means https. Only serverinfo is passed the scheme; the other kinds
  // take no such argument.
  const Scheme scheme = a.get("scheme", "https") == "http" ? Scheme::Http : Scheme::Https;
  HostHttpClient client;
  // Without --pinned the default client is used and the identity files are not read.
  if (a.has("pinned")) {
    std::string dir = a.get("identity");
    // --key replaces only the private key; the certificate still comes from the identity folder.
    auto key = a.has("key") ? pem_file(a.get("key")) : pem_file(dir + "/client.key");
    auto c = HostHttpClient::with_certificates(key, pem_file(dir + "/client.crt"), pem_file(a.get("pinned")));
    if (!c) return fail(c.error().text());
    client = *c;
  }
  client = with_limit(client, a);
  const std::string hp = a.get("hostport");
  ClientInfo info = client_info(a);
  // One generic lambda serves the different reply types. Both of its returns are int, as a deduced
  // return type demands.
  auto show = [](const auto& r) {
    if (!r) return fail(r.error().text());
    std::cout << to_string(*r) << "\n";
    return 0;
  };
  if (kind == "serverinfo") return show(client.server_info(scheme, info, hp));
  if (kind == "applist") return show(client.app_list(info, hp));
  if (kind == "cancel") return show(client.cancel(info, hp));
  if (kind == "unpair") return show(client.unpair(info, hp));
  if (kind == "launch") return show(client.launch(info, hp, launch_request(a)));
  if (kind == "resume") return show(client.resume(info, hp, launch_request(a)));
  return fail("unknown kind " + kind);
}

}  // namespace

// Status 2 stands for a missing or unknown command and for malformed hex, PEM or uuid input; 1
// comes from fail, and 0 is success.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: halvex_cli url|parse|identity|aes|pairkey|sign|verify|signature|pair|request ...\n";
    return 2;
  }
  // Only the variable's presence counts, so even an empty value turns logging on. The sink is set
  // before the command runs, so its records are caught from the start.
  if (std::getenv("HALVEX_CLI_LOG")) {
    // Every log record to stderr, so tests can check what is (not) logged.
    log::set_sink([](const log::Record& r) {
      std::cerr << log::level_name(r.level) << " " << r.target << " [" << r.span << "] " << r.message;
      for (const auto& f : r.fields) std::cerr << " " << f.name << "=" << f.value;
      std::cerr << "\n";
    });
  }
  std::string cmd = argv[1];
  // Parsing starts at index 2, so the first positional is the word after the command.
  Args a = parse_args(argc, argv, 2);
  if (cmd == "url") return cmd_url(a);
  if (cmd == "parse") return cmd_parse(a);
  if (cmd == "identity") return cmd_identity(a);
  if (cmd == "aes") return cmd_aes(a);
  if (cmd == "pairkey") return cmd_pairkey(a);
  if (cmd == "sign") return cmd_sign(a);
  if (cmd == "verify") return cmd_verify(a);
  if (cmd == "signature") return cmd_signature(a);
  if (cmd == "pair") return cmd_pair(a);
  if (cmd == "request") return cmd_request(a);
  std::cerr << "unknown command " << cmd << "\n";
  return 2;
}

// The GTK shell with the stand-in page in a real WebKitGTK window (needs a display; ctest runs under Xvfb).

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "base/hex.h"
#include "harness.h"
#include "x11_children.h"

namespace orvane::shell::gtk::testing {
namespace {

// GTEST_SKIP returns from the function it is written in, so this has to be a macro: in a helper
// function it would leave the helper and the test would go on without a display.
#define REQUIRE_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display"

// The buffer has room for the largest digest OpenSSL offers; only the length bytes written, 32 for
// SHA-256, are turned into hex.
std::string sha256_hex(const std::vector<std::uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return base::to_hex(std::span<const uint8_t>(digest, length));
}

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_FIXTURE_DIST) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page logs "config " followed by the reply it got to app_config. Seeing that line proves that
// the page's script runs and that a command went out and its answer came back, so tests wait for
// it before they use the page.
bool page_ready(Harness& h) {
  return h.has_log_line("config ");
}

TEST(ShellPage, OpensTheTitledWindowAndDrawsThePage) {
  REQUIRE_DISPLAY();
  Harness h;
  int width = 0, height = 0;
  // The scenario fills these by reference, and the expectations on them run after the loop has
  // ended.
  std::string title;
  double background_share = 0, other_share = 0;
  auto code = h.run([&](Harness& h) {
    auto window = std::static_pointer_cast<ShellWindow>(h.core()->window("main"));
    ASSERT_TRUE(window);
    title = gtk_window_get_title(window->gtk_window());
    gtk_window_get_size(window->gtk_window(), &width, &height);
    EXPECT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // GTK draws the window (the web view's last frame included) into an image; other windows on the
    // same display cannot cover it there.
    Harness::wait_until(
        [&] {
          // Each attempt draws into a new image, so nothing from an earlier frame is counted.
          cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
          cairo_t* cr = cairo_create(shot);
          gtk_widget_draw(GTK_WIDGET(window->gtk_window()), cr);
          cairo_destroy(cr);
          // Cairo may still hold pending drawing; the flush is needed before the pixels are read
          // directly.
          cairo_surface_flush(shot);
          const int stride = cairo_image_surface_get_stride(shot);
          const unsigned char* pixels = cairo_image_surface_get_data(shot);
          long background = 0, other = 0;
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
              // The stride is in bytes and may exceed width * 4, so rows are found through it.
              // Each RGB24 pixel is a native 32-bit word with red in bits 16 to 23, green in 8 to
              // 15 and blue in 0 to 7; the top byte is unused.
              const auto pixel = *reinterpret_cast<const std::uint32_t*>(pixels + y * stride + x * 4);
              const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
              // The page's background is 0x1d4ed8. Each channel may be off by up to 7, which
              // leaves room for rounding while drawing.
              const bool blue = std::abs(r - 0x1d) < 8 && std::abs(g - 0x4e) < 8 && std::abs(b - 0xd8) < 8;
              (blue ? background : other)++;
            }
          }
          cairo_surface_destroy(shot);
          background_share = double(background) / (width * height);
          other_share = double(other) / (width * height);
          // Both shares must hold, so a frame with only the plain background does not end the
          // wait. At 1154 by 900 there are 1,038,600 pixels: more than 830,880 must be background
          // and at least 2,078 something else. On a timeout the last attempt's shares are judged
          // below.
          return background_share > 0.8 && other_share > 0.002;
        },
        20000);
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(title, "Orvane");
  EXPECT_EQ(width, 1154);
  EXPECT_EQ(height, 900);
  // The page's background fills most of the window, and its heading and logo draw over it.
  EXPECT_GT(background_share, 0.8);
  EXPECT_GT(other_share, 0.002);
}

// The main window's _NET_WM_ICON as the X server holds it, read with xprop: width, height, then one
// ARGB value per pixel. Empty when the property is missing.
std::vector<std::uint32_t> net_wm_icon(unsigned long xid) {
  // The format asks for unsigned 32-bit numbers and, with $0+, for the whole list instead of its
  // first value. Errors are folded into the same text so that the check for a missing property can
  // see them.
  const std::string command =
      "xprop -id " + std::to_string(xid) + " -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON 2>&1";
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) text.append(chunk, n);
    pclose(out);
  }
  std::vector<std::uint32_t> values;
  // This comes before the parsing, so no digit in an error message is taken for an icon value.
  if (text.find("not found") != std::string::npos) return values;
  // Starting at the first blank skips the property's name. From there each run of digits is one
  // value, whatever separates them: " 32, 32, 4294967295" gives 32, 32 and one opaque white pixel.
  for (size_t i = text.find(' '); i != std::string::npos && i < text.size();) {
    const size_t start = text.find_first_of("0123456789", i);
    if (start == std::string::npos) break;
    const size_t end = text.find_first_not_of("0123456789", start);
    values.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(start, end - start))));
    i = end;
  }
  return values;
}

// Compares the icon the X server holds with the brand file, pixel by pixel, so an error in either
// the built-in copy or the way it is handed to the window shows up.
TEST(ShellPage, MainWindowCarriesTheBrandIcon) {
  REQUIRE_DISPLAY();
  // The expected pixels come from the brand file itself, not from what the shell built in.
  GdkPixbuf* file = gdk_pixbuf_new_from_file(ORVANE_APP_ICON_PNG, nullptr);
  ASSERT_TRUE(file);
  ASSERT_EQ(gdk_pixbuf_get_width(file), 32);
  // The loop below reads four bytes per pixel, so a file without an alpha channel must stop the
  // test here.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(file), 4);
  std::vector<std::uint32_t> expected;
  const guchar* px = gdk_pixbuf_read_pixels(file);
  const int stride = gdk_pixbuf_get_rowstride(file);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const guchar* p = px + y * stride + x * 4;
      // The file's bytes come as red, green, blue, alpha, while the property packs alpha on top:
      // the bytes 1d 4e d8 ff become 0xff1d4ed8.
      expected.push_back(std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
  }
  // The pixel pointer belongs to the pixbuf, so this comes only after everything has been copied.
  g_object_unref(file);

  Harness h;
  std::vector<std::uint32_t> icon;
  auto code = h.run([&](Harness& h) {
    auto window = std::static_pointer_cast<ShellWindow>(h.core()->window("main"));
    ASSERT_TRUE(window);
    const unsigned long xid = x11_window_id(window->gtk_window());
    // The property may appear later than the window. The assignment inside the condition keeps the
    // last reading for the checks after the loop.
    Harness::wait_until([&] { return !(icon = net_wm_icon(xid)).empty(); }, 10000);
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  // Two size values and 1,024 pixels make 1,026 entries. More are accepted, because the property
  // can list further sizes after the first.
  ASSERT_GE(icon.size(), 2u + 32 * 32) << "the main window has no _NET_WM_ICON";
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  // The comparison starts after width and height and covers only the first image.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon.begin() + 2));
}

TEST(ShellPage, PageCallsCommandsAndReceivesEventsFromAnyThread) {
  REQUIRE_DISPLAY();
  Harness h;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // An event sent from another thread reaches the page's listener.
    std::thread([core = h.core()] {
      // The main thread is inside join meanwhile, so emit must return without waiting for it. The
      // event gets to the page during the wait that follows.
      EXPECT_TRUE(core->emit("app:startup", {{"steps", nlohmann::json::array()}, {"ready", true}}).has_value());
    }).join();
    EXPECT_TRUE(Harness::wait_until([&] { return h.has_log_line("startup "); }));
    // A blank is not allowed in an event name, so emit reports an error.
    EXPECT_FALSE(h.core()->emit("app startup", nullptr).has_value());
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  // The harness keeps its records after the loop has ended, so they can still be read here.
  EXPECT_TRUE(h.has_log_line("config {\"apiBaseUrl\":\"https://api.orvane.example\"}"));
  // The payload reaches the page with its keys in the order they were written.
  EXPECT_TRUE(h.has_log_line("startup {\"steps\":[],\"ready\":true}"));
}

// The page fetches the files itself, so the test sees status, headers and body as the web engine
// delivers them, and compares the bodies by SHA-256.
TEST(ShellPage, ServesEachFileByteIdenticalWithThePolicy) {
  REQUIRE_DISPLAY();
  Harness h;
  std::optional<nlohmann::json> served;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // The headers can be read because the fetches stay within the page's own origin. A header that
    // is absent comes back as null.
    served = h.eval(R"JS(
      const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const out = {};
      for (const path of ['/index.html', '/chunk-t3st00js.js', '/chunk-t3st0css.css', '/favicon-t3st0ico.ico',
                          '/logo-t3st0svg.svg', '/512x512-t3st0png.png', '/', '/login', '/leases/42',
                          '/Index.html', '/leases/', '/leases/4/2', '/nope.js']) {
        const r = await fetch(path);
        const body = await r.arrayBuffer();
        out[path] = { status: r.status, type: r.headers.get('content-type'),
                      csp: r.headers.get('content-security-policy'),
                      sha: hex(await crypto.subtle.digest('SHA-256', body)) };
      }
      return out;)JS");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(served && served->is_object());
  const std::map<std::string, std::string> files = {{"/index.html", "text/html"},
                                                    {"/chunk-t3st00js.js", "text/javascript"},
                                                    {"/chunk-t3st0css.css", "text/css"},
                                                    {"/favicon-t3st0ico.ico", "image/x-icon"},
                                                    {"/logo-t3st0svg.svg", "image/svg+xml"},
                                                    {"/512x512-t3st0png.png", "image/png"}};
  for (const auto& [path, type] : files) {
    const auto& r = (*served)[path];
    EXPECT_EQ(r["status"], 200) << path;
    // Only the start is compared, since the text types go on with a charset.
    EXPECT_TRUE(r["type"].get<std::string>().starts_with(type)) << path << " " << r["type"];
    // Dropping the slash turns the request path into the file's name in the fixture folder.
    EXPECT_EQ(r["sha"], sha256_hex(read_fixture(path.substr(1)))) << path;
  }
  const auto index_sha = sha256_hex(read_fixture("index.html"));
  for (const char* route : {"/", "/login", "/leases/42"}) {
    EXPECT_EQ((*served)[route]["status"], 200) << route;
    // A route answers with the start page's very bytes under its own address, without a redirect
    // to /index.html being needed.
    EXPECT_EQ((*served)[route]["sha"], index_sha) << route;
  }
  for (const char* missing : {"/Index.html", "/leases/", "/leases/4/2", "/nope.js"}) {
    // Paths that resolve to no file get a plain 404 and not the start page, so a mistyped script
    // name cannot come back as HTML.
    EXPECT_EQ((*served)[missing]["status"], 404) << missing;
  }
  // The script's own hash authorises it in the policy of the start page.
  unsigned char digest[32];
  auto script = read_fixture("chunk-t3st00js.js");
  EVP_Digest(script.data(), script.size(), digest, nullptr, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, 32);
  const auto csp = (*served)["/index.html"]["csp"].get<std::string>();
  const auto script_src = csp.substr(csp.find("script-src"));
  // The search stops at the semicolon that ends script-src, so a hash placed in another directive
  // would not count.
  EXPECT_NE(script_src.substr(0, script_src.find(';')).find("'sha256-" + std::string((char*)b64) + "'"),
            std::string::npos)
      << csp;
  // The policy goes out with HTML answers only; the script's answer has no such header.
  EXPECT_TRUE((*served)["/chunk-t3st00js.js"]["csp"].is_null());
}

// Sends a large binary body with headers, a JSON call and two unknown commands through the page's
// bridge, then checks both what the page got back and what the handler received.
TEST(ShellPage, RawBodyArrivesWholeWithItsHeaders) {
  REQUIRE_DISPLAY();
  Harness h;
  // Names not listed here return nullopt and get the harness's "not found" reply.
  h.answer = [](const Command& c) -> std::optional<CommandReply> {
    if (c.name == "stream_set_overlay") return CommandReply{false, nullptr, "bitmap uzunluğu ölçüsüyle uyuşmuyor"};
    if (c.name == "echo") return CommandReply{true, c.args, {}};
    return std::nullopt;
  };
  std::optional<nlohmann::json> result;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // The body is 256 * 256 * 4 = 262,144 bytes. Its pattern repeats every 251 bytes, which does
    // not divide the 1,024 bytes of a row, so a row lost ahead of the checked byte would shift it.
    // Failed calls reject with the message itself, which the script stores as the result.
    result = h.eval(R"JS(
      const bytes = new Uint8Array(256 * 256 * 4);
      for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
      const out = {};
      try {
        await window.__ORVANE_SHELL__.invoke('stream_set_overlay', undefined,
            { body: bytes, headers: { 'x-width': '256', 'X-Height': '+256', 'x-dismissable': '1' } });
      } catch (e) { out.overlay = e; }
      out.echo = await window.__ORVANE_SHELL__.invoke('echo', { text: 'çğış', n: 7 });
      try { await window.__ORVANE_SHELL__.invoke('App_exit'); } catch (e) { out.unknown = e; }
      try { await window.__ORVANE_SHELL__.invoke('plugin:updater|check'); } catch (e) { out.plugin = e; }
      return out;)JS");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["overlay"], "bitmap uzunluğu ölçüsüyle uyuşmuyor");
  EXPECT_EQ((*result)["echo"], (nlohmann::json{{"text", "çğış"}, {"n", 7}}));
  // This text is the harness's own fallback, so the call did reach the command handler.
  EXPECT_EQ((*result)["unknown"], "command App_exit not found");
  // The harness never produces "not allowed": the shell itself turned this call down.
  EXPECT_EQ((*result)["plugin"], "command plugin:updater|check not allowed");
  bool seen = false;
  for (const auto& c : h.commands()) {
    if (c.name != "stream_set_overlay") continue;
    seen = true;
    ASSERT_TRUE(c.raw);
    ASSERT_EQ(c.raw->bytes.size(), 256u * 256 * 4);
    // 1000 % 251 is 247.
    EXPECT_EQ(c.raw->bytes[1000], 1000 % 251);
    EXPECT_EQ(c.raw->headers.at("x-width"), "256");
    // Header names arrive in lower case although the page wrote X-Height, while the value keeps
    // its plus sign.
    EXPECT_EQ(c.raw->headers.at("x-height"), "+256");
    EXPECT_EQ(c.raw->headers.at("x-dismissable"), "1");
    // The token that authorises a call is not passed on to the command handler.
    EXPECT_EQ(c.raw->headers.count("x-orvane-token"), 0u);
  }
  EXPECT_TRUE(seen);
}

// A page of another origin, for the refusal cases: it may hold the token, it is still refused.
void serve_other_origin(WebKitURISchemeRequest* request, gpointer) {
  // The script stands before the iframe, so its listener is in place when the framed page posts
  // its message. The array is static because the stream reads it without copying.
  static const char page[] =
      "<!doctype html><html><body>other<script>window.messages = [];"
      "addEventListener('message', (e) => window.messages.push(e.data));</script>"
      "<iframe src=\"orvane://localhost/\"></iframe></body></html>";
  // The length leaves out the terminating zero, which is not part of the document.
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

TEST(ShellPage, RefusesCallsWithoutTheTokenOrFromAnotherOrigin) {
  REQUIRE_DISPLAY();
  Harness h;
  std::optional<nlohmann::json> own, other;
  std::size_t commands_before = 0;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // Three calls from the page's own origin: without a token, with a wrong one, and a plain GET
    // without one. Coming from the right origin is not enough, so all must end in 403.
    own = h.eval(R"JS(
      const call = (headers) => fetch('ipc://localhost/app_config', { method: 'POST', headers, body: '{}' })
          .then((r) => r.status, (e) => 'failed: ' + e);
      return { none: await call({ 'content-type': 'application/json' }),
               wrong: await call({ 'content-type': 'application/json', 'x-orvane-token': 'x'.repeat(64) }),
               get: await fetch('ipc://localhost/app_config').then((r) => r.status, (e) => 'failed: ' + e) };)JS");
    webkit_web_context_register_uri_scheme(h.core()->web_context(), "other", serve_other_origin, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(h.core()->web_context()), "other");
    // Counted just before the other page is loaded, so the comparison at the end covers that page
    // and the frame inside it.
    commands_before = h.commands().size();
    webkit_web_view_load_uri(h.view(), "other://localhost/");
    Harness::wait_until([&] { return !webkit_web_view_is_loading(h.view()); });
    // This runs in the other origin's page with the real token, so only the origin can be the
    // reason for a refusal. dump() quotes the token as a script string. The poll gives the framed
    // page five seconds to report what it found.
    other = h.eval(
        "return { bridge: !!window.__ORVANE_SHELL__, status: await fetch('ipc://localhost/app_config', "
        "{ method: 'POST', headers: { 'content-type': 'application/json', 'x-orvane-token': " +
        nlohmann::json(h.core()->token()).dump() +
        " }, body: '{}' }).then((r) => r.status, () => 'refused'), frame: await new Promise((resolve) => {"
        "  const started = Date.now();"
        "  const poll = () => window.messages.length ? resolve(window.messages[0])"
        "      : Date.now() - started > 5000 ? resolve('no message') : setTimeout(poll, 20);"
        "  poll(); }) };");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(own && other);
  EXPECT_EQ((*own)["none"], 403);
  EXPECT_EQ((*own)["wrong"], 403);
  EXPECT_EQ((*own)["get"], 403);
  EXPECT_EQ((*other)["bridge"], false);
  // The refusal does not even name this origin as allowed, so the caller sees a failed load.
  EXPECT_EQ((*other)["status"], "refused");
  // The app's page inside a frame of that origin gets no bridge, so it calls nothing.
  EXPECT_EQ((*other)["frame"], (nlohmann::json{{"inFrame", true}, {"bridge", false}}));
  // Neither the call with the real token nor the framed page got a command through to the handler.
  EXPECT_EQ(h.commands().size(), commands_before);
}

// Lets the page open two frames and then try three top-level addresses. The hook must be asked
// about the addresses and not about the frames, and after each refusal the page must still be
// where it was.
TEST(ShellPage, NavigationHookJudgesTopLevelLoadsAndRefusalsKeepThePage) {
  REQUIRE_DISPLAY();
  Harness h;
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // Takes the lock on each call, so it can be polled from wait_until while the hook is adding
  // entries.
  const auto saw = [&](const std::string& address) {
    std::lock_guard lock(seen_mutex);
    return std::find(seen.begin(), seen.end(), address) != seen.end();
  };
  // The hook is set between building the shell and running its loop.
  h.before_run = [&](Shell& shell) {
    shell.set_navigation_hook([&](AppHandle&, const std::string& label, const std::string& address) {
      std::lock_guard lock(seen_mutex);
      seen.push_back(label + " " + address);
      // The colon matters: orvane-checkout: does not start with "orvane:", so the checkout scheme
      // is refused as a top-level address.
      return address.rfind("orvane:", 0) == 0 || address.rfind("about:", 0) == 0;
    });
  };
  std::optional<nlohmann::json> after_frame, checkout, after_checkout, after_web, after_mail;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    // A frame the page's policy allows is not the hook's business.
    after_frame = h.eval(R"JS(
      const frame = document.createElement('iframe');
      const loaded = new Promise((resolve) => { frame.onload = resolve; setTimeout(resolve, 10000); });
      frame.src = 'https://frames.stripe.com/inner';
      document.body.appendChild(frame);
      await loaded;
      return location.href;)JS");
    // Nor is the card checkout's frame on the shell's own checkout scheme, which the hook would refuse
    // as a top-level address: its document loads and greets the page.
    checkout = h.eval(R"JS(
      const frame = document.createElement('iframe');
      const hello = new Promise((resolve) => {
        window.addEventListener('message', (e) => {
          if (e.origin === 'orvane-checkout://localhost' && e.source === frame.contentWindow) resolve(e.data.kind);
        });
        setTimeout(() => resolve('no message'), 30000);
      });
      frame.src = 'orvane-checkout://localhost/frame.html?parent=' + encodeURIComponent(location.origin);
      document.body.appendChild(frame);
      return await hello;)JS",
                      40000);
    // The assignment only starts the navigation and the script returns at once, so the test has to
    // wait for the hook to be asked.
    h.eval("location.href = 'orvane-checkout://localhost/frame.html'; return true;");
    EXPECT_TRUE(Harness::wait_until([&] { return saw("main orvane-checkout://localhost/frame.html"); }));
    // The address is read only after the hook has answered and loading has stopped; read earlier,
    // it would show the old page whatever the outcome.
    Harness::wait_until([&] { return !webkit_web_view_is_loading(h.view()); });
    after_checkout = h.eval("return location.href;");
    // The .invalid domain never resolves, so no real site is contacted even if the load were let
    // through.
    h.eval("location.href = 'https://outside.invalid/page?x=1'; return true;");
    EXPECT_TRUE(Harness::wait_until([&] { return saw("main https://outside.invalid/page?x=1"); }));
    Harness::wait_until([&] { return !webkit_web_view_is_loading(h.view()); });
    after_web = h.eval("return location.href;");
    // An address that belongs to another program goes through the hook too.
    h.eval("location.href = 'mailto:someone@example.test'; return true;");
    EXPECT_TRUE(Harness::wait_until([&] { return saw("main mailto:someone@example.test"); }));
    after_mail = h.eval("return location.href;");
    h.core()->request_exit(0);
  });
  ASSERT_TRUE(code.has_value());
  // The script goes on after the frame's load event or after 10 seconds, so this check does not
  // depend on the outside host answering.
  EXPECT_EQ(after_frame, nlohmann::json("orvane://localhost/"));
  // eval waits 40 seconds here, longer than the script's own 30, so a silent frame shows up as "no
  // message" and not as an empty result.
  EXPECT_EQ(checkout, nlohmann::json("hello"));
  EXPECT_EQ(after_checkout, nlohmann::json("orvane://localhost/"));
  EXPECT_EQ(after_web, nlohmann::json("orvane://localhost/"));
  EXPECT_EQ(after_mail, nlohmann::json("orvane://localhost/"));
  EXPECT_FALSE(saw("main https://frames.stripe.com/inner"));
  // saw takes this same mutex, which is not recursive, so it must not be called from here on.
  std::lock_guard lock(seen_mutex);
  // The frame was opened with ?parent= and the top-level attempt without it, so the query tells
  // the two apart.
  for (const auto& asked : seen) EXPECT_EQ(asked.find("frame.html?parent="), std::string::npos) << asked;
}

TEST(ShellPage, WindowRequestsAndTheCloseHandshake) {
  REQUIRE_DISPLAY();
  Harness h;
  // Each flag starts at its failing value, so a step that was never reached cannot pass.
  bool hidden_visible = true, shown_visible = false, kept_after_close = false, gone_after_destroy = false;
  auto code = h.run([&](Harness& h) {
    ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
    auto window = std::static_pointer_cast<ShellWindow>(h.core()->window("main"));
    EXPECT_EQ(h.core()->window("other"), nullptr);
    // Requests from another thread are carried out on the main thread, in order.
    std::thread([window] {
      // The main thread is blocked in join, so both requests must be queued and return at once.
      EXPECT_TRUE(window->hide().has_value());
      EXPECT_TRUE(window->set_title("Orvane v0.1.84").has_value());
    }).join();
    // The queued requests are carried out only while this wait runs the loop.
    Harness::wait_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())); }, 15000);
    hidden_visible = gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()));
    // A query from another thread waits for the main thread, so the loop keeps running meanwhile.
    std::atomic<bool> asked{false};
    std::thread asker([window, &asked] {
      EXPECT_TRUE(window->unminimize().has_value());
      EXPECT_TRUE(window->show().has_value());
      EXPECT_TRUE(window->set_focus().has_value());
      auto area = window->monitor_work_area();
      EXPECT_TRUE(area.has_value());
      if (area.has_value()) {
        EXPECT_GT(area->width, 0);
      }
      asked = true;
    });
    // Joining first would deadlock: this thread is the one monitor_work_area is waiting for.
    Harness::wait_until([&] { return asked.load(); }, 5000);
    asker.join();
    // Gaining the focus reaches both the program's hook and the page.
    EXPECT_TRUE(Harness::wait_until([&] { return h.focus_hook_calls() > 0 && h.has_log_line("focus true"); }, 15000));
    Harness::wait_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())); }, 15000);
    shown_visible = gtk_widget_get_visible(GTK_WIDGET(window->gtk_window()));
    // The title was requested from the first thread, before the window was shown again, and still
    // has to have arrived.
    EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Orvane v0.1.84");

    // With a close handler that keeps the window, the close button only tells the page.
    h.eval(R"JS(
      window.__closes = 0;
      window.__closeId = await window.__ORVANE_SHELL__.window.onCloseRequested(() => { window.__closes++; return true; });
      return true;)JS");
    // close() acts as the close button does: it asks the page and does not destroy the window by
    // itself.
    EXPECT_TRUE(window->close().has_value());
    std::optional<nlohmann::json> closes;
    // Asks the page repeatedly, because the event reaches its handler some time after close()
    // returns. An empty answer counts as not yet.
    Harness::wait_until([&] { return (closes = h.eval("return window.__closes;")) && *closes == 1; }, 15000);
    // The window must outlive a close that the page is known to have handled; checking the window
    // alone could pass before the event arrived.
    kept_after_close = h.core()->window("main") != nullptr && closes && *closes == 1;
    // Without a handler that keeps it, the close button destroys the last window, which ends the loop.
    h.eval(
        "await window.__ORVANE_SHELL__.unlisten('window:close-requested', window.__closeId); "
        "window.__ORVANE_SHELL__.window.onCloseRequested(() => false); return true;");
    EXPECT_TRUE(window->close().has_value());
    // The scenario makes no request_exit call: the loop has to end by itself when the last window
    // goes, with code 0.
    gone_after_destroy = Harness::wait_until([&] { return h.core()->window("main") == nullptr; }, 15000);
  });
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(hidden_visible);
  EXPECT_TRUE(shown_visible);
  EXPECT_TRUE(kept_after_close);
  EXPECT_TRUE(gone_after_destroy);
  const auto events = h.run_events();
  // The harness records each run event, so exactly three means that none was repeated on the way
  // out.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], RunEventKind::Ready);
  EXPECT_EQ(events[1], RunEventKind::ExitRequested);
  EXPECT_EQ(events[2], RunEventKind::Exit);
}

// What draws into the window from outside the toolkit is told before the X window goes, whichever
// way the window goes: its own child windows can still be destroyed then.
TEST(ShellPage, BeforeDestroyHooksRunWhileTheXWindowStillExists) {
  REQUIRE_DISPLAY();
  // Each row pairs a way for the window to end with the name that labels its failures.
  const struct {
    const char* way;
    std::function<void(Harness&, ShellWindow&)> end;
  } ways[] = {
      {"the close button", [](Harness&, ShellWindow& window) { EXPECT_TRUE(window.close().has_value()); }},
      // The page's close handler lets the close through: the page destroys the window.
      {"the page",
       [](Harness& h, ShellWindow& window) {
         h.eval("await window.__ORVANE_SHELL__.window.onCloseRequested(() => false); return true;");
         EXPECT_TRUE(window.close().has_value());
       }},
      {"the exit", [](Harness& h, ShellWindow&) { h.core()->request_exit(0); }},
  };
  for (const auto& way : ways) {
    // Each way ends its loop, so each needs a new shell.
    Harness h;
    int calls = 0;
    bool child_destroyed = false;
    auto code = h.run([&](Harness& h) {
      ASSERT_TRUE(Harness::wait_until([&] { return page_ready(h); }));
      auto window = std::static_pointer_cast<ShellWindow>(h.core()->window("main"));
      // The child window is the probe. X destroys children together with their parent, so
      // destroying this one can only succeed while the parent still exists.
      const unsigned long child = make_child_window(window->gtk_window());
      // The hook may run after the scenario has returned, so it refers to the counters outside run
      // and holds the child's id by value.
      window->on_before_destroy([&calls, &child_destroyed, child] {
        ++calls;
        child_destroyed = destroy_child_window(child);
      });
      way.end(h, *window);
      // The exit request returns before the window is gone; this keeps the loop turning until it
      // is.
      Harness::wait_until([&] { return h.core()->window("main") == nullptr; }, 15000);
    });
    ASSERT_TRUE(code.has_value()) << way.way;
    // Closing may pass through more than one step of teardown, but the hook must run once only.
    EXPECT_EQ(calls, 1) << way.way;
    EXPECT_TRUE(child_destroyed) << way.way;
  }
}

TEST(ShellPage, MainThreadJobsRunInlineOrInOrderAndFailAfterTheLoop) {
  REQUIRE_DISPLAY();
  Harness h;
  std::vector<int> order;
  bool inline_ran = false;
  // This copy keeps the core alive after run returns, so the last part can post to it with no loop
  // running.
  std::shared_ptr<ShellCore> core;
  auto code = h.run([&](Harness& h) {
    core = h.core();
    EXPECT_TRUE(core->on_main_thread());
    EXPECT_TRUE(core->post_to_main_thread([&] { inline_ran = true; }).has_value());
    EXPECT_TRUE(inline_ran);  // ran inside the call
    // The main thread waits in join while the worker posts, so all 50 jobs are queued before the
    // first can run.
    std::thread([&] {
      EXPECT_FALSE(core->on_main_thread());
      for (int i = 0; i < 50; ++i) {
        // The jobs run one after another on the main thread, so order needs no lock; i is copied
        // because the loop moves on before the job runs.
        EXPECT_TRUE(core->post_to_main_thread([&order, i] { order.push_back(i); }).has_value());
      }
    }).join();
    EXPECT_TRUE(Harness::wait_until([&] { return order.size() == 50; }));
    core->request_exit(3);
  });
  ASSERT_TRUE(code.has_value());
  // The code given to request_exit comes back as the result of run.
  EXPECT_EQ(*code, 3);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  std::thread([&] {
    // Posted from another thread, since a call on the main thread ran inline above and would not
    // go through the queue. The caller must get an error, because no loop is left to run the job.
    auto late = core->post_to_main_thread([] {});
    EXPECT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "event loop is gone");
  }).join();
}

}  // namespace
}  // namespace orvane::shell::gtk::testing

/*
 * Holds the content-security policies as compile-time strings and adds script hashes to a policy
 * when asked. The build flag decides which policy is served for the page, while the checkout
 * document has a stricter one of its own. The hashes are joined in at run time, so the constants
 * stay unchanged.
 */
#include "shell/page_assets/page_policy.h"

#include <vector>

#ifndef ORVANE_SERVICE_DOMAIN
#error "ORVANE_SERVICE_DOMAIN must name the service's domain"
#endif

namespace orvane::page {

namespace {

// These macros must expand to string literals, because the policies below are built by joining
// adjacent literals.
#define SERVICE_DOMAIN ORVANE_SERVICE_DOMAIN
// The card provider's script and frames are admitted only in the checkout frame's own document; the
// page admits that frame and never the provider's script.
#define PAYMENT_SCRIPT "https://js.stripe.com https://*.js.stripe.com https://checkout.stripe.com"
#define PAYMENT_HOSTS "https://*.stripe.com https://*.stripe.network"
#define CHECKOUT_FRAME "orvane-checkout://localhost"

constexpr std::string_view kProduction =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https://*." SERVICE_DOMAIN
    "; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: ipc://localhost https://*." SERVICE_DOMAIN " wss://*." SERVICE_DOMAIN
    "; "
    "object-src 'none'; "
    "frame-src " CHECKOUT_FRAME " https://*." SERVICE_DOMAIN
    "; "
    "base-uri 'self'; "
    "form-action 'none'";

#ifdef ORVANE_DEV_BUILD
constexpr std::string_view kDevelopment =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: ipc://localhost http: https: ws: wss:; "
    "object-src 'none'; "
    "frame-src " CHECKOUT_FRAME
    " https: data: blob: http://localhost:*; "
    "base-uri 'self'";
#endif

// Starts from 'none', so a kind of resource without a directive here is refused.
constexpr std::string_view kCheckout =
    "default-src 'none'; "
    "script-src 'self' " PAYMENT_SCRIPT
    "; "
    "style-src 'unsafe-inline' " PAYMENT_HOSTS
    "; "
    "img-src data: " PAYMENT_HOSTS
    "; "
    "font-src data: " PAYMENT_HOSTS
    "; "
    "connect-src " PAYMENT_HOSTS
    "; "
    "frame-src " PAYMENT_HOSTS
    "; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'";

}  // namespace

std::string_view production_policy() {
  return kProduction;
}

std::string_view checkout_policy() {
  return kCheckout;
}

#ifdef ORVANE_DEV_BUILD
std::string_view development_policy() {
  return kDevelopment;
}
std::string_view served_policy() {
  return kDevelopment;
}
#else
// Without the development flag the looser policy is not even compiled in.
std::string_view served_policy() {
  return kProduction;
}
#endif

std::string with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string extra;
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  std::string out;
  bool found = false;
  std::size_t pos = 0;
  // The bound includes the end so that a closing ';' yields one last empty directive and is kept
  // in the output.
  while (pos <= policy.size()) {
    auto end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    auto directive = policy.substr(pos, end - pos);
    auto trimmed = directive;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (!out.empty()) out += ';';
    out += directive;
    // The space in the prefix keeps "script-src-elem" from matching. Only the first match gets the
    // hashes, as browsers ignore a repeated directive.
    if (!found && (trimmed == "script-src" || trimmed.starts_with("script-src "))) {
      out += extra;
      found = true;
    }
    pos = end + 1;
  }
  // A new script-src replaces default-src for scripts, so 'self' is named again beside the hashes.
  // With no hashes the policy stays as it was.
  if (!found && !hashes.empty()) out += "; script-src 'self'" + extra;
  return out;
}

}  // namespace orvane::page

#pragma once
// Which outside addresses the page may have opened in a browser: the identity provider's sign-in
// pages, and plain https payment pages. Neither may hold white space or control characters, so an
// address can never smuggle a second argument or a hidden line into the browser.

#include <string_view>

namespace orvane::auth {

// "https://", the identity provider's account host and "/": 28 bytes, compared case-sensitively.
inline constexpr std::string_view kSignInPrefix = "https://accounts.google.com/";

// Begins with the sign-in prefix and holds no white space or control character.
bool is_sign_in_address(std::string_view address);

// A development service's own sign-in page: an address under `service_base` (the service's address,
// without a trailing "/"), followed by "/", holding no white space or control character.
bool is_service_page(std::string_view address, std::string_view service_base);

// Not empty, no white space or control character, and begins with "https://" (lower case; the bare
// prefix passes).
bool is_plain_https_url(std::string_view address);

}  // namespace orvane::auth

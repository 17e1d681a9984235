#pragma once
// The texts the page receives from the sign-in and payment openers.

#include <string_view>

namespace orvane::auth::texts {

inline constexpr std::string_view kUnexpectedSignInAddress = "beklenmeyen giriş adresi";
inline constexpr std::string_view kUnexpectedPaymentAddress = "beklenmeyen ödeme adresi";
inline constexpr std::string_view kNoBrowser = "tarayıcı bulunamadı";
// Followed by "(<program>: <why>)" for the last browser that failed.
inline constexpr std::string_view kBrowserFailed = "tarayıcı açılamadı";
// Followed by the text of a blocking task that failed.
inline constexpr std::string_view kBrowserTaskFailed = "tarayıcı açılamadı: ";

}  // namespace orvane::auth::texts

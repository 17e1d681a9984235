#pragma once
// The config layer's errors; their texts reach the page as the answer of bootstrap_apply.

#include "base/error_list.h"
#include "base/expected.h"

namespace orvane::config {

#define ORVANE_CONFIG_ERROR_LIST(X)                           \
  X(NoBuiltInAddress, "gömülü API adresi yok")                \
  X(InvalidBootstrapAddress, "bootstrap API adresi geçersiz") \
  X(BootstrapHostMismatch, "bootstrap API adresi gömülü adresle eşleşmiyor")
BASE_DEFINE_ERROR_LIST(ConfigError, ORVANE_CONFIG_ERROR_LIST)

}  // namespace orvane::config

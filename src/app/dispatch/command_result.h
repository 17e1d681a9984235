#pragma once
// What a command body answers: its value, or one error text that the page receives unchanged.

#include <string>

#include "base/expected.h"

namespace orvane::dispatch {

using ErrorText = std::string;

template <typename T>
using CommandResult = base::Expected<T, ErrorText>;

}  // namespace orvane::dispatch

// Readable names for the cases of parameterised tests. Test names may hold
// letters, digits and underscores only: every other run of characters
// becomes one '_', and an empty text becomes "empty".
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace qbx::test {

inline std::string param_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "empty" : name;
}

}  // namespace qbx::test

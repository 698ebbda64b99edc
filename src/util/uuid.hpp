#pragma once

#include <string>

namespace util {

// A random (version 4) UUID as lower-case hyphenated text.
std::string uuid_v4();

}  // namespace util

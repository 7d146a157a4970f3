// What the tests of messages from outside code share: a message handed to the runtime's handler as the main
// window would (the answer, or 12345 when nothing wrote one), and the log the test module's entry keeps.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/extapi_w.h"

namespace q7test {

inline plat::LRESULT SendExternalMessage(plat::UINT message, plat::WPARAM wParam, const void* request) {
  plat::LRESULT result = 12345;
  EXPECT_EQ(HandleExternalApiMessage(0, message, wParam, reinterpret_cast<plat::LPARAM>(request), &result), 1);
  return result;
}

inline std::string ReadExternalLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace q7test

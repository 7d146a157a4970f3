// COM start and stop. No component runtime exists here: the calls succeed and do nothing else, and tests
// can see how often they were made.
#pragma once
#include <cstdint>

#include "platform/core.h"

namespace plat {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

HRESULT CoInitialize(void* reserved);
void CoUninitialize();

namespace test {
int ComInitializeCalls();
int ComUninitializeCalls();
void ResetComCounts();
}  // namespace test

}  // namespace plat

/*
 * Counts start and stop calls in two separate totals that are not matched against each other, so
 * an unbalanced call goes unnoticed here.
 */
#include "platform/com.h"

namespace plat {
namespace {
int g_initialize = 0;
int g_uninitialize = 0;
}  // namespace

HRESULT CoInitialize(void*) {
  ++g_initialize;
  return S_OK;
}

void CoUninitialize() { ++g_uninitialize; }

namespace test {
int ComInitializeCalls() { return g_initialize; }
int ComUninitializeCalls() { return g_uninitialize; }
void ResetComCounts() { g_initialize = g_uninitialize = 0; }
}  // namespace test

}  // namespace plat

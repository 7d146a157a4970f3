// Stored font descriptions from arbitrary bytes: conversion, point sizes and both swaps stay inside the
// bytes given, and a swap there and back restores them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/fontspec_w.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  FontSpec spec;
  ConvertStoredFontSpec(bytes.data(), bytes.size(), 0, &spec);
  int32_t source = 0;
  StoredFontPointSize(bytes.data(), bytes.size(), &source);
  const std::vector<uint8_t> before = bytes;
  if (SwapStoredFontSpec(bytes.data(), bytes.size(), 1)) SwapStoredFontSpec(bytes.data(), bytes.size(), 0);
  if (bytes != before) std::abort();
  return 0;
}

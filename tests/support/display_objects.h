// A fixture over the global display list: plain and scripted objects built from the display-object
// header's table (50 bytes: size, id, procedure, flags, bounds, two list heads, a spare word, the recorded
// rectangle), a 640 x 480 window rectangle, and a log of the messages scripted objects receive.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/dobject.h"

namespace q7test {

class DisplayListFixture : public ::testing::Test {
 public:
  // The header and kind bytes of a scripted kind record (the name after the header), for icon objects.
  static std::vector<uint8_t> KindRecord(const plat::RECT& bounds, uint16_t flags, const char* name = "");
  // The scripted procedure itself (a kind for icon objects).
  static int32_t ScriptedProc(DisplayObject* o, uint16_t message, void* parameter);

 protected:
  void SetUp() override;
  void TearDown() override;

  // An object of the default procedure appended to the global list.
  uint32_t AddObject(const plat::RECT& bounds, uint16_t flags);
  // An object whose procedure logs "<name><message>" and hands the message to the default.
  uint32_t AddScripted(const plat::RECT& bounds, uint16_t flags, const char* name = "");
  // By id, with the list locked around the access.
  int32_t Send(uint32_t id, uint16_t message, void* parameter);
  std::vector<uint8_t> Bytes(uint32_t id);
  uint16_t ListOf(uint32_t id, size_t offset);
  uint16_t FlagsOf(uint32_t id);
  bool Exists(uint32_t id);
  void EraseById(uint32_t id);
  int32_t InvalidateById(uint32_t id, const plat::RECT& r);
  // The ids of the global list, back to front.
  std::vector<uint32_t> Order();

  std::vector<std::string>& log;
  DisplayListFixture();
};

}  // namespace q7test

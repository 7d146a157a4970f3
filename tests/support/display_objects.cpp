/*
 * Builds display objects as raw header bytes and drives them through the global display list.
 * KindRecord lays out the bytes, AddObject and AddScripted fill in a procedure id and append the
 * record, and the remaining helpers find a record by id each time. Scripted objects carry a name
 * behind the header, which ScriptedProc writes to the log with each message, so tests can check
 * who was told what and in which order. The list and the log are global, so SetUp resets them.
 */
#include "tests/support/display_objects.h"

#include <cstring>

#include "base/byteio.h"
#include "display/dirtyrect.h"

namespace q7test {

namespace {

// ScriptedProc is static and has no fixture to reach, so the log lives here and the fixture's log
// member is a reference to it.
std::vector<std::string> g_log;
// The name starts right after the header; with a 50-byte header the whole record is 58 bytes.
constexpr size_t kNameOffset = kObjHeaderSize;
constexpr size_t kNameSize = 8;

}  // namespace

DisplayListFixture::DisplayListFixture() : log(g_log) {}

void DisplayListFixture::SetUp() {
  FreeGlobalDisplayList();
  FreeRectStore();
  SetDisplayWindowRect({0, 0, 640, 480});
  SetDisplayDirty(0);
  g_log.clear();
}

void DisplayListFixture::TearDown() {
  FreeGlobalDisplayList();
  FreeRectStore();
  TakeRepaintEverything();
  SetDisplayWindowRect({0, 0, 0, 0});
  SetDisplayDirty(0);
}

std::vector<uint8_t> DisplayListFixture::KindRecord(const plat::RECT& b, uint16_t flags, const char* name) {
  std::vector<uint8_t> r(kObjHeaderSize + kNameSize, 0);
  StoreU16LE(r.data(), static_cast<uint16_t>(r.size()));
  StoreU16LE(r.data() + kObjFlags, flags);
  StoreU32LE(r.data() + kObjBounds, static_cast<uint32_t>(b.left));
  StoreU32LE(r.data() + kObjBounds + 4, static_cast<uint32_t>(b.top));
  StoreU32LE(r.data() + kObjBounds + 8, static_cast<uint32_t>(b.right));
  StoreU32LE(r.data() + kObjBounds + 12, static_cast<uint32_t>(b.bottom));
  // Copies at most 7 characters; the buffer was zero-filled, so the eighth byte ends the name.
  std::strncpy(reinterpret_cast<char*>(r.data() + kNameOffset), name, kNameSize - 1);
  return r;
}

int32_t DisplayListFixture::ScriptedProc(DisplayObject* o, uint16_t message, void* parameter) {
  const char* name = reinterpret_cast<const char*>(ObjectBytes(o) + kNameOffset);
  // Name and number are joined without a separator: message 3 to object "a" logs "a3". The entry
  // is added before the default procedure runs, so it precedes any messages that procedure causes.
  g_log.push_back(std::string(name, strnlen(name, kNameSize)) + std::to_string(message));
  return DisplayObjectDefaultProc(o, message, parameter);
}

uint32_t DisplayListFixture::AddObject(const plat::RECT& bounds, uint16_t flags) {
  std::vector<uint8_t> r = KindRecord(bounds, flags);
  StoreU32LE(r.data() + kObjProc, DisplayProcId(DisplayObjectDefaultProc));
  return RecordListAdd(GlobalDisplayList(), r.data());
}

uint32_t DisplayListFixture::AddScripted(const plat::RECT& bounds, uint16_t flags, const char* name) {
  std::vector<uint8_t> r = KindRecord(bounds, flags, name);
  StoreU32LE(r.data() + kObjProc, DisplayProcId(ScriptedProc));
  return RecordListAdd(GlobalDisplayList(), r.data());
}

int32_t DisplayListFixture::Send(uint32_t id, uint16_t message, void* parameter) {
  RecordList* list = GlobalDisplayList();
  RecordListLock(list);
  // The pointer is used only while the list is locked. An unknown id gives 0, which looks the same
  // as a procedure answering 0.
  uint8_t* r = RecordListFindId(list, id);
  const int32_t answer = r ? SendObjectMessage(AsObject(r), message, parameter) : 0;
  RecordListUnlock(list);
  return answer;
}

std::vector<uint8_t> DisplayListFixture::Bytes(uint32_t id) {
  RecordList* list = GlobalDisplayList();
  RecordListLock(list);
  const uint8_t* r = RecordListFindId(list, id);
  // A copy, so callers can read it after the unlock; it stays empty when the id is not in the
  // list.
  std::vector<uint8_t> out;
  if (r) out.assign(r, r + ListRecordSize(r));
  RecordListUnlock(list);
  return out;
}

uint16_t DisplayListFixture::ListOf(uint32_t id, size_t offset) {
  const std::vector<uint8_t> b = Bytes(id);
  // Reads any 16-bit header field, not only list heads. The check covers the header alone, so
  // offset must leave room for two bytes inside it.
  return b.size() >= kObjHeaderSize ? LoadU16LE(b.data() + offset) : 0;
}

uint16_t DisplayListFixture::FlagsOf(uint32_t id) { return ListOf(id, kObjFlags); }

bool DisplayListFixture::Exists(uint32_t id) { return !Bytes(id).empty(); }

void DisplayListFixture::EraseById(uint32_t id) { Send(id, kMsgErase, nullptr); }

int32_t DisplayListFixture::InvalidateById(uint32_t id, const plat::RECT& rect) {
  RecordList* list = GlobalDisplayList();
  RecordListLock(list);
  uint8_t* r = RecordListFindId(list, id);
  const int32_t answer = r ? InvalidateObjectRect(AsObject(r), rect) : 0;
  RecordListUnlock(list);
  return answer;
}

std::vector<uint32_t> DisplayListFixture::Order() {
  RecordList* list = GlobalDisplayList();
  std::vector<uint32_t> ids;
  if (!RecordListLock(list)) return ids;
  for (uint8_t* r = RecordListFirst(list); r; r = RecordListNext(list, r)) ids.push_back(ListRecordId(r));
  RecordListUnlock(list);
  return ids;
}

}  // namespace q7test

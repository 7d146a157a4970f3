// Any bytes as a Display icon's picture for GetIconContents: the entries made from them read nothing
// outside the picture, and every list made is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "display/pig.h"
#include "expr/evlist.h"
#include "expr/listref.h"
#include "expr/sfcontent.h"
#include "expr/symdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    InitSymbolDictionary();
    InitObjectTables();
    InstallPictureWalkServices();
    return true;
  }();
  (void)ready;
  if (size > (1u << 20)) return 0;
  MemHandle block = MemNewCopy(data, static_cast<int32_t>(size));
  if (!block && size) return 0;
  Value list;
  ClearValue(&list);
  if (NewObjectValue(kValueList, 0, &list)) {
    CollectPictureContents(block, 0, 0, &list);
    if (MemHandle text = ObjectToText(&list, 1, 0, 1, 0)) MemFree(text);
    FreeValue(&list);
  }
  if (block) MemFree(block);
  if (LiveObjectCount() != 0) std::abort();
  return 0;
}

// Map texts of any bytes, fed in chunks the input chooses: the line reader keeps its limits, the map reads
// the same whole as in one-byte pieces, and a map that is read names contiguous segments from 0 whose
// end fits a 32-bit size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/mapfile.h"
#include "plugin/segfile.h"
#include "tests/plugin/mapfile_rig.h"

namespace {

std::string Outcome(q7test::MapRig& rig, MapFile* map) {
  std::string s;
  for (const auto& b : rig.mgr.boxes) s += std::to_string(b.code) + ":" + b.detail + ";";
  if (!map) return s + "failed";
  int64_t at = 0;
  for (NetFile* f = map->Segments().Last(); f; f = map->Segments().Previous(f)) {
    auto* seg = static_cast<SegFile*>(f);
    if (seg->offset() != at || seg->length() < 0) std::abort();
    at += seg->length();
    if (at > INT32_MAX) std::abort();
    s += std::string(seg->GetUrl()) + "@" + std::to_string(seg->offset()) + ";";
  }
  if (at != map->size()) std::abort();
  return s + std::to_string(map->Contents().count()) + "/" + std::to_string(map->Libraries().count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  MapTokenizer t;
  for (char c : text) {
    if (t.Feed(c)) {
      if (t.count() < 1 || t.count() > MapTokenizer::kMaxTokens) std::abort();
      size_t stored = 0;
      for (int i = 0; i < t.count(); ++i) stored += std::strlen(t.token(i)) + 1;
      if (stored > MapTokenizer::kMaxStored) std::abort();
    }
  }

  q7test::MapRig whole, pieces;
  const std::string a = Outcome(whole, whole.Load(text, chunk));
  const std::string b = Outcome(pieces, pieces.Load(text, 1));
  if (a != b) std::abort();
  return 0;
}

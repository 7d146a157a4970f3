// Arbitrary bytes loaded as a stored media record, once as they are and once with the kind field set to
// each stored kind: the loader either takes the record or gives an error and keeps no media data, reading
// nothing outside the bytes (AddressSanitizer watches an exactly sized copy); a record it takes saves to
// its own stored size, and that saved record loads back and saves to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/byteio.h"
#include "modules/hostclass.h"
#include "modules/kivosystem.h"
#include "modules/mediadata.h"
#include "modules/mediaobject.h"
#include "modules/qellib.h"

namespace {

QelLibrary* HostOnlyLibrary() {
  QelLibrary* lib = nullptr;
  if (NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, &lib) != kQelOk) std::abort();
  BeginKivoRegistration(lib);
  AddQelHostModule(lib);
  FinishKivoRegistration(lib, nullptr, nullptr);
  return lib;
}

std::vector<uint8_t> SavedOf(const MediaObject& o) {
  std::vector<uint8_t> out(o.StoredSize(0));
  o.Save(out.data(), 0);
  return out;
}

void LoadOne(const std::vector<uint8_t>& exact) {
  MediaObject o;
  o.Init(0x00010005);
  const int32_t r = o.Load(exact.data(), static_cast<uint32_t>(exact.size()));
  if (r != 0) {
    if (o.media || o.appended) std::abort();
    return;
  }
  const std::vector<uint8_t> saved = SavedOf(o);
  if (saved.size() % 2) std::abort();
  MediaObject back;
  back.Init(0x00010005);
  if (back.Load(saved.data(), static_cast<uint32_t>(saved.size())) != 0) std::abort();
  if (SavedOf(back) != saved) std::abort();
  char text[256];
  if (o.media && o.media->Kind() != 1) o.media->Describe(text, sizeof text, 0);  // kind 1 asks the piece
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 1 << 16) return 0;
  static QelLibrary* lib = HostOnlyLibrary();
  KivoSystem().library = lib;
  std::vector<uint8_t> exact(bytes, bytes + size);
  LoadOne(exact);
  if (size >= kMediaRecordHeader) {
    for (uint16_t kind : {0, 1, 2, 3, 4, 6}) {
      StoreU16LE(exact.data() + 36, kind);
      LoadOne(exact);
    }
  }
  return 0;
}

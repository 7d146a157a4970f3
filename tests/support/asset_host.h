// The asset system of one test, over the host's own library: the module system's value, callback and asset
// entries installed, empty asset types and cache, icon assets made from the test asset module, and asset
// types registered from names. Header-only, so that the test programs that link the module system use it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/sprite.h"
#include "modules/assetcb.h"
#include "modules/iconasset.h"
#include "modules/qeldict.h"
#include "modules/qelmem.h"
#include "modules/qelobject.h"
#include "modules/services.h"
#include "tests/support/host_library.h"
#include "tests/support/test_asset.h"

namespace q7test {

// The module assets made since the last AssetHost was set up, oldest first.
inline std::vector<TestAsset*>& MadeTestAssets() {
  static std::vector<TestAsset*> made;
  return made;
}

inline QelResult CreateTestModuleAsset(KivoAsset* a, const KivoAssetType& type) {
  TestAsset* m = NewTestAsset();
  MadeTestAssets().push_back(m);
  uint32_t caps = 0;
  if (QelDictGet(type.registration, kDictTypeBytes, &caps, 4, "assetCaps") != kQelOk) caps = 0;
  QelResult r = KivoAssetAttach(a, m, caps);
  QelRelease(m);
  return r;
}

// The paths the linked-file class was asked to open since the last AssetHost was set up; the open fails.
inline std::vector<std::string>& OpenedLinkedFiles() {
  static std::vector<std::string> opened;
  return opened;
}
inline QelResult RecordLinkedFileOpen(const char* path, void** stream) {
  OpenedLinkedFiles().push_back(path);
  *stream = nullptr;
  return kQelNotAvailable;
}

class AssetHost {
 public:
  AssetHost() {
    saved_library_ = KivoSystem().library;
    KivoSystem().library = host_.lib;
    saved_modules_ = Modules();
    InstallQelValueServices();
    InstallAssetCallbacks();
    InstallIconAssets();
    EXPECT_EQ(AssetTypesInit(), kQelOk);
    EXPECT_EQ(AssetCacheInit(), kQelOk);
    IconAssetCalls().CreateModuleAsset = CreateTestModuleAsset;
    IconAssetCalls().OpenLinkedFile = RecordLinkedFileOpen;
    MadeTestAssets().clear();
    OpenedLinkedFiles().clear();
    alloc_ = NewQelAllocator(0, 0, nullptr, 0);
    EXPECT_EQ(NewQelSymbolTable(&symbols_), kQelOk);
  }
  ~AssetHost() {
    AssetCacheReleaseAll();
    AssetTypesFree();
    ResetIconAssetCalls();
    Modules() = saved_modules_;
    SpriteAssets() = SpriteAssetLinks();
    KivoSystem().library = saved_library_;
    FreeQelSymbolTable(&symbols_);
    QelAllocatorRelease(alloc_);
  }
  AssetHost(const AssetHost&) = delete;
  AssetHost& operator=(const AssetHost&) = delete;

  // Registers an asset type (the symbol dictionary must be up: once the piece is open).
  void Register(const char* name, int32_t actor, uint32_t caps = 0, const char* display = nullptr) {
    QelDict* d = NewQelDict(alloc_, symbols_, 4);
    QelDictPut(d, kDictTypeText, name, 0, "symbolString");
    QelDictPut(d, kDictTypeBytes, &caps, 4, "assetCaps");
    if (display) QelDictPut(d, kDictTypeText, display, 0, "displayNameString");
    EXPECT_EQ(AddAssetType(d, nullptr, actor, 0), kQelOk);
    QelDictRelease(d);
  }

 private:
  HostLibrary host_;
  QelLibrary* saved_library_ = nullptr;
  ModulesServices saved_modules_;
  QelAllocator* alloc_ = nullptr;
  QelSymbolTable* symbols_ = nullptr;
};

}  // namespace q7test

// An asset type from a Kivo module file, through the Kivo system's start-up: the host object made from the
// type's registration, and a built piece whose Sprite icons hold the module's asset answering calculations,
// keeping its saved state across a reopen of the piece and giving its media back to the record loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/node.h"
#include "base/rmhnd.h"
#include "display/services.h"
#include "expr/eval.h"
#include "expr/symdict.h"
#include "modules/iconasset.h"
#include "modules/kivoasset.h"
#include "modules/kivosystem.h"
#include "modules/services.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/vinstall.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"

namespace fs = std::filesystem;

namespace {

using q7test::EngineRig;

// The module's asset type, its caps and what its "new" makes of the argument.
constexpr char kType[] = "pictureAsset";
constexpr uint32_t kModuleCaps = 0x10;
constexpr int32_t kNewProperties = 100;
constexpr int32_t kNewMedia = 200;

class ModuleAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& b = rig_.Builder();
    const uint16_t root = b.Root(kNodeMap, "Root");
    b.AssetSprite(root, "S", kType);
    b.AssetSprite(root, "T", kType);
    rig_.CalcIcon(root, "Probe", "x := 0");
    rig_.Variable("x");
    ASSERT_EQ(rig_.Open(), 0);  // the symbol dictionary is up from here
    plat::CreateDirectoryA("C:\\APP", nullptr);
    plat::CreateDirectoryA("C:\\APP\\KIVOS", nullptr);
    const std::string drive = plat::vinstall::DriveRoot('C');  // the rig's private installation
    ASSERT_FALSE(drive.empty());
    const std::string folder = drive + "/APP/KIVOS";
    plat::test::SetModuleFolders({folder});
    KivoFolderIo& io = KivoFolderCalls();
    io.ProgramFolder = [](char* b, int32_t n) -> int32_t {
      snprintf(b, static_cast<size_t>(n), "%s", "C:\\APP");
      return 0;
    };
    io.TrustMode = []() -> int32_t { return 1; };  // no cache file
    fs::copy_file(std::string(Q7_KIVO_TEST_MODULES) + "/picture.K32", folder + "/picture.K32",
                  fs::copy_options::overwrite_existing);
    InstallKivoServices();
    ASSERT_EQ(QelStartup(), kQelOk);
  }
  void TearDown() override {
    AssetCacheReleaseAll();
    QelShutdown();
    ResetKivoFolderCalls();
    plat::test::SetModuleFolders({});
  }
  std::string Eval(const std::string& e) { return q7test::EvalCalcExpression(rig_.Icon("Probe"), e); }
  IconAsset* Cached(const char* title) { return AssetCacheFind(rig_.Icon(title)); }
  static std::string Number(int32_t n) { return std::to_string(n); }

  EngineRig rig_;
};

TEST_F(ModuleAssets, TheHostObjectIsMadeFromTheTypesRegistration) {
  KivoAssetType type{};
  ASSERT_TRUE(FindIconAssetType(InternSymbol(kType, 1), &type));
  KivoAsset a;
  ASSERT_EQ(KivoAssetCreateFromRegistration(&a, type.registration), kQelOk);
  ASSERT_NE(a.asset, nullptr) << "the module's asset, one reference held";
  EXPECT_EQ(a.caps, kModuleCaps) << "\"assetCaps\" of the registration";
  ASSERT_EQ(KivoAssetNew(&a, 5), kQelOk);
  Value v{};
  ASSERT_EQ(KivoAssetGetProperty(&a, InternSymbol("level", 1), &v), kQelOk);
  EXPECT_EQ(ValueInteger(&v), kNewProperties + 5);
  FreeValue(&v);
  int32_t rect[4] = {};
  ASSERT_EQ(KivoAssetGetDefaultRect(&a, rect), kQelOk);
  EXPECT_EQ(rect[0], 2);  // the module's {top 1, left 2, bottom 3, right 4} as left, top, right, bottom
  EXPECT_EQ(rect[1], 1);
  EXPECT_EQ(rect[2], 4);
  EXPECT_EQ(rect[3], 3);
  // A set through the asset is the module's own change: it tells its host through the callback.
  SetValueInteger(9, &v);
  ASSERT_EQ(KivoAssetSetProperty(&a, InternSymbol("level", 1), &v), kQelOk);
  EXPECT_EQ(KivoAssetGetFlags(&a) & kAssetPropertiesChanged, kAssetPropertiesChanged);
}

// The built-piece run: the asset answers calculations, its saved properties and media come back from the
// file after the piece is closed and opened again, and the record loader purges the media of the asset
// nobody used last, which come back from their record.
TEST_F(ModuleAssets, ABuiltPiecesAssetKeepsItsStateAcrossAReopen) {
  EXPECT_EQ(Eval("GetIconProperty(IconID(\"S\"), #level)"), Number(kNewProperties + 2)) << "made new in mode 2";
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #count, 7, 8, 9)"), Number(kNewMedia * 1000 + 3));
  EXPECT_EQ(Eval("SetIconProperty(IconID(\"S\"), #level, 7)"), "1");
  ASSERT_NE(Cached("S"), nullptr);
  ASSERT_EQ(KivoAssetSaveChanges(Cached("S")), kQelOk);
  const uint32_t record = NodeGetAttr(rig_.Icon("S"), kAttrAssetMediaRecord);
  ASSERT_NE(record, 0u) << "the media's record of type 59";

  AssetCacheReleaseAll();
  ASSERT_EQ(rig_.Reopen(), 0);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("S"), kAttrAssetMade), 1u);
  EXPECT_EQ(NodeGetAttr(rig_.Icon("S"), kAttrAssetMediaRecord), record);
  EXPECT_EQ(Eval("GetIconProperty(IconID(\"S\"), #level)"), "7") << "loaded from property 76, not made new";
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #count)"), "0") << "media not loaded yet";
  ASSERT_EQ(KivoAssetEnsureLoaded(Cached("S")), kQelOk);
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #count)"), Number(kNewMedia * 1000)) << "from the media record";

  // T is used after S: short of memory, the record loader purges S's media first.
  ASSERT_EQ(Eval("GetIconProperty(IconID(\"T\"), #level)"), Number(kNewProperties + 2));
  ASSERT_EQ(KivoAssetEnsureLoaded(Cached("T")), kQelOk);
  auto saved_oldest = Display().BitmapCacheOldestTime;
  Display().BitmapCacheOldestTime = []() -> uint32_t { return 0xFFFFFFFFu; };  // no bitmaps: assets go first
  TrimMediaCaches(1);
  Display().BitmapCacheOldestTime = saved_oldest;
  EXPECT_EQ(Cached("S")->media_loaded, 0u);
  EXPECT_EQ(Cached("T")->media_loaded, 1u);
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #count)"), "0") << "the module unloaded them";
  ASSERT_EQ(KivoAssetEnsureLoaded(Cached("S")), kQelOk);
  EXPECT_EQ(Eval("CallIcon(IconID(\"S\"), #count)"), Number(kNewMedia * 1000));
}

}  // namespace

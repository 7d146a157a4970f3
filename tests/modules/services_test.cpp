#include "modules/services.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/mem.h"
#include "tests/support/services_fake.h"

TEST(ModulesServices, EveryEntryHasADefault) {
  EXPECT_EQ(UnfilledEntries<ModulesServices>(offsetof(ModulesServices, GetIconAsset)), 0u);
}

TEST(ModulesServices, NothingThereAnswers) {
  int size_guard = 0;
  QelInterfaceObject* object = reinterpret_cast<QelInterfaceObject*>(1);
  EXPECT_EQ(Modules().QelCreateInstance(nullptr, nullptr, nullptr, &object), kModuleUnknownClass);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Modules().AssetOldestLoadedSize(), 0xFFFFFFFFu);
  EXPECT_EQ(Modules().OleObjectVerbCount(nullptr), 0);
  EXPECT_EQ(Modules().OleCloseDocument(), 1);
  EXPECT_EQ(Modules().ScriptMethodArgType(1, 2, 1), -1);
  EXPECT_EQ(Modules().DvdDirectX(), 0.0f);
  char drive[3] = "x";
  EXPECT_EQ(Modules().DvdGetDrive(drive), 0);
  // The function layer asks for a method without a descriptor (and, at times, without a context).
  void* context = &size_guard;
  EXPECT_NE(Modules().FindScriptKivoMethod("go", nullptr, &context), 0) << "not found";
  EXPECT_EQ(context, nullptr);
  EXPECT_NE(Modules().FindScriptKivoMethod(nullptr, nullptr, nullptr), 0);

  // No scripting instances is not a lack of memory: a non-zero result and a real (empty) block.
  MemHandle block = 0;
  int32_t size = 0;
  EXPECT_NE(Modules().SaveScriptKivoInstances(&block, &size), 0);
  EXPECT_NE(block, 0u);
  EXPECT_GT(size, 0);
  plat::GlobalFree(block);
}

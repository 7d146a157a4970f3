// OLE start-up decisions and the support library (see olestart.h).
#include "modules/olestart.h"

#include <cstdio>

#include "base/messag_w.h"
#include "base/node.h"
#include "base/fspglue.h"
#include "display/pigswap.h"
#include "engine/services.h"
#include "modules/oleobject.h"
#include "modules/services.h"
#include "platform/resource.h"
#include "shell/services.h"

const char* const kOleSupportFunctionNames[kOleSupportFunctionCount] = {
    "XformRectInPixelsToHimetric", "XformSizeInPixelsToHimetric", "XformSizeInHimetricToPixels",
    "OleStdQueryInterface", "OleStdCreateStorageOnHGlobal", "OleStdDoConvert", "OleStdDoTreatAsClass",
    "OleStdSwitchDisplayAspect", "OleStdSetIconInCache", "OleStdGetData", "OleStdGetPriorityClipboardFormat",
    "OleStdIsDuplicateFormat", "OleStdGetLenFilePrefixOfMoniker", "OleStdFree", "OleStdFreeString",
    "OleStdCopyString", "OleStdGetUserTypeOfClass", "OleStdFillObjectDescriptorFromData",
    "OleUIMetafilePictIconFree", "OleUIDrawShading",
};

namespace {

constexpr uint32_t kOptionAOleOff = 1u << 24;
constexpr uint32_t kWhereIsTitle = 25;
constexpr uint32_t kDllFilter = 27;
constexpr uint32_t kProgramFolder = 11;

plat::HMODULE g_library = 0;
plat::FARPROC g_functions[kOleSupportFunctionCount] = {};

int32_t DefaultBrowse(const char* name, std::string* chosen) {
  if (!Shell().ChooseFile) return 0;
  FileDialogRequest request;
  request.titleIndex = kWhereIsTitle;
  request.filterIndex = kDllFilter;
  request.folderKind = kProgramFolder;
  if (Shell().ChooseFile(&request, name) != 1 || !request.chosen) return 0;
  char path[261] = {};
  const int32_t got = FileSpecGetFullPath(request.chosen, path, sizeof path);
  FileSpecFree(request.chosen);
  if (got != 0) return 0;
  *chosen = path;
  return 1;
}

OleStartLinks MakeDefaults() {
  OleStartLinks l;
  l.OptionWordA = [] { return Shell().RuntimeFlagsA; };
  l.PieceOleWord = []() -> uint16_t {
    const uint16_t world = Engine().CurrentPieceFile;
    return world ? WorldHeaderWord(world, 1) : 0;
  };
  l.ShowLibraryAlert = [](const char* path) -> int32_t { return ShowAlert(kOleLibraryAlert, path); };
  l.BrowseForLibrary = DefaultBrowse;
  return l;
}

// The name without its folder.
const char* LastName(const std::string& path) {
  const size_t at = path.find_last_of("\\/:");
  return path.c_str() + (at == std::string::npos ? 0 : at + 1);
}

}  // namespace

OleStartLinks& OleStartLinksTable() {
  static OleStartLinks links = MakeDefaults();
  return links;
}

int32_t LoadOleHelperLibrary(int32_t index, plat::HMODULE* handle) {
  char name[64] = {};
  plat::LoadStringA(0, kOleLibraryNameString, name, sizeof name);
  std::string path = name;
  if (index) path += std::to_string(index);
  if (path.empty()) return 0;
  OleStartLinks& links = OleStartLinksTable();
  for (;;) {
    plat::HMODULE module = plat::LoadLibraryA(path.c_str());
    if (module) {
      bool all = true;
      for (int i = 0; i < kOleSupportFunctionCount && all; ++i) {
        g_functions[i] = plat::GetProcAddress(module, kOleSupportFunctionNames[i]);
        all = g_functions[i] != nullptr;
      }
      if (all) {
        *handle = module;
        return 1;
      }
      plat::FreeLibrary(module);
      for (plat::FARPROC& f : g_functions) f = nullptr;
    }
    if (links.ShowLibraryAlert(path.c_str()) != 1) break;
    std::string chosen;
    if (links.BrowseForLibrary(LastName(path), &chosen) != 1) break;
    path = chosen;
  }
  *handle = 0;
  return 0;
}

int32_t OleStartup() {
  OleStartLinks& links = OleStartLinksTable();
  if (links.OptionWordA() & kOptionAOleOff) return 1;
  if (links.PieceOleWord() == 0) return 1;
  if (!g_library && !LoadOleHelperLibrary(0, &g_library)) return 0;
  // The application would initialise OLE here; with no COM runtime it is never ready, so OLE is shut down
  // again and the piece's objects stay on their stored pictures.
  OleShutdown();
  return 0;
}

void OleShutdown() {
  if (g_library) plat::FreeLibrary(g_library);
  g_library = 0;
  for (plat::FARPROC& f : g_functions) f = nullptr;
}

plat::HMODULE OleSupportLibrary() { return g_library; }

void InstallOleServices() {
  ModulesServices& m = Modules();
  m.OleStartup = [] { OleStartup(); };
  m.OleShutdown = OleShutdown;
  m.IsOleRunning = IsOleRunning;
  m.DrawStoredOleObject = [](const uint8_t* block, uint32_t length, plat::HDC dc) -> int32_t {
    OleObjectRecord record;
    if (!OleObjectLoad(block, length, &record) || record.picture.empty()) return 0;
    OleObjectDraw(record, dc);
    return 1;
  };
  // Pictures read from, or written for, the other byte order convert their OLE blocks with the rest.
  SetPictureOleSwap([](uint8_t* data, uint32_t length, uint32_t fromOther) {
    SwapOleObjectRecord(data, length, fromOther ? 1 : 0);
  });
}

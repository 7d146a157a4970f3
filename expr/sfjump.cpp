#include "expr/sfjump.h"

#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/str.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "modules/services.h"
#include "shell/services.h"

namespace {

constexpr AlertId kAlertJumpCancelled = 28;
constexpr int kJumpNoFileName = 1;
constexpr int kJumpFolderFailed = 3;
constexpr int kJumpNoMemory = 6;
constexpr AlertId kAlertNotTrusting = 240;
constexpr int kRefusedJumpFileReturn = 9;

// Tags of the jump request block beside the two specs the engine writes as tags 1 and 2.
constexpr uint16_t kTagVariables = 3;
constexpr uint16_t kTagReturn = 4;
constexpr uint32_t kJumpFlagsReturn = 0xFFFF0004u;
constexpr uint32_t kJumpFlagsResume = 8;

constexpr int kPathBuffer = 261;
constexpr int kReturnTextBuffer = 400;

std::string ArgText(int argc, Value* argv, int at) {
  if (argc <= at || ValueType(&argv[at]) != kValueString) return {};
  std::string text = LockValueText(&argv[at]);
  UnlockValueText(&argv[at]);
  return text;
}

void FreeSpec(FileSpec*& spec) {
  if (spec) FileSpecFree(spec);
  spec = nullptr;
}

bool RunningPieceIsInternet() {
  FileSpec* running = Shell().OpenPieceSpec;
  return running && FileSpecIsInternet(running);
}

FileSpec* NewSpecOfRunningKind() { return RunningPieceIsInternet() ? NewInternetSpec() : NewFileSpec(); }

// Posts a request that calls the function with the argument after the current step. False when another
// request is already pending, which the kernel would ignore: the caller then frees what it made.
bool PostCall(void (*function)(uintptr_t), uintptr_t argument) {
  EngineServices& e = Engine();
  if (!e.PostKernelRequest || (e.KernelRequestPending && e.KernelRequestPending())) return false;
  KernelRequest request;
  request.kind = kKernelRequestCall;
  request.function = function;
  request.functionArgument = argument;
  e.PostKernelRequest(&request);
  return true;
}

// The target of a jump: a file spec, or an internet spec for a URL (also for a bare name when the running
// piece itself came from the network). Null when none can be made or it names no file.
FileSpec* TargetSpec(const std::string& text) {
  char native[kPathBuffer] = {};
  if (!StoredPathToNative(text.c_str(), native, sizeof native) || !*native) return nullptr;
  FileSpec* spec = nullptr;
  bool url = IsUrlScheme(native, kSchemeHttp | kSchemeFile | kSchemeHttps) != 0;
  if (!url) {
    if (FileSpecFromPath(native, &spec) != 0) FreeSpec(spec);
    char folder[kPathBuffer] = {};
    if (spec && FileSpecGetFolder(spec, folder, sizeof folder) == 0 && !*folder && RunningPieceIsInternet()) {
      FreeSpec(spec);
      url = true;
    }
  }
  if (url && NewInternetSpecFromUrl(native, &spec) != 0) FreeSpec(spec);
  char name[kPathBuffer] = {};
  if (spec && (FileSpecGetNameText(spec, name, sizeof name) != 0 || !*name)) FreeSpec(spec);
  return spec;
}

void ContinueJump(uintptr_t argument) {
  const MemHandle block = static_cast<MemHandle>(argument);
  EngineServices& e = Engine();
  FileSpec* target = nullptr;
  FileSpec* folder = nullptr;
  FileSpec* running = nullptr;
  if (!e.ReadJumpRequestSpecs || e.ReadJumpRequestSpecs(block, &target, &folder) != 0) {
    ShowAlert(kAlertJumpCancelled, kJumpNoMemory);
  } else {
    uint32_t length = 0;
    uint32_t returning = 0;
    std::string variables;
    bool hasVariables = false;
    if (uint8_t* data = PropLockData(block, kTagReturn, &length)) {
      if (length >= 4) returning = LoadU32LE(data);
      PropUnlockData(block, data);
    }
    if (uint8_t* data = PropLockData(block, kTagVariables, &length)) {
      variables.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
      hasVariables = true;
      PropUnlockData(block, data);
    }
    running = NewSpecOfRunningKind();
    if (!running) {
      ShowAlert(kAlertJumpCancelled, kJumpNoMemory);
    } else if (e.JumpToPiece) {
      const char* text = hasVariables ? variables.c_str() : nullptr;
      const int32_t jumped = e.JumpToPiece(target, folder, text, returning ? kJumpFlagsReturn : 0, running);
      if (jumped == 1 && returning && e.PushJumpReturn) e.PushJumpReturn(running, folder, text ? text : "");
    }
  }
  FreeSpec(target);
  FreeSpec(folder);
  FreeSpec(running);
  MemFree(block);
}

int32_t Jump(int argc, Value* argv, bool returning) {
  if (returning && FileLayerTrustMode() == 1) {
    ShowAlert(kAlertNotTrusting, kRefusedJumpFileReturn);
    return 0;
  }
  FileSpec* target = argc > 0 ? TargetSpec(ArgText(argc, argv, 0)) : nullptr;
  if (!target) {
    ShowAlert(kAlertJumpCancelled, kJumpNoFileName);
    return 0;
  }
  FileSpec* folder = nullptr;
  const std::string folderText = ArgText(argc, argv, 2);
  if (!folderText.empty()) {
    // Making the missing folders is a change to the disk: the file layer refuses it (8020) while not
    // trusting, and the jump is given up.
    if (FileSpecFromFolderText(folderText.c_str(), &folder) != 0 || MakeFolders(folder, folderText) != 0) {
      FreeSpec(folder);
      FreeSpec(target);
      ShowAlert(kAlertJumpCancelled, kJumpFolderFailed);
      return 0;
    }
  } else if (Display().RecordsFolderSpec) {
    folder = FileSpecDup(Display().RecordsFolderSpec);
  }
  MemHandle block = PropBlockNew();
  bool stored = block && Engine().WriteJumpRequestSpecs && Engine().WriteJumpRequestSpecs(block, target, folder) == 0;
  if (stored) {
    uint8_t flag[4];
    StoreU32LE(flag, returning ? 1 : 0);
    stored = PropSetH(block, kTagReturn, flag, sizeof flag) != 0;
  }
  if (stored && argc > 1) {
    const std::string variables = ArgText(argc, argv, 1);
    stored = PropSetH(block, kTagVariables, variables.c_str(), static_cast<uint32_t>(variables.size() + 1)) != 0;
  }
  FreeSpec(target);
  FreeSpec(folder);
  if (!stored) {
    if (block) MemFree(block);
    ShowAlert(kAlertJumpCancelled, kJumpNoMemory);
    return 0;
  }
  if (!PostCall(ContinueJump, block)) MemFree(block);
  SetInterpreterStatus(kStatusRunStateChanged);
  return 0;
}

int32_t JumpFileHandler(int argc, Value* argv) { return Jump(argc, argv, false); }
int32_t JumpFileReturnHandler(int argc, Value* argv) { return Jump(argc, argv, true); }

// The resume file: "RESUME" with the running piece's extension in the folder named, else in the records
// folder. Null when there is no folder or the engine cannot name the file.
FileSpec* ResumeSpec(int argc, Value* argv) {
  const std::string folderText = ArgText(argc, argv, 0);
  FileSpec* spec = nullptr;
  if (!folderText.empty()) {
    if (FileSpecFromFolderText(folderText.c_str(), &spec) != 0) FreeSpec(spec);
  } else if (Display().RecordsFolderSpec) {
    spec = FileSpecDup(Display().RecordsFolderSpec);
  }
  if (spec && !Engine().SetResumeFileName) FreeSpec(spec);
  if (spec) Engine().SetResumeFileName(spec);
  return spec;
}

MemHandle ResumeFileNameHandler(int argc, Value* argv) {
  FileSpec* spec = ResumeSpec(argc, argv);
  FileSpec* top = nullptr;
  char name[kPathBuffer] = {};
  if (spec && Engine().ReadResumeEntry && Engine().ReadResumeEntry(spec, &top) == 1 && top)
    FileSpecGetNameText(top, name, sizeof name);
  FreeSpec(top);
  FreeSpec(spec);
  return *name ? StrNewHandle(name) : 0;
}

void ContinueResume(uintptr_t argument) {
  FileSpec* file = reinterpret_cast<FileSpec*>(argument);
  EngineServices& e = Engine();
  FileSpec* caller = nullptr;
  FileSpec* folder = nullptr;
  char text[kReturnTextBuffer] = {};
  if (e.ReplaceJumpStack && e.ReplaceJumpStack(file) == 1 && e.PopJumpReturn &&
      e.PopJumpReturn(&caller, &folder, text, sizeof text) == 1 && e.JumpToPiece) {
    FileSpec* running = NewSpecOfRunningKind();
    // The file goes only once the piece it names has been reached, so a failed jump can be tried again.
    // Deleting it is a change to the disk, which the file layer refuses while not trusting.
    if (running && e.JumpToPiece(caller, folder, nullptr, kJumpFlagsResume, running) == 1) FileDelete(file);
    FreeSpec(running);
  }
  FreeSpec(caller);
  FreeSpec(folder);
  FreeSpec(file);
}

int32_t ResumeFileHandler(int argc, Value* argv) {
  FileSpec* spec = ResumeSpec(argc, argv);
  if (spec && !PostCall(ContinueResume, reinterpret_cast<uintptr_t>(spec))) FreeSpec(spec);
  SetInterpreterStatus(kStatusRunStateChanged);
  return 0;
}

int32_t QuitWith(int argc, Value* argv, int32_t restart) {
  int32_t mode = argc > 0 ? ValueInteger(&argv[0]) : 0;
  // Restarting or powering off the machine is not the piece's to ask: those quit as mode 1.
  if (mode == 2 || mode == 3) mode = 1;
  if (Engine().RequestQuit) Engine().RequestQuit(mode, restart);
  SetInterpreterStatus(kStatusRunStateChanged);
  return 0;
}

int32_t QuitHandler(int argc, Value* argv) { return QuitWith(argc, argv, 0); }
int32_t QuitRestartHandler(int argc, Value* argv) { return QuitWith(argc, argv, 1); }

}  // namespace

int32_t MakeFolders(FileSpec* folder, const std::string& text) {
  int32_t levels = 1;
  for (char c : text) levels += c == '\\' || c == '/';
  for (int32_t i = 0; i < levels; ++i)
    if (const int32_t e = CreateFolderPath(folder)) return e;
  return 0;
}

void InstallJumpFunctions() {
  SetSysFuncHandler(31052, JumpFileHandler);
  SetSysFuncHandler(31088, JumpFileReturnHandler);
  SetSysFuncTextHandler(31107, ResumeFileNameHandler);
  SetSysFuncHandler(31106, ResumeFileHandler);
  SetSysFuncHandler(31043, QuitHandler);
  SetSysFuncHandler(31057, QuitRestartHandler);
}

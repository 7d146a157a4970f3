/*
 * Starts another program or opens a document for the three jump functions, in two stages.
 * JumpOutFn reads the arguments as text and PostJumpOutRequest turns them into file specs, packed
 * into a memory block for the kernel. When the kernel runs the request, RunJumpOut unpacks it and
 * tries ShellOpenDocument, which falls back on WinExecFallback. While the file is not found, the
 * learner is asked for another and the start is tried again. The specs outlive the block that
 * carries them, and RunJumpOut frees them when it is finished.
 */
#include "engine/jumpout.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/filedisk_w.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/messag_w.h"
#include "base/mem32_w.h"
#include "engine/services.h"
#include "expr/evrun.h"
#include "modules/services.h"
#include "platform/shellexec.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

constexpr AlertId kAlertNotTrusting = 240;
constexpr AlertId kAlertShellError = 226;
constexpr int32_t kRefusedJumpOut = 6;
constexpr int32_t kRefusedJumpOutReturn = 7;
constexpr int32_t kRefusedJumpPrintReturn = 8;
constexpr int32_t kPathBuffer = 261;
constexpr size_t kParametersMax = 361;
// ShellExecuteA reports success as a value above 32, so 33 is the smallest that counts as started;
// 2 and 31 are its own codes for a missing file and a missing association.
constexpr uint32_t kStarted = 33;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kNoAssociation = 31;
constexpr uint32_t kLocateProgram = 2;
constexpr uint32_t kLocateDocument = 3;

// A missing argument or one that is not a string reads as empty text. The characters are copied
// before the value is unlocked, so the result does not depend on the lock.
std::string Text(int32_t argc, Value* argv, int at) {
  if (at >= argc || ValueType(&argv[at]) != kValueString) return {};
  const char* p = LockValueText(&argv[at]);
  std::string s = p ? p : "";
  UnlockValueText(&argv[at]);
  return s;
}

// A drive alone is enough: "C:tool.exe" names a folder here, "tool.exe" does not.
bool NamesFolder(const char* path) { return std::strpbrk(path, "\\/:") != nullptr; }

std::string NameOf(FileSpec* spec) {
  char name[kPathBuffer] = {};
  if (spec) FileSpecGetNameText(spec, name, sizeof name);
  return name;
}

std::string FullPathOf(FileSpec* spec) {
  char path[kPathBuffer] = {};
  if (spec) FileSpecGetFullPath(spec, path, sizeof path);
  return path;
}

std::string FolderOf(FileSpec* spec) {
  char folder[kPathBuffer] = {};
  if (spec) FileSpecGetFolder(spec, folder, sizeof folder);
  return folder;
}

// Without the dot, and empty both for "setup" and for "setup.", so callers treat the two alike.
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The text ShellExecuteA is given for a spec: its full path when the argument named a folder, else its name.
std::string SpecText(FileSpec* spec, uint32_t namesFolder) { return namesFolder ? FullPathOf(spec) : NameOf(spec); }

void FreeRequest(JumpOutRequest& r) {
  if (r.program) FileSpecFree(r.program);
  if (r.document) FileSpecFree(r.document);
  r.program = r.document = nullptr;
}

// In trust mode 1 nothing is posted; the alert gets the number of the function that was refused
// (6, 7 or 8).
int32_t Refused(int32_t insert) {
  if (FileLayerTrustMode() != 1) return 0;
  ShowAlert(kAlertNotTrusting, insert);
  return 1;
}

int32_t JumpOutFn(int32_t argc, Value* argv, uint32_t print, uint32_t returning, int32_t insert) {
  if (Refused(insert)) return 0;
  // A missing second argument is passed on as null, an empty one as "": null makes no document
  // spec at all, while "" makes one that is marked as not given.
  const std::string program = Text(argc, argv, 0), document = argc > 1 ? Text(argc, argv, 1) : std::string();
  PostJumpOutRequest(program.c_str(), argc > 1 ? document.c_str() : nullptr, print, returning);
  return 0;
}

// The learner locates the file: 1 with the chosen spec in place of the old one.
int32_t AskForJumpOutFile(const std::string& name, FileSpec** spec, uint32_t mode) {
  FileDialogRequest request;
  request.titleIndex = 1;
  request.filters = mode == kLocateProgram ? "Programs|*.exe;*.com;*.bat;*.pif|All files|*.*|" : "All files|*.*|";
  request.initialName = name.c_str();
  // The old spec is freed only after a new one was chosen, so on cancel the request still owns a
  // valid spec for FreeRequest.
  if (!Shell().ChooseFile || !Shell().ChooseFile(&request, name.c_str()) || !request.chosen) return 0;
  if (*spec) FileSpecFree(*spec);
  *spec = request.chosen;
  return 1;
}

// Makes a spec's folder the current one (a spec without a folder changes nothing).
void EnterFolderOf(FileSpec* spec) {
  const std::string folder = FolderOf(spec);
  FileSpec* f = nullptr;
  if (!folder.empty() && FileSpecFromFolderText(folder.c_str(), &f) == 0 && f) SetCurrentFolder(f);
  if (f) FileSpecFree(f);
}

}  // namespace

int32_t IsExecutableType(FileSpec* spec) {
  const std::string ext = ExtensionOf(NameOf(spec));
  // The empty string in the list lets a name without extension through; ShellOpenDocument then
  // adds EXE to it.
  for (const char* e : {"", "COM", "EXE", "BAT", "PIF"})
    if (strcasecmp(ext.c_str(), e) == 0) return 1;
  return 0;
}

int32_t WinExecFallback(const JumpOutRequest& r) {
  // Without a program name there is nothing to fall back on, so a request with just a document
  // fails here. A bare "notepad" becomes "notepad.EXE".
  std::string program = NameOf(r.program);
  if (program.empty()) return 0;
  if (ExtensionOf(program).empty()) program += ".EXE";
  program = r.programNamesFolder ? FolderOf(r.program) + program : program;
  const std::string document = r.documentGiven ? FullPathOf(r.document) : std::string();
  // The start folder is the program's if the argument named one, else the document's; when that is
  // empty too, null is passed.
  const std::string folder = FolderOf(r.programNamesFolder ? r.program : r.document);
  return plat::ShellExecuteA(Shell().MainWindowHandle, "open", program.c_str(), document.c_str(),
                             folder.empty() ? nullptr : folder.c_str(), plat::SW_SHOWNORMAL) > 32
             ? 1
             : 0;
}

uint32_t ShellOpenDocument(const JumpOutRequest& r) {
  const std::string programName = NameOf(r.program), documentName = r.documentGiven ? NameOf(r.document) : "";
  if (programName.empty() && documentName.empty()) return kNotFound;
  // The request is const but the spec it points to is changed: "setup" stays "setup.EXE" for later
  // attempts and as the name the file dialog proposes.
  if (!programName.empty() && ExtensionOf(programName).empty()) FileSpecSetExtension(r.program, "EXE");
  const std::string program = programName.empty() ? std::string() : SpecText(r.program, r.programNamesFolder);
  const std::string document = documentName.empty() ? std::string() : SpecText(r.document, r.documentNamesFolder);
  // The document's folder goes first as the working folder, since the program may be given by name
  // alone while the document was given with a path.
  std::string folder;
  if (!documentName.empty() && r.documentNamesFolder)
    folder = FolderOf(r.document);
  else if (r.programNamesFolder)
    folder = FolderOf(r.program);
  std::string parameters;
  // Parameters belong to a program. With a document alone they stay empty, and the document itself
  // becomes the file to open.
  if (!program.empty()) {
    parameters = document;
    if (r.parameters[0]) parameters += std::string(parameters.empty() ? "" : " ") + r.parameters;
    if (parameters.size() > kParametersMax) parameters.resize(kParametersMax);
  }
  const char* dir = folder.empty() ? nullptr : folder.c_str();
  const plat::HWND window = Shell().MainWindowHandle;
  uint32_t result = 0;
  // Two attempts at most: when the first finds no file, the folder named in the arguments is made
  // current and the same call is repeated. If neither argument named a folder, a repeat would
  // change nothing, so the loop ends.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Printing prefers the document and leaves the program out of the call; the program gets the
    // PRINT verb only when there is no document.
    if (r.print)
      result = !document.empty() ? plat::ShellExecuteA(window, "PRINT", document.c_str(), nullptr, dir, 1)
                                 : plat::ShellExecuteA(window, "PRINT", program.c_str(),
                                                       parameters.empty() ? nullptr : parameters.c_str(), dir, 1);
    else
      result = plat::ShellExecuteA(window, "OPEN", !program.empty() ? program.c_str() : document.c_str(),
                                   !program.empty() && !parameters.empty() ? parameters.c_str() : nullptr, dir, 1);
    if (result == kNoAssociation) return WinExecFallback(r) ? kStarted : kNoAssociation;
    if (result != kNotFound || attempt > 0) break;
    if (r.programNamesFolder)
      EnterFolderOf(r.program);
    else if (r.documentNamesFolder)
      EnterFolderOf(r.document);
    else
      break;
  }
  if (result > 32) return result;
  return WinExecFallback(r) ? kStarted : result;
}

void RunJumpOut(uintptr_t block) {
  const MemHandle h = static_cast<MemHandle>(block);
  JumpOutRequest r;
  // The request is copied out and its block freed before any dialog or start; from here on this
  // function owns the two specs.
  if (const void* p = MemLock(h)) {
    std::memcpy(&r, p, sizeof r);
    MemUnlock(h);
  }
  MemFree(h);
  bool started = false;
  // Leaves the loop when the start succeeded, on an error other than "not found", or when the
  // learner cancels the dialog.
  for (;;) {
    // 33 here means that no start was tried. A program such as "notes.txt" skips
    // ShellOpenDocument, keeps the 33, passes the error check below and goes straight to the
    // dialog.
    uint32_t result = kStarted;
    if (IsExecutableType(r.program)) {
      result = ShellOpenDocument(r);
      // Results with the top bit set read as negative and count as started too.
      if (static_cast<int32_t>(result) > 32 || static_cast<int32_t>(result) < 0) {
        started = true;
        break;
      }
      result &= 0xFF;
    }
    if (result != kStarted && result != kNotFound) {
      ShowAlert(kAlertShellError, static_cast<int32_t>(result));
      break;
    }
    const std::string programName = NameOf(r.program);
    // The program is asked for if it has a name, otherwise the document; the dialog is opened
    // after moving to that file's folder.
    if (!programName.empty()) {
      EnterFolderOf(r.program);
      if (!AskForJumpOutFile(programName, &r.program, kLocateProgram)) break;
    } else {
      EnterFolderOf(r.document);
      if (!AskForJumpOutFile(NameOf(r.document), &r.document, kLocateDocument)) break;
    }
  }
  // Decided before the request is freed. The piece closes only if something really started, so a
  // cancelled dialog leaves it running.
  const bool quit = started && !r.returning;
  FreeRequest(r);
  if (quit && Shell().PostCloseMainWindow) Shell().PostCloseMainWindow();
}

void PostJumpOutRequest(const char* program, const char* document, uint32_t print, uint32_t returning) {
  char native[kPathBuffer] = {};
  JumpOutRequest r;
  StoredPathToNative(program, native, sizeof native);
  if (FileSpecFromPath(native, &r.program) != 0 || !r.program) {
    FreeRequest(r);
    return;
  }
  r.programNamesFolder = NamesFolder(native) ? 1 : 0;
  if (document) {
    native[0] = '\0';
    StoredPathToNative(document, native, sizeof native);
    if (FileSpecFromPath(native, &r.document) != 0 || !r.document) {
      FreeRequest(r);
      return;
    }
    r.documentNamesFolder = NamesFolder(native) ? 1 : 0;
    // An empty path still gives a spec, and this flag is what tells later code to ignore it.
    r.documentGiven = native[0] != '\0' ? 1 : 0;
  }
  r.print = print;
  r.returning = returning;
  // The block holds the spec pointers, not the specs, so they must stay alive after the post.
  // Until then each failing path frees them here.
  const MemHandle block = MemNewCopy(&r, sizeof r);
  EngineServices& e = Engine();
  if (!block || !e.PostKernelRequest) {
    if (block) MemFree(block);
    FreeRequest(r);
    return;
  }
  KernelRequest request;
  request.kind = kKernelRequestCall;
  request.function = RunJumpOut;
  request.functionArgument = block;
  e.PostKernelRequest(&request);
  // Reached only after the request was handed over; the earlier returns leave the interpreter's
  // status as it was.
  SetInterpreterStatus(kStatusRunStateChanged);
}

void InstallJumpOutServices() {
  EngineServices& e = Engine();
  // The three functions differ only in these numbers: print, returning, and the number shown when
  // refused.
  e.JumpOut = [](int32_t argc, Value* argv) { return JumpOutFn(argc, argv, 0, 0, kRefusedJumpOut); };
  e.JumpOutReturn = [](int32_t argc, Value* argv) { return JumpOutFn(argc, argv, 0, 1, kRefusedJumpOutReturn); };
  e.JumpPrintReturn = [](int32_t argc, Value* argv) { return JumpOutFn(argc, argv, 1, 1, kRefusedJumpPrintReturn); };
}

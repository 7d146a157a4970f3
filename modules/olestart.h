// Whether OLE starts for a piece, and the support library it needs. No object server or COM runtime exists
// here, so OLE never runs (IsOleRunning is 0); what remains are the decisions and the library's loading,
// which goes only through platform/module (module folders only), so a library chosen anywhere else with
// Browse is refused and alert 203 comes again.
#pragma once
#include <cstdint>
#include <string>

#include "platform/message.h"
#include "platform/module.h"

constexpr uint32_t kOleLibraryAlert = 203;
constexpr uint32_t kOleLibraryNameString = 7408;
constexpr int32_t kOleSupportFunctionCount = 20;
extern const char* const kOleSupportFunctionNames[kOleSupportFunctionCount];

// What the start-up asks of the rest of the program; tests replace them.
struct OleStartLinks {
  uint32_t (*OptionWordA)() = nullptr;    // bit 24 keeps OLE off
  uint16_t (*PieceOleWord)() = nullptr;   // the i16 at offset 2 of the open piece's header record, 0 without one
  // Alert 203 with the path text: 1 Browse, 2 Continue Without OLE.
  int32_t (*ShowLibraryAlert)(const char* path) = nullptr;
  // The Open dialog for the library ("Where is %s?"): 1 and the chosen file's full path, else 0.
  int32_t (*BrowseForLibrary)(const char* name, std::string* chosen) = nullptr;
  // The floating window whose caption is drawn active, 0 when none (the shell's window list fills it).
  plat::HWND (*ActiveWindoid)() = nullptr;
};
OleStartLinks& OleStartLinksTable();

// 1 when the library was loaded and all 20 functions were found; the loop of alert 203 otherwise.
int32_t LoadOleHelperLibrary(int32_t index, plat::HMODULE* handle);
// 1 when nothing was to be done (OLE off, no piece or a piece that does not ask for OLE); 0 when the
// library could not be had or OLE could not be initialised (the library is then given back).
int32_t OleStartup();
void OleShutdown();
// The support library's handle while loaded (only between a load and the failed initialisation here).
plat::HMODULE OleSupportLibrary();

// The document of the open piece needs a running OLE: both give 1 while OLE is not running.
int32_t OleOpenDocument();
int32_t OleCloseDocument();
// The window an object's frame is: the active windoid when there is one, else the presentation window.
plat::HWND OleFrameWindow();
// The frame's accelerator table: the program's accelerator resource 2, looked up once; null when the program
// carries none, and then no key is ever translated.
const uint8_t* OleFrameAccelerators(int32_t* entries);
// Non-zero when the key message matched an entry of the table: the entry's command went to the presentation
// window as WM_COMMAND.
int32_t TranslateOleFrameAccelerator(const plat::MSG* message);

// Fills the module table's OLE entries (start-up, document, the display objects' operations and drawing of
// a stored block) and the group table's OLE member procedure.
void InstallOleServices();

/*
 * Takes the program from WinMain through start-up and the message loop to the release of its
 * subsystems. WinMain installs the shell's service entries, runs the early chain, sets a recovery
 * point and hands over to RunToQuit, which connects the channel, runs the init and main chains,
 * opens the piece and stays in the message loop. The steps live in the tables behind Chains(), and
 * the chain functions only walk them, so a change of order is a change in DefaultStartupTables.
 * Static variables carry the instance, show command and command line to steps that take no
 * arguments. A normal return and a RecoveryJump both lead to ShutdownAll.
 */
#include "shell/main2_w.h"

#include "base/charmap.h"
#include "base/clib.h"
#include "base/close.h"
#include "base/clk.h"
#include "base/cllibs.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inetitc.h"
#include "base/intl_w.h"
#include "base/mem32_w.h"
#include "base/netprof.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str_w.h"
#include "base/syserror.h"
#include "base/task.h"
#include "display/displist.h"
#include "display/services.h"
#include "engine/executive.h"
#include "engine/services.h"
#include "expr/cplinks.h"
#include "expr/ev_extrn.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/javas.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "modules/kivosystem.h"
#include "modules/dvdlib.h"
#include "modules/hostedmovie.h"
#include "modules/imagelib.h"
#include "modules/olestart.h"
#include "modules/services.h"
#include "platform/message.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shell/dialogs_w.h"
#include "shell/inifile_w.h"
#include "shell/mainwnd_w.h"
#include "shell/extobj_w.h"
#include "shell/menus.h"
#include "shell/openpiece_w.h"
#include "shell/options.h"
#include "shell/placement_w.h"
#include "shell/print_w.h"
#include "shell/progress_w.h"
#include "shell/resbmp_w.h"
#include "shell/scrollbar.h"
#include "shell/services.h"
#include "shell/sysmenu_w.h"
#include "shell/target_w.h"
#include "shell/winlist_w.h"
#include "text/services.h"
#include "text/styles.h"

namespace {

plat::HINSTANCE g_instance = 0;
int32_t g_show = 0;
char g_empty_line[1] = {'\0'};
// Never null: WinMain replaces a null line by the empty one and InitChain ignores a null, so the
// steps can read it without a test.
char* g_command_line = g_empty_line;

// The shutdown list's progress: the index of the next step to run. Counted before a step runs, so that a
// step that ends in an internal error is not run again when the recovery point calls the list once more.
size_t g_shutdown_next = 0;
// Keeps a step that reaches ShutdownAll again, for example through WM_ENDSESSION in MainWndProc,
// from starting the rows after it while it is itself only half done.
bool g_shutdown_running = false;

// Either decided state stops QuickTimeFromProfile from asking again, and only state 2 makes
// QuickTimeShutdown call the module.
int32_t g_quicktime = 0;  // 0 not decided, 1 off, 2 loaded

// ResetEntryState does not clear it: a trace function stays until SetStepTrace changes it.
StepTraceFn g_trace = nullptr;

// Called before the step runs, so the last name traced is the step that failed or threw.
void Trace(const char* chain, const char* step) {
  if (g_trace) g_trace(chain, step);
}

// Walks the table in order and turns each step's own convention into one answer, 1 for success and
// 0 for failure. A step that returns 5 passes under kNonZeroIsOk, ends the chain under kZeroIsOk
// and is ignored under kUnchecked. The rows behind a failed one do not run, and nothing is undone
// here: release is left to the shutdown list.
int32_t RunChain(const char* chain, const std::vector<StartupStep>& steps) {
  for (const StartupStep& step : steps) {
    Trace(chain, step.name);
    const int32_t r = step.run ? step.run() : 1;
    switch (step.rule) {
      case StepRule::kNonZeroIsOk:
        if (r == 0) return 0;
        break;
      case StepRule::kZeroIsOk:
        if (r != 0) return 0;
        break;
      case StepRule::kUnchecked:
        break;
      case StepRule::kResult:
        // Leaves the loop whatever the result is, so a row placed behind a kResult step would not
        // run.
        return r != 0 ? 1 : 0;
    }
  }
  return 1;
}

// A step without a result of its own.
template <class F>
std::function<int32_t()> Void(F f) {
  // The fixed 1 passes under kUnchecked and kNonZeroIsOk but would count as an error under
  // kZeroIsOk, so a wrapped step must not be given that rule.
  return [f]() -> int32_t {
    f();
    return 1;
  };
}

// What the shell offers the subsystems below it, put in place before anything else runs.
void InstallShellServices() {
  ShellServices& s = Shell();
  s.ProfileGetString = ProfileGetString;
  s.PumpOneMessage = PumpOneMessage;
  s.MainWndProc = MainWndProc;
  s.WindowListOwnerOf = [](plat::HWND w) -> plat::LPARAM { return static_cast<plat::LPARAM>(WindowListOwnerOf(w)); };
  s.GetSystemMetricsMM = GetSystemMetricsMM;
  s.MoveWindowTo = MoveWindowTo;
  s.SizeWindowTo = SizeWindowTo;
  s.GetWindowRectInParent = [](plat::HWND w, plat::RECT* out) { GetWindowRectInParent(w, out); };
  s.GetClientSize = [](plat::HWND w) -> plat::SIZE {
    // The width comes in the low half and the height in the high half: 0x000001E000000280 gives cx
    // 0x280 = 640 and cy 0x1E0 = 480.
    const uint64_t size = GetClientSize(w);
    return plat::SIZE{static_cast<int32_t>(size & 0xFFFFFFFFu), static_cast<int32_t>(size >> 32)};
  };
  s.GetClientRectInto = [](plat::HWND w, plat::RECT* out) { GetClientRectInto(w, out); };
  s.GetWindowFrameMargins = GetWindowFrameMargins;
  s.MenuBarHeight = MenuBarHeight;
  s.SetFocusWindow = SetFocusWindow;
  s.SpecSetProgramFolder = SpecSetProgramFolder;
  s.SpecSetWindowsFolder = SpecSetWindowsFolder;
  s.SpecSetSystemFolder = SpecSetSystemFolder;
  s.SpecSetAppDataFolder = SpecSetAppDataFolder;
  s.GetPieceFileName = GetPieceFileName;
  s.RequestClose = RequestClose;
  s.IsCloseRequested = IsCloseRequested;
  // Reports whether there was a window to post to. Without the test a handle of 0 would put
  // WM_CLOSE into the thread's queue, where no window receives it.
  s.PostCloseMainWindow = []() -> int32_t {
    if (!PresentationWindow()) return 0;
    PostCloseMainWindow();
    return 1;
  };
  s.DetectMmx = [] { DetectMmx(); };
  s.ReportRuntimeFlags = [] { ReportRuntimeFlags(); };
  InstallOpenPieceServices();
  InstallFileDialogServices();
  InstallDialogFrameworkServices();
  InstallProgressServices();
  InstallPrintServices();
  InstallScrollBarServices();
  InstallResourceBitmapServices();
  InstallMenuServices();
  InstallTargetServices();
  InstallExternalObjects();
  InstallSystemMenuServices();
  InstallOleServices();
  OleStartLinksTable().ActiveWindoid = ActiveWindoid;
  InstallImageLibraryServices();
  InstallHostedMovieServices();
  InstallDvdServices();
}

// The entry after the recovery point: gives the exit code (the shutdown follows in the caller).
int32_t RunToQuit() {
  // A reference, so each entry is read when its turn comes. An empty function is skipped, which
  // for the two channel steps counts as success.
  EntrySteps& entry = Chains().entry;
  Trace("entry", "ChannelRegisterClass");
  // A failure of either channel step ends the run with exit code 0 before the init chain. WinMain
  // still goes through the whole shutdown list, so the rows there must cope with subsystems that
  // were not started.
  if (entry.registerChannelClass && entry.registerChannelClass() != 0) return 0;
  Trace("entry", "ChannelConnectFromCommandLine");
  if (entry.connectChannel && entry.connectChannel(g_command_line) != 0) return 0;
  // A failed chain is raised as an internal error instead of a plain return, so control leaves
  // through the recovery point in WinMain and no piece is opened.
  if (!InitChain(g_command_line)) InternalError("%s, %d", "main2_w", 250);
  if (!MainInit(g_show)) InternalError("%s, %d", "main2_w", 281);
  Trace("entry", "NotifyTargetWindow");
  if (entry.notifyTarget) entry.notifyTarget(1);
  Trace("entry", "OpenPieceAtStartup");
  // The option affects the opener alone: the channel step and InitChain have already worked with
  // the real command line.
  if (entry.openPiece) entry.openPiece((Shell().RuntimeFlagsB & kOptionBIgnoreCommandLine) ? "" : g_command_line);
  Trace("entry", "MessageLoop");
  return entry.messageLoop ? entry.messageLoop() : 0;
}

}  // namespace

StartupTables DefaultStartupTables() {
  // The rows hold functions, so building the tables starts no subsystem. A lambda that goes
  // through Text(), Display(), Engine() or Modules() looks its entry up when the step runs and
  // therefore gets whatever the rows before it have installed.
  StartupTables t;
  using R = StepRule;
  // These rows run before the recovery point exists, and when one of them fails WinMain returns 0
  // without calling ShutdownAll.
  t.early = {
      {"MemInitLimits", [] { return static_cast<int32_t>(MemInitLimits()); }, R::kUnchecked},
      {"InitTextLocale", Void([] { InitTextLocale(0, 7); }), R::kUnchecked},
      {"InitSymbolDictionary", [] { return static_cast<int32_t>(InitSymbolDictionary()); }, R::kZeroIsOk},
      {"ReadLocaleSettings", [] { return static_cast<int32_t>(ReadLocaleSettings()); }, R::kUnchecked},
      {"FileSpecPoolCreate", [] { return static_cast<int32_t>(FileSpecPoolCreate()); }, R::kNonZeroIsOk},
      {"FileLayerInit", [] { return static_cast<int32_t>(FileLayerInit()); }, R::kNonZeroIsOk},
  };
  // ParseWizardCommandLine stands before SetUpSettingsFile because the settings file's name
  // depends on whether this is a wizard run. LoadStemTables needs the entries installed in the
  // StyleTableInit row, and InitDisplayColourCaps those installed in the InitObjectTables row;
  // moved ahead of these rows they would reach the defaults.
  t.init = {
      {"WindowListInit", WindowListInit, R::kNonZeroIsOk},
      {"InitTasks", [] { return static_cast<int32_t>(InitTasks()); }, R::kNonZeroIsOk},
      {"ParseWizardCommandLine", [] { return ParseWizardCommandLine(g_command_line); }, R::kNonZeroIsOk},
      {"SetUpSettingsFile", SetUpSettingsFile, R::kNonZeroIsOk},
      {"VideoWindowInit", VideoWindowInit, R::kNonZeroIsOk},
      {"BuildSysVarTable", [] { return static_cast<int32_t>(BuildSysVarTable()); }, R::kNonZeroIsOk},
      {"BuildSysFuncTable",
       [] {
         InstallNodeStoreCompilerLinks();
         InstallInterpreterLinks();
         return static_cast<int32_t>(BuildSysFuncTable());
       },
       R::kNonZeroIsOk},
      {"WorldTableAlloc", [] { return static_cast<int32_t>(WorldTableAlloc()); }, R::kNonZeroIsOk},
      {"StyleTableInit",
       [] {
         InstallTextServices();  // the text subsystem's entries replace the defaults from here on
         return Text().StyleTableInit();
       },
       R::kNonZeroIsOk},
      {"LoadStemTables", [] { return Text().LoadStemTables(); }, R::kNonZeroIsOk},
      {"InitObjectTables",
       [] {
         InstallDisplayServices();  // the display's entries replace the defaults from here on
         return static_cast<int32_t>(InitObjectTables());
       },
       R::kNonZeroIsOk},
      {"InitDisplayColourCaps", [] { return Display().InitDisplayColourCaps(); }, R::kNonZeroIsOk},
  };
  // QuickTimeFromProfile reads the settings file that the init chain has set up.
  // SetImageLibraryQelContext hands on the library that QelStartup brings up, so it must follow
  // that row. StartDvdLibrary has to stay last, since its kResult rule ends the chain.
  t.main = {
      {"NetFetchInit", Void([] { Modules().NetFetchInit(); }), R::kUnchecked},
      {"CreateFontMapper", [] { return Text().CreateFontMapper(); }, R::kZeroIsOk},
      {"CharMapCreate", [] { return static_cast<int32_t>(CharMapCreate()); }, R::kZeroIsOk},
      {"StockFontsInit", [] { return Text().StockFontsInit(); }, R::kNonZeroIsOk},
      {"RegisterAndCreateMainWindow", [] { return RegisterAndCreateMainWindow(g_show); }, R::kNonZeroIsOk},
      {"MenuListInit", MenuListInit, R::kNonZeroIsOk},
      {"SetUpSystemMenu", [] { return Modules().SetUpSystemMenu(); }, R::kNonZeroIsOk},
      {"StartEngine", [] { return static_cast<int32_t>(StartEngine()); }, R::kNonZeroIsOk},
      {"BitmapCacheInit", [] { return Display().BitmapCacheInit(40); }, R::kNonZeroIsOk},
      {"RegisterBmpButtClass", [] { return RegisterBmpButtClass(g_instance); }, R::kNonZeroIsOk},
      {"InitCursors", [] { return Display().InitCursors(); }, R::kNonZeroIsOk},
      {"InitSystemButtonStyles", [] { return Display().InitSystemButtonStyles(); }, R::kNonZeroIsOk},
      {"InitPictureHandlers", Void([] { Display().InitPictureHandlers(); }), R::kUnchecked},
      {"RecordTablesInit", [] { return static_cast<int32_t>(RecordTablesInit()); }, R::kUnchecked},
      {"FrameMovieInit", [] { return Engine().FrameMovieInit(); }, R::kNonZeroIsOk},
      {"InitClock", [] { return static_cast<int32_t>(InitClock()); }, R::kUnchecked},
      {"LibraryLinksInit", [] { return static_cast<int32_t>(LibraryLinksInit()); }, R::kNonZeroIsOk},
      {"OpenLibraryListInit", Void([] { OpenLibraryListInit(); }), R::kNonZeroIsOk},
      {"RegisterDialogClasses", RegisterDialogClasses, R::kNonZeroIsOk},
      {"RegisterThermometerClass", Void([] { RegisterThermometerClass(g_instance); }), R::kUnchecked},
      {"ResetExternalLibraries", Void([] {
         ResetExternalLibraries();
         InstallExternalFunctions();
         InstallScriptHost();
       }),
       R::kUnchecked},
      {"QuickTimeFromProfile", Void(QuickTimeFromProfile), R::kUnchecked},
      {"StartImageLibrary", [] { return Modules().StartImageLibrary(); }, R::kNonZeroIsOk},
      {"QelStartup",
       [] {
         InstallKivoServices();  // the module system's entries replace the defaults from here on
         return static_cast<int32_t>(Modules().QelStartup());
       },
       R::kZeroIsOk},
      {"SetImageLibraryQelContext", Void([] { Modules().SetImageLibraryQelContext(Modules().QelLibrary()); }),
       R::kUnchecked},
      {"OleStartup", Void([] { Modules().OleStartup(); }), R::kUnchecked},
      {"InitSoundModule", [] { return Engine().InitSoundModule(); }, R::kNonZeroIsOk},
      {"NetProfInit", Void([] { NetProfInit(nullptr); }), R::kUnchecked},
      {"StartDvdLibrary", [] { return Modules().StartDvdLibrary(); }, R::kResult},
  };
  // The rows have no result, so none of them can stop the list by failing. The order is not
  // start-up reversed: a new row has to be placed by what it still needs. Record files are closed
  // before FileLayerShutdown, for example, and FileSpecPoolDestroy stands behind the file layer
  // and the library shutdowns.
  t.shutdown = {
      {"NetFetchShutdown", [] { Modules().NetFetchShutdown(); }},
      {"QuickTimeShutdown", QuickTimeShutdown},
      {"FreeIniSpec", FreeIniSpec},
      {"FreePieceMenuBar", [] { Engine().FreePieceMenuBar(); }},
      {"StockFontsFree", [] { Text().StockFontsFree(); }},
      {"CloseSoundModule", [] { Engine().CloseSoundModule(); }},
      {"FreeCursors", [] { Display().FreeCursors(); }},
      {"FreeSystemButtonStyles", [] { Display().FreeSystemButtonStyles(); }},
      {"FreeTasks", FreeTasks},
      {"FreeJumpStack", [] { Engine().FreeJumpStack(); }},
      // The running piece is closed (its run state ended) before its record file goes, so that nothing
      // later reads a world whose records are gone.
      {"CloseAllRecordFiles",
       [] {
         if (Shell().RunningPieceRecord.world) ClosePiece(0);
         CloseAllRecordFiles();
       }},
      {"FreeSystemMenu", [] { Modules().FreeSystemMenu(); }},
      {"DeleteCurrentPalette", [] { Display().DeleteCurrentPalette(); }},
      {"BitmapCacheFree", [] { Display().BitmapCacheFree(); }},
      {"PrinterRelease", PrinterRelease},
      {"DeleteBackgroundBrush", [] { Display().DeleteBackgroundBrush(); }},
      {"FreePictureHandlers", [] { Display().FreePictureHandlers(); }},
      {"MovieHostShutdown", [] { Modules().MovieHostShutdown(); }},
      {"ShutdownClock", ShutdownClock},
      {"OleShutdown", [] { Modules().OleShutdown(); }},
      {"FileLayerShutdown", FileLayerShutdown},
      {"FreeStemTables", [] { Text().FreeStemTables(); }},
      {"StyleTableFree", [] { Text().StyleTableFree(); }},
      {"LibraryLinksShutdown", LibraryLinksShutdown},
      {"WorldTableFree", WorldTableFree},
      {"StopDvdLibrary",
       [] {
         Modules().DvdEnd(0);
         Modules().StopDvdLibrary();
       }},
      {"StopImageLibrary", [] { Modules().StopImageLibrary(); }},
      {"QelShutdown", [] { Modules().QelShutdown(); }},
      {"FileSpecPoolDestroy", FileSpecPoolDestroy},
      {"RestoreWindowMetrics", RestoreWindowMetrics},
      {"CharMapDestroy", CharMapDestroy},
      {"FreeFontMapper", [] { Text().FreeFontMapper(); }},
      {"FreeObjectTables", FreeObjectTables},
      {"FreeSymbolDictionary", [] { FreeSymbolDictionary(); }},
      {"CloseInputQueue", [] { Engine().CloseInputQueue(); }},
  };
  t.entry.registerChannelClass = [] { return ChannelRegisterClass(); };
  t.entry.connectChannel = [](char* line) { return ChannelConnectFromCommandLine(line); };
  // The window is looked up when the notice is sent, because EarlyInit already builds the tables,
  // long before the main chain creates a window.
  t.entry.notifyTarget = [](int32_t start) { NotifyTargetWindow(PresentationWindow(), start); };
  t.entry.openPiece = OpenPieceAtStartup;
  t.entry.messageLoop = RunMessageLoop;
  t.entry.closeChannel = ChannelClose;
  return t;
}

StartupTables& Chains() {
  // Built on the first call and then kept. Callers get the object itself, so a change made by a
  // test counts for the next run. The chains iterate over the vectors inside it, which must not be
  // replaced while a chain is running.
  static StartupTables tables = DefaultStartupTables();
  return tables;
}

void SetStepTrace(StepTraceFn trace) { g_trace = trace; }

int32_t EarlyInit() { return RunChain("EarlyInit", Chains().early); }
int32_t InitChain(char* commandLine) {
  // Stored before the chain runs, as the ParseWizardCommandLine row reads it; a null keeps the
  // line from WinMain. Only the pointer is kept, so the caller's buffer must outlive every later
  // use of ProgramCommandLine.
  if (commandLine) g_command_line = commandLine;
  return RunChain("InitChain", Chains().init);
}
int32_t MainInit(int32_t show) {
  // Set first because the RegisterAndCreateMainWindow row reads g_show when it runs.
  g_show = show;
  return RunChain("MainInit", Chains().main);
}

void ShutdownAll() {
  if (g_shutdown_running) return;
  // The destructor clears the flag also when a RecoveryJump passes through. Otherwise the repeated
  // call from WinMain would return at once and leave the rest of the list undone.
  struct Running {
    Running() { g_shutdown_running = true; }
    ~Running() { g_shutdown_running = false; }
  } running;
  const std::vector<ShutdownStep>& steps = Chains().shutdown;
  while (g_shutdown_next < steps.size()) {
    // The index moves on before the step runs: if the row at index 2 throws, the index already
    // stands at 3 and the next call begins there. Once it equals the size of the list, further
    // calls do nothing.
    const ShutdownStep& step = steps[g_shutdown_next++];
    Trace("ShutdownAll", step.name);
    if (step.run) step.run();
  }
}

int32_t WinMain(plat::HINSTANCE instance, plat::HINSTANCE, char* commandLine, int32_t show) {
  ClearCloseRequest();
  g_instance = instance;
  g_show = show;
  g_command_line = commandLine ? commandLine : g_empty_line;
  InstallShellServices();
  if (!EarlyInit()) return 0;

  int32_t code = 0;
  // Lives until WinMain returns, since the shutdown loop and the closing of the channel below can
  // end in a RecoveryJump as well.
  RecoveryPointScope recovery;
  try {
    code = RunToQuit();
  } catch (const RecoveryJump&) {
    code = 0;
  }
  // Every way out runs the shutdown list once and closes the channel, so that the plug-in hears of it also
  // after an internal error.
  for (;;) {
    // A pass that ends in a RecoveryJump has used up at least one row, so the loop comes to an
    // end. When WM_ENDSESSION has already run the whole list, the first pass finds nothing left.
    try {
      ShutdownAll();
      break;
    } catch (const RecoveryJump&) {
      code = 0;
    }
  }
  Trace("entry", "ChannelClose");
  // A try block of its own, so that an internal error in closing the channel changes the exit code
  // but FileLayerStopAnswering is still reached.
  try {
    if (Chains().entry.closeChannel) Chains().entry.closeChannel();
  } catch (const RecoveryJump&) {
    code = 0;
  }
  FileLayerStopAnswering();
  return code;
}

void PostCloseMainWindow() { plat::PostMessageA(PresentationWindow(), plat::WM_CLOSE, 0, 0); }

void QuickTimeFromProfile() {
  if (g_quicktime != 0) return;
  // Room for 15 characters and the terminator; a longer value is cut and so cannot match "no".
  char value[16] = {};
  Shell().ProfileGetString(value, sizeof value, "Options", "QuickTime", "");
  if (plat::lstrcmpiA(value, "no") == 0) {
    g_quicktime = 1;
    return;
  }
  // Without QuickTime for Windows installed its glue answers absent, and it stays off for the run.
  g_quicktime = Modules().QuickTimeStartup() ? 2 : 1;
}

void QuickTimeShutdown() {
  // State 1 covers both the refused and the absent QuickTime, where there is nothing to stop.
  if (g_quicktime == 2) Modules().QuickTimeShutdown();
}

plat::HINSTANCE ProgramInstance() { return g_instance; }
int32_t ProgramShowCommand() { return g_show; }
const char* ProgramCommandLine() { return g_command_line; }

std::string CommandLineFromArguments(int argc, const char* const* argv) {
  // The arguments a, b c and d"e give the line a "b c" "d\"e". An empty or null argument becomes a
  // pair of quotes, so that it keeps its place in the line.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // Testing the line instead of the index is enough, because even an empty first argument has
    // already added two quotes.
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    for (char c : arg) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

namespace shell_test {
void ResetEntryState() {
  // The instance handle and the show command keep their values. Assigning through Chains() refills
  // the one static object, so references to it stay valid while those to single rows do not.
  g_shutdown_next = 0;
  g_shutdown_running = false;
  g_quicktime = 0;
  g_command_line = g_empty_line;
  Chains() = DefaultStartupTables();
}
int32_t QuickTimeState() { return g_quicktime; }
}  // namespace shell_test

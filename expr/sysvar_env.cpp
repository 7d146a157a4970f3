// System variables of the clock, the machine, the presentation window, the keyboard and the mouse, media,
// files and folders, the network, the DVD library and tracking: read from the run clock, the platform
// layer, the engine's and the modules' entries and the tracking bridge at the moment of reading.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/clk.h"
#include "base/fileio_w.h"
#include "base/filedisk_w.h"
#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/intl_w.h"
#include "base/key_w.h"
#include "base/mem32_w.h"
#include "base/mgroup.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/record.h"
#include "base/str.h"
#include "base/str_w.h"
#include "base/utils_w.h"
#include "base/version.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/cmi.h"
#include "expr/eval.h"
#include "expr/listref.h"
#include "expr/sysvar.h"
#include "expr/sysvar_get.h"
#include "expr/var.h"
#include "modules/services.h"
#include "platform/input.h"
#include "platform/window.h"
#include "shell/services.h"

namespace {

// Used only while GlobalTempo has nothing stored; a stored value wins over it.
constexpr double kGlobalTempoDefault = 15.0;
constexpr int kStringCreatorProgram = 0;
constexpr int kStringMachineName = 1353;
constexpr int kStringOsName = 1363;
constexpr int kStringAppTypeName = 7810;
constexpr int kStringBrowserVendors = 7752;
constexpr int kMachineIbmPc = 3;
constexpr int kOsWindows = 3;
constexpr int kAppType32Bit = 2;
// The runtime's own texts for entries 70 and 72.
constexpr char kRuntimeName[] = "runq7w32";
constexpr char kRuntimeLanguage[] = "English";

// A variable refused in non-trusting mode, by its part of the alert.
constexpr AlertId kAlertNotTrusting = 241;
// These numbers go to ShowAlert as its second argument. Variables that are refused silently have
// no number here and pass 0 to Location.
constexpr int kRefusedDiskBytes = 1;
constexpr int kRefusedSearchPath = 3;
constexpr int kRefusedOrigWorkingDirectory = 4;
constexpr int kRefusedRecordsLocation = 5;

// The piece's resume option (root icon), which Resume may switch on.
constexpr uint32_t kAttrResumeOption = 0x02000308;
// The piece's own search path (root icon).
constexpr uint16_t kPropSearchPath = 38;
// A folder or path text.
constexpr int kPathText = 1024;
// Tracking texts are cut here.
constexpr size_t kTrackingTextMax = 1023;

// Asked again at each read, so a change of mode counts from the next variable read. Mode 1 alone
// refuses; other modes let the read through.
bool NotTrusting() { return FileLayerTrustMode() == 1; }

// Refused in non-trusting mode: the alert naming the variable, then true.
bool Refused(int part) {
  // The mode is tested before the alert, so a permitted read shows nothing. A refused one shows
  // the alert each time, since no earlier refusal is remembered.
  if (!NotTrusting()) return false;
  ShowAlert(kAlertNotTrusting, part);
  return true;
}

// A node id with the file number in the high word and index 1 in the low word: file 3 gives
// 0x00030001. It is built anew at each call, so it follows a change of the current piece.
uint32_t RootIcon() { return static_cast<uint32_t>(Engine().CurrentPieceFile) << 16 | 1; }

bool ResourceText(int entry, Value* out) {
  char text[256];
  LoadResString(text, sizeof text, entry, 0);
  return PutText(text, out);
}

bool CharText(char c, Value* out) {
  // PutText takes a terminated text, hence the second element. A zero character gives the empty
  // text.
  const char text[2] = {c, 0};
  return PutText(text, out);
}

// An engine's folder text: filled by the entry into a buffer.
bool FolderText(int32_t (*EngineServices::*Read)(char*, int32_t), Value* out) {
  // Starts as the empty text, so an entry that writes nothing reads as "". The entry's return
  // value is not looked at.
  char text[kPathText] = "";
  (Engine().*Read)(text, sizeof text);
  return PutText(text, out);
}

// ---- the clock --------------------------------------------------------------------------------------------

struct RunClock {
  uint16_t sessions = 0;
  DateTime firstStart = 0, thisStart = 0;
  uint32_t sessionStamp = 0;
};

// The engine gives its clock state as a block of bytes; the fields are picked out by offset as
// little-endian numbers. Each call takes a new snapshot, so a getter that needs two fields in step
// must take both from one RunClock, as ElapsedDays does.
RunClock ReadRunClock() {
  // Zero-filled so that a field the engine leaves alone reads 0, which DateTimeText and
  // ElapsedDays take as "no start yet".
  uint8_t state[kRunClockStateSize] = {};
  Engine().GetRunClockState(state);
  RunClock c;
  c.sessions = LoadU16LE(state + kRunClockSessions);
  c.firstStart = LoadU32LE(state + kRunClockFirstStart);
  c.thisStart = LoadU32LE(state + kRunClockThisStart);
  c.sessionStamp = LoadU32LE(state + kRunClockSessionStamp);
  return c;
}

// The unsigned subtraction stays right when the millisecond counter wraps: a stamp of 0xFFFFFF00
// and a present count of 0x100 give 0x200, that is 512 ms. This holds for sessions shorter than
// one full round of 32 bits, about 49.7 days.
uint32_t SessionMilliseconds() { return GetMilliseconds() - ReadRunClock().sessionStamp; }

using DateFormat = int32_t (*)(char*, int32_t, DateTime);
bool DateTimeText(DateFormat format, DateTime t, Value* out) {
  char text[128] = "";
  // A time of 0 stands for none: the formatter is not called and the variable reads as the empty
  // text instead of a made-up date.
  if (t) format(text, sizeof text, t);
  return PutText(text, out);
}
// FormatTime and GetDayOrMonthName take a fourth argument for which DateFormat has no place. These
// four wrappers fix it, so that all the formatters fit the same template and table.
int32_t TimeShort(char* b, int32_t s, DateTime t) { return FormatTime(b, s, t, 0); }
int32_t TimeLong(char* b, int32_t s, DateTime t) { return FormatTime(b, s, t, 1); }
int32_t DayName(char* b, int32_t s, DateTime t) { return GetDayOrMonthName(b, s, t, 0); }
int32_t MonthName(char* b, int32_t s, DateTime t) { return GetDayOrMonthName(b, s, t, 1); }

// The formatter is a template argument, so each variable gets a function of its own and the table
// needs no extra data per entry.
template <DateFormat F>
bool Now(uint16_t, uint32_t, Value* out) {
  return DateTimeText(F, GetCurrentDateTime(), out);
}

// The order must be that of the outputs of SplitDateTime in Calendar, because the enumerator is
// used as the index: kHour is 3 and picks f[3], the fourth output.
enum class Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };
template <Field F>
bool Calendar(uint16_t, uint32_t, Value* out) {
  int f[6] = {};
  // All six parts are split from one clock reading, but each variable takes its own reading. Hour
  // and Minute read one after the other can therefore fall on either side of a change of the hour.
  SplitDateTime(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], GetCurrentDateTime());
  return PutInteger(f[static_cast<int>(F)], out);
}

// Hours and minutes of a number of seconds.
bool HoursMinutes(uint32_t seconds, Value* out) {
  // Whole minutes only, the rest is dropped: 3725 seconds give 3725 / 3600 = 1 and 62 % 60 = 2, so
  // "1:02". Hours do not start over at 24: 90000 seconds give "25:00".
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
  return PutText(text, out);
}

uint32_t RunSeconds() { return static_cast<uint32_t>(Engine().GetRunSeconds()); }

bool ClickSeconds(uint16_t, uint32_t, Value* out) {
  uint32_t clicked = 0;
  Engine().GetClickState(nullptr, &clicked, nullptr);
  // A click stamp of 0 means there has been no click yet; the time is then counted from the start
  // of the session.
  const uint32_t since = clicked ? clicked : ReadRunClock().sessionStamp;
  // Dividing by 1000.0 keeps the fraction: 2500 ms read as 2.5.
  return PutReal((GetMilliseconds() - since) / 1000.0, out);
}

bool ElapsedDays(uint16_t, uint32_t, Value* out) {
  const RunClock c = ReadRunClock();
  // Without a first start the difference would count from time 0 and give a huge number of days,
  // so it reads 0.
  if (!c.firstStart) return PutReal(0.0, out);
  // Measured between the two starts, not up to the present moment. Both are made doubles before
  // subtracting, so a this-start earlier than the first gives a negative number and does not wrap.
  // 129600 seconds apart read as 1.5 days.
  return PutReal((static_cast<double>(c.thisStart) - static_cast<double>(c.firstStart)) / 86400.0, out);
}

// ---- the window, keys and the mouse ------------------------------------------------------------------------

plat::HWND Window() { return Display().PresentationWindowHandle; }

// How far the presentation is scrolled inside its window. Cursor adds it to go from window to
// presentation coordinates; WindowPlace negates it to go the other way.
plat::POINT ScrollOffset() {
  plat::POINT p{0, 0};
  int32_t x = 0, y = 0;
  Display().GetScrollOffset(&x, &y);
  p.x = x;
  p.y = y;
  return p;
}

enum class Corner { kLeft, kTop, kWidth, kHeight };
template <Corner C>
bool WindowPlace(uint16_t, uint32_t, Value* out) {
  const plat::HWND w = Window();
  // With no presentation window all four variables read 0.
  if (!w) return PutInteger(0, out);
  const plat::POINT scroll = ScrollOffset();
  if (C == Corner::kLeft || C == Corner::kTop) {
    // Where the presentation's own top-left corner is on the screen.
    plat::POINT p{-scroll.x, -scroll.y};
    // Turns the window point into a screen point in place. With the client area at screen position
    // 100, 50 and a scroll of 20, 0, the point -20, 0 becomes 80, 50, so WindowLeft reads 80.
    plat::ClientToScreen(w, &p);
    return PutInteger(C == Corner::kLeft ? p.x : p.y, out);
  }
  plat::RECT r{};
  plat::GetClientRect(w, &r);
  // The scroll is added to the client size, so the figure is the right or bottom edge of the
  // visible part in presentation coordinates: a client area 640 wide scrolled by 100 reads 740.
  return PutInteger(C == Corner::kWidth ? r.right - r.left + scroll.x : r.bottom - r.top + scroll.y, out);
}

template <bool X>
bool Cursor(uint16_t, uint32_t, Value* out) {
  plat::POINT p{0, 0};
  plat::GetCursorPos(&p);
  // Without a window the position stays in screen coordinates; with one it becomes relative to the
  // client area before the scroll is added.
  if (const plat::HWND w = Window()) plat::ScreenToClient(w, &p);
  const plat::POINT scroll = ScrollOffset();
  return PutInteger(X ? p.x + scroll.x : p.y + scroll.y, out);
}

enum class Click { kX, kY, kDouble };
template <Click C>
bool LastClick(uint16_t, uint32_t, Value* out) {
  plat::POINT p{0, 0};
  // The return value tells a double click and the nulls leave out what is not needed here;
  // ClickSeconds asks the same entry for the stamp instead. The point is passed on as the engine
  // gives it, with no conversion by window or scroll.
  const int32_t twice = Engine().GetClickState(&p, nullptr, nullptr);
  return PutInteger(C == Click::kX ? p.x : C == Click::kY ? p.y : (twice ? 1 : 0), out);
}

template <plat::UINT Key>
bool Down(uint16_t, uint32_t, Value* out) {
  // The high bit says that the key is down at this moment. The low bits are masked off because
  // Windows may use the lowest to report a press since an earlier call, which must not read as
  // down.
  return PutFlag((plat::GetAsyncKeyState(static_cast<int>(Key)) & 0x8000) != 0, out);
}

bool CapsLock(uint16_t, uint32_t, Value* out) {
  // For a toggle key the low bit of GetKeyState is the on or off state, which is what is wanted
  // here, not whether the key is held.
  return PutFlag((plat::GetKeyState(static_cast<int>(plat::VK_CAPITAL)) & 1) != 0, out);
}

// Made from the same LastKeyCode that KeyNum gives as a number, so both speak of the same key
// unless another one arrives between the two reads.
bool KeyName(uint16_t, uint32_t, Value* out) {
  char name[64] = "";
  KeyCodeToName(0, Engine().LastKeyCode, name, sizeof name);
  return PutText(name, out);
}

// ---- media ---------------------------------------------------------------------------------------------------

enum class Media { kPosition, kPlaying, kLength, kRate };
// One body for the four media variables: the type of the icon picks the subsystem and M picks the
// question.
template <Media M>
bool MediaState(uint16_t, uint32_t icon, Value* out) {
  EngineServices& e = Engine();
  ModulesServices& m = Modules();
  // Stays 0 for icons that are no movie, sound or video, so reading a media variable of another
  // icon gives 0 and no error.
  int32_t n = 0;
  switch (NodeGetType(icon)) {
    case kNodeMovie:
      n = M == Media::kPosition ? e.GetMovieFrame(icon)
          : M == Media::kPlaying ? e.IsMoviePlaying(icon)
          : M == Media::kLength  ? e.GetMovieLength(icon)
                                 : e.GetMovieRate(icon);
      break;
    case kNodeSound:
      if (M == Media::kPlaying) {
        // The engine names one playing sound, so the icon must be that one and the sound must
        // still be running. For other sound icons this reads 0.
        n = e.GetPlayingSoundIcon() == icon && e.IsSoundPlaying() ? 1 : 0;
      } else if (M == Media::kRate) {
        e.GetSoundPercent(icon, &n);
      } else {
        // Position and length both start as a number of bytes of sound data, which
        // GetSoundPosition turns into the figure to report. Going through the same conversion
        // keeps the two in one unit, so they can be compared.
        const int32_t bytes = M == Media::kPosition ? e.GetSoundPlayPosition(icon) : e.GetSoundDataSize(icon);
        // A result other than 0 is a failure; n is set back to 0 so that nothing half written is
        // reported.
        if (e.GetSoundPosition(icon, bytes, &n) != 0) n = 0;
      }
      break;
    case kNodeVideo:
      // These entries take no icon: two video icons read the same figures, those of the one DVD
      // player. For MediaPlaying the number of DvdGetState is passed on as it is, the same that
      // DVDState reads, and not reduced to 0 or 1.
      n = M == Media::kPosition ? m.DvdGetCurrentTimeSecs()
          : M == Media::kPlaying ? m.DvdGetState()
          : M == Media::kLength  ? m.DvdGetTitleTotalTimeSecs()
                                 : m.DvdFrameRate();
      break;
    default: break;
  }
  return PutInteger(n, out);
}

bool SoundBytes(uint16_t, uint32_t icon, Value* out) {
  return PutInteger(Engine().GetSoundBytes(icon), out);
}

// ---- values the piece assigned, with a default ----------------------------------------------------------

bool GlobalTempo(uint16_t id, uint32_t, Value* out) {
  Value assigned;
  // False means that the getter made nothing and left out alone, because a stored value exists.
  // SearchPath answers in the same way.
  if (ReadStoredSysVar(id, &assigned)) return false;
  return PutReal(kGlobalTempoDefault, out);
}

bool IoMessage(uint16_t, uint32_t, Value* out) {
  Value status;
  // Stays 0 while IOStatus has no stored value; the message is then the one for code 0.
  int32_t code = 0;
  if (ReadStoredSysVar(SysVarIdByName("IOStatus"), &status)) {
    Value copy;
    // ConvertValue changes its operand in place, so it works on a copy and what the store gave
    // keeps its type.
    CopyValue(&copy, &status);
    ConvertValue(&copy, kValueInteger);
    code = ValueInteger(&copy);
  }
  const char* text = Shell().OsErrorToMessage(code);
  return PutText(text, out);
}

// A value some module keeps for us: what it gives is our own copy.
bool OwnCopyOf(const Value& view, Value* out) {
  CopyValue(out, &view);
  return true;
}

bool EventQueue(uint16_t, uint32_t, Value* out) {
  // Gives out a defined content first, so an entry that writes nothing leaves a proper empty value
  // behind.
  ClearValue(out);
  Modules().GetCurrentKivoEvent(out);
  return true;
}
bool EventLastMatched(uint16_t, uint32_t icon, Value* out) {
  ClearValue(out);
  Modules().GetEventLastMatched(icon, out);
  return true;
}
// Needs the icon argument, since the Preroll value is kept per icon and not in the variable's
// slot.
bool Preroll(uint16_t, uint32_t icon, Value* out) {
  Value view;
  GetIconPreroll(icon, &view);
  // An icon never given a Preroll value reads the variable's integer 0, not the store's empty value.
  if (ValueType(&view) == kValueString && ValueTextLength(&view) <= 1) return PutInteger(0, out);
  // Anything else, numbers included, is given as a copy because the view still belongs to the
  // icon's store.
  return OwnCopyOf(view, out);
}

// The engine keeps the resume and exit icons as indexes of the current piece.
template <uint32_t (*EngineServices::*Get)()>
bool PieceIcon(uint16_t, uint32_t, Value* out) {
  const uint32_t index = (Engine().*Get)();
  // Index 0 means that no icon is set and must stay 0: combined with the file number it would look
  // like a real icon.
  return PutInteger(index ? static_cast<int32_t>(MakeNodeId(Engine().CurrentPieceFile, static_cast<uint16_t>(index))) : 0, out);
}

// ---- files and folders --------------------------------------------------------------------------------------

bool FileSize(uint16_t, uint32_t, Value* out) {
  const int32_t size = RecordFileSize(Engine().CurrentPieceFile);
  // Results below zero are reported as 0, so a script does not see a negative size.
  return PutInteger(size > 0 ? size : 0, out);
}

bool DiskBytes(uint16_t, uint32_t, Value* out) {
  // A refused read gives -1, the same answer as when there is no folder to ask about, and not 0,
  // which would say that the disk is full.
  if (Refused(kRefusedDiskBytes)) return PutInteger(-1, out);
  FileSpec* piece = Shell().OpenPieceSpec;
  FileSpec* program = nullptr;
  // A piece that is not open or comes from the internet has no local volume, so the volume of the
  // program's folder is measured instead.
  if (!piece || FileSpecIsInternet(piece)) {
    // On failure the pointer is set to null again, which makes the result -1 and skips the free
    // below.
    if (ProgramFolderSpec(&program) != 0) program = nullptr;
    piece = program;
  }
  const int32_t bytes = piece ? VolumeFreeBytes(piece) : -1;
  // Only the spec obtained here is freed; OpenPieceSpec stays with the shell. This must come after
  // VolumeFreeBytes, because piece can be the same pointer as program.
  if (program) FileSpecFree(program);
  return PutInteger(bytes, out);
}

template <int32_t (*EngineServices::*Read)(char*, int32_t), int Part, bool Alert>
bool Location(uint16_t, uint32_t, Value* out) {
  // Both branches refuse in non-trusting mode. Refused also shows the alert naming Part, while
  // NotTrusting does it silently, so Part has no effect when Alert is false.
  if (Alert ? Refused(Part) : NotTrusting()) return PutText("", out);
  return FolderText(Read, out);
}

// A text property of a node; empty when it has none.
std::string NodeText(uint32_t icon, uint16_t tag) {
  const MemHandle copy = NodeIsValid(icon) ? NodeGetPropCopy(icon, tag) : 0;
  // There are two answers without a text, 0 and the kPropNoMemory marker. Neither is a block, so
  // neither may be locked or freed.
  if (!copy || copy == kPropNoMemory) return {};
  const auto* p = static_cast<const char*>(MemLock(copy));
  // The scan stops at the size of the block, so a property stored without a terminator is not read
  // past its end.
  std::string text(p, strnlen(p, static_cast<size_t>(MemSize(copy))));
  MemUnlock(copy);
  // The handle is a copy made for this call and must be freed here; text has its own characters by
  // now.
  MemFree(copy);
  return text;
}

bool SearchPath(uint16_t id, uint32_t, Value* out) {
  // Comes before the stored value is looked at, so in non-trusting mode even an assigned path
  // reads as "".
  if (Refused(kRefusedSearchPath)) return PutText("", out);
  Value assigned;
  // Only a stored string with something in it counts as assigned. A length of 1 is still taken as
  // empty, so assigning "" brings the composed path back.
  if (ReadStoredSysVar(id, &assigned) && ValueType(&assigned) == kValueString && ValueTextLength(&assigned) > 1)
    return false;
  char name[kPathText] = "";
  Shell().GetPieceFileName(name, sizeof name, 0);
  // One byte more than the limit of ComposeSearchPath, for the terminator.
  char piece[kSearchPathMax + 1] = "";
  char directory[kSearchPathMax + 1] = "";
  // The piece's file name is the name of the section to look in. Without a name there is no
  // section, and the part stays empty and is skipped when joining.
  if (name[0]) Shell().ProfileGetString(piece, sizeof piece, name, "SearchPath", "");
  Shell().ProfileGetString(directory, sizeof directory, "Directory", "SearchPath", "");
  // The texts behind both c_str() calls are temporaries that live to the end of this statement, so
  // the PutText call has to stay inside it.
  return PutText(ComposeSearchPath(NodeText(RootIcon(), kPropSearchPath).c_str(), piece, directory).c_str(), out);
}

// ---- the network ---------------------------------------------------------------------------------------------

// The browser's texts, asked of the plug-in once.
const std::string& BrowserText(int32_t selector) {
  static std::string texts[2];
  // Kept apart from the texts, so that a failed or empty answer also counts as asked and is not
  // requested at each read. A BrowserInfo entry put in later is not called for a selector already
  // asked.
  static bool asked[2] = {};
  if (!asked[selector]) {
    char text[1024] = "";
    // The selector is also the index into both arrays, so it must be 0 or 1. A negative result
    // leaves the text empty.
    if (SysVarLink().BrowserInfo(selector, text, sizeof text) >= 0) texts[selector] = text;
    asked[selector] = true;
  }
  return texts[selector];
}

template <int Selector>
bool Browser(uint16_t, uint32_t, Value* out) {
  return PutText(BrowserText(Selector).c_str(), out);
}

bool BrowserVendor(uint16_t, uint32_t, Value* out) {
  char table[512] = "";
  LoadResString(table, sizeof table, kStringBrowserVendors, 0);
  char vendor[256] = "";
  // Matches the user agent, selector 0, against the vendor table from the resources. An agent that
  // could not be had is the empty text, which only a "*" keyword matches.
  BrowserVendorOf(table, BrowserText(0).c_str(), vendor, sizeof vendor);
  return PutText(vendor, out);
}

// ---- tracking -----------------------------------------------------------------------------------------------

// A tracking function's answer as the variable's type: texts cut, logicals as their truth.
bool Tracked(uint16_t id, int function, Value* out) {
  Value result;
  // Cleared first, so that a function that writes nothing leaves a value that can still be
  // converted and freed.
  ClearValue(&result);
  SysVarLink().CallTrackingFunction(&result, 0, function, nullptr);
  // Used without a null test, so id must lie inside the table.
  const SysVarInfo* info = SysVarInfoOf(id);
  if (info->type == kSysVarLogical) {
    // A logical is judged by its truth and not converted to a type, so the answer is brought down
    // to on or off whatever type the tracking function gave.
    const bool on = ValueToBoolean(&result);
    FreeValue(&result);
    return PutFlag(on, out);
  }
  ConvertValue(&result, info->type);
  if (info->type == kValueString) {
    const char* text = LockValueText(&result);
    // The text is copied before the value is unlocked and freed, since the pointer is good only
    // until then. At most 1023 characters are taken.
    const std::string cut(text, strnlen(text, kTrackingTextMax));
    UnlockValueText(&result);
    FreeValue(&result);
    return PutText(cut.c_str(), out);
  }
  *out = result;
  // The assignment above hands whatever result holds over to out, so result must not be freed on
  // this path, unlike the two before it.
  return true;
}

template <int Function>
bool Tracking(uint16_t id, uint32_t, Value* out) {
  return Tracked(id, Function, out);
}

// The getters share one signature: id, icon argument and out. Those that need no id or icon leave
// the parameter unnamed. ControlDown and CommandDown test the same key and read alike.
const SysVarGetter kGetters[] = {
    // The clock.
    {"Date", Now<FormatShortDate>},
    {"FullDate", Now<FormatLongDate>},
    {"Time", Now<TimeShort>},
    {"FullTime", Now<TimeLong>},
    {"DayName", Now<DayName>},
    {"MonthName", Now<MonthName>},
    {"Year", Calendar<Field::kYear>},
    {"Month", Calendar<Field::kMonth>},
    {"Day", Calendar<Field::kDay>},
    {"Hour", Calendar<Field::kHour>},
    {"Minute", Calendar<Field::kMinute>},
    {"Sec", Calendar<Field::kSecond>},
    {"FirstDate", [](uint16_t, uint32_t, Value* out) { return DateTimeText(FormatShortDate, ReadRunClock().firstStart, out); }},
    {"StartTime", [](uint16_t, uint32_t, Value* out) { return DateTimeText(TimeShort, ReadRunClock().thisStart, out); }},
    {"TotalTime", [](uint16_t, uint32_t, Value* out) { return HoursMinutes(RunSeconds(), out); }},
    {"SessionTime", [](uint16_t, uint32_t, Value* out) { return HoursMinutes(SessionMilliseconds() / 1000, out); }},
    {"TotalHours", [](uint16_t, uint32_t, Value* out) { return PutReal(RunSeconds() / 3600.0, out); }},
    {"SessionHours", [](uint16_t, uint32_t, Value* out) { return PutReal(SessionMilliseconds() / 3600000.0, out); }},
    {"ElapsedDays", ElapsedDays},
    {"SystemSeconds", [](uint16_t, uint32_t, Value* out) { return PutReal(GetMilliseconds() / 1000.0, out); }},
    {"ClickSeconds", ClickSeconds},
    {"Sessions", [](uint16_t, uint32_t, Value* out) { return PutInteger(ReadRunClock().sessions, out); }},
    // The window, keys and the mouse.
    {"WindowLeft", WindowPlace<Corner::kLeft>},
    {"WindowTop", WindowPlace<Corner::kTop>},
    {"WindowWidth", WindowPlace<Corner::kWidth>},
    {"WindowHeight", WindowPlace<Corner::kHeight>},
    {"CursorX", Cursor<true>},
    {"CursorY", Cursor<false>},
    {"ClickX", LastClick<Click::kX>},
    {"ClickY", LastClick<Click::kY>},
    {"DoubleClick", LastClick<Click::kDouble>},
    {"ShiftDown", Down<plat::VK_SHIFT>},
    {"ControlDown", Down<plat::VK_CONTROL>},
    {"CommandDown", Down<plat::VK_CONTROL>},
    {"AltDown", Down<plat::VK_MENU>},
    {"MouseDown", Down<plat::VK_LBUTTON>},
    {"RightMouseDown", Down<plat::VK_RBUTTON>},
    {"MiddleMouseDown", Down<plat::VK_MBUTTON>},
    {"CapsLock", CapsLock},
    {"Key", KeyName},
    {"KeyNum", [](uint16_t, uint32_t, Value* out) { return PutInteger(static_cast<int32_t>(Engine().LastKeyCode), out); }},
    {"WindowHandle", [](uint16_t, uint32_t, Value* out) { return PutInteger(static_cast<int32_t>(Window()), out); }},
    {"ScreenWidth", [](uint16_t, uint32_t, Value* out) { return PutInteger(plat::GetSystemMetrics(plat::SM_CXSCREEN), out); }},
    {"ScreenHeight", [](uint16_t, uint32_t, Value* out) { return PutInteger(plat::GetSystemMetrics(plat::SM_CYSCREEN), out); }},
    {"ScreenDepth", [](uint16_t, uint32_t, Value* out) { return PutInteger(Display().GetScreenBitsPerPixel(), out); }},
    // The program and the machine.
    // Pi is the rounded figure pieces have always seen, not the full double.
    {"Pi", [](uint16_t, uint32_t, Value* out) { return PutReal(3.1415926536, out); }},
    {"e", [](uint16_t, uint32_t, Value* out) { return PutReal(2.718281828459045, out); }},
    {"Tab", [](uint16_t, uint32_t, Value* out) { return CharText('\t', out); }},
    {"Return", [](uint16_t, uint32_t, Value* out) { return CharText('\r', out); }},
    {"Machine", [](uint16_t, uint32_t, Value* out) { return PutInteger(kMachineIbmPc, out); }},
    {"OSNumber", [](uint16_t, uint32_t, Value* out) { return PutInteger(kOsWindows, out); }},
    {"MachineName", [](uint16_t, uint32_t, Value* out) { return ResourceText(kStringMachineName, out); }},
    {"OSName", [](uint16_t, uint32_t, Value* out) { return ResourceText(kStringOsName, out); }},
    {"OSVersion", [](uint16_t, uint32_t, Value* out) { return PutText(GetOsInfo()->text, out); }},
    {"AppType", [](uint16_t, uint32_t, Value* out) { return PutInteger(kAppType32Bit, out); }},
    {"AppTypeName", [](uint16_t, uint32_t, Value* out) { return ResourceText(kStringAppTypeName, out); }},
    {"Version",
     [](uint16_t, uint32_t, Value* out) {
       char text[128];
       GetVersionText(text, sizeof text);
       return PutText(text, out);
     }},
    {"RuntimeName", [](uint16_t, uint32_t, Value* out) { return PutText(kRuntimeName, out); }},
    {"RuntimeLanguage", [](uint16_t, uint32_t, Value* out) { return PutText(kRuntimeLanguage, out); }},
    {"CreatorProgram", [](uint16_t, uint32_t, Value* out) { return ResourceText(kStringCreatorProgram, out); }},
    {"MemoryAvailable", [](uint16_t, uint32_t, Value* out) { return PutInteger(MemAvailableBytes(), out); }},
    {"ListSeparator", [](uint16_t, uint32_t, Value* out) { return CharText(g_locale.list_char, out); }},
    {"DecimalCharacter", [](uint16_t, uint32_t, Value* out) { return CharText(g_locale.decimal_char, out); }},
    {"FileTitle",
     [](uint16_t, uint32_t, Value* out) {
       char title[kPathText] = "";
       Shell().GetPieceTitle(title, sizeof title);
       return PutText(title, out);
     }},
    // Media.
    {"SoundPlaying", [](uint16_t, uint32_t, Value* out) { return PutFlag(Engine().IsSoundPlaying() != 0, out); }},
    {"MoviePlaying", [](uint16_t, uint32_t, Value* out) { return PutFlag(Engine().IsMoviePlaying(0) != 0, out); }},
    {"SoundAvailable", [](uint16_t, uint32_t, Value* out) { return PutInteger(Engine().GetWaveOutDeviceCount(), out); }},
    {"SoundBytes", SoundBytes},
    {"MediaPosition", MediaState<Media::kPosition>},
    {"MediaPlaying", MediaState<Media::kPlaying>},
    {"MediaLength", MediaState<Media::kLength>},
    {"MediaRate", MediaState<Media::kRate>},
    {"DVDState", [](uint16_t, uint32_t, Value* out) { return PutInteger(Modules().DvdGetState(), out); }},
    {"DVDCurrentTime", [](uint16_t, uint32_t, Value* out) { return PutInteger(Modules().DvdGetCurrentTimeSecs(), out); }},
    {"DVDTotalTime", [](uint16_t, uint32_t, Value* out) { return PutInteger(Modules().DvdGetTitleTotalTimeSecs(), out); }},
    // The engine's settings.
    {"TimeOutLimit", [](uint16_t, uint32_t, Value* out) { return PutReal(Engine().GetTimeOutLimit(), out); }},
    {"TimeOutRemaining", [](uint16_t, uint32_t, Value* out) { return PutReal(Engine().GetTimeOutRemaining(), out); }},
    {"Resume", [](uint16_t, uint32_t, Value* out) { return PutFlag(Engine().GetResumeEnabled() != 0, out); }},
    {"ResumeIcon", PieceIcon<&EngineServices::GetResumeIcon>},
    {"ExitIcon", PieceIcon<&EngineServices::GetExitIcon>},
    {"IconLog", [](uint16_t, uint32_t, Value* out) { return PutInteger(Engine().GetIconLogLength(), out); }},
    {"GlobalTempo", GlobalTempo},
    {"EventQueue", EventQueue},
    {"EventLastMatched", EventLastMatched},
    {"Preroll", Preroll},
    // Files and folders.
    {"FileName", [](uint16_t, uint32_t, Value* out) { return FolderText(&EngineServices::GetPieceFileNameText, out); }},
    {"FileSize", FileSize},
    {"DiskBytes", DiskBytes},
    {"FileLocation", Location<&EngineServices::GetFileLocationText, 0, false>},
    {"UserApplicationData", Location<&EngineServices::GetUserDataPathText, 0, false>},
    {"RecordsLocation", Location<&EngineServices::GetRecordsLocationText, kRefusedRecordsLocation, true>},
    {"OrigWorkingDirectory", Location<&EngineServices::GetOrigWorkingDirText, kRefusedOrigWorkingDirectory, true>},
    {"NetLocation", [](uint16_t, uint32_t, Value* out) { return FolderText(&EngineServices::GetNetLocationText, out); }},
    {"IOMessage", IoMessage},
    {"SearchPath", SearchPath},
    // The network.
    {"NetConnected", [](uint16_t, uint32_t, Value* out) { return PutInteger(1, out); }},
    {"NetBrowserName", Browser<0>},
    {"NetBrowserVersion", Browser<1>},
    {"NetBrowserVendor", BrowserVendor},
    // Tracking.
    {"CMITrackAllInteractions", [](uint16_t, uint32_t, Value* out) { return PutFlag(Engine().GetCmiTrackAllInteractions() != 0, out); }},
    {"CMIUserID", Tracking<1>},
    {"CMIUserName", Tracking<2>},
    {"CMIStatus", Tracking<4>},
    {"CMIScore", Tracking<5>},
    {"CMIAttemptCount", Tracking<6>},
    {"CMIData", Tracking<7>},
    {"CMIConfig", Tracking<8>},
    {"CMIPath", Tracking<9>},
    {"CMITime", Tracking<10>},
    {"CMICompleted", Tracking<11>},
    {"CMIStarted", Tracking<12>},
    {"CMIPassed", Tracking<21>},
    {"CMIFailed", Tracking<22>},
    {"CMICourseID", Tracking<23>},
    {"CMIObjCount", Tracking<24>},
    {"CMIMasteryScore", Tracking<38>},
    {"CMIAttempts", [](uint16_t, uint32_t, Value* out) { return SysVarLink().GetCmiAttemptsList(out), true; }},
    {"CMIObjectives", [](uint16_t, uint32_t, Value* out) { return SysVarLink().GetCmiObjectivesList(out), true; }},
};

// ---- setters --------------------------------------------------------------------------------------------------

std::string TextOf(const Value* value) {
  // Works on a copy because the caller still needs the value in its own type: SetUserName stores
  // it afterwards.
  Value copy;
  CopyValue(&copy, value);
  ConvertValue(&copy, kValueString);
  const char* text = LockValueText(&copy);
  // A null from the lock becomes the empty text. The characters are copied here because the unlock
  // and free that follow end the life of the pointer.
  std::string out = text ? text : "";
  UnlockValueText(&copy);
  FreeValue(&copy);
  return out;
}

// FirstName from a UserName: the text after the last "," (or the whole text) without leading blanks, up to
// the next blank.
void SetUserName(uint16_t id, uint32_t, Value* value) {
  const std::string name = TextOf(value);
  const char* start = name.c_str();
  // "Last, First Middle" leaves " First Middle", from which the blanks are skipped and "First" is
  // taken. Without a comma "First Last" also gives "First". With several commas the last one
  // counts.
  if (const char* comma = std::strrchr(start, ',')) start = comma + 1;
  while (*start == ' ' || *start == '\t') ++start;
  size_t length = 0;
  while (start[length] && start[length] != ' ' && start[length] != '\t') ++length;
  const std::string first(start, length);
  // The value passes to the store here, so the name had to be taken out before; afterwards value
  // is neither used nor freed.
  StoreSysVar(id, value);
  Value text;
  SetValueText(&text, first.c_str());
  // Stored even when it is empty, as after a name ending in a comma, so FirstName never keeps the
  // part of an earlier UserName.
  StoreSysVar(SysVarIdByName("FirstName"), &text);
}

void SetResume(uint16_t, uint32_t, Value* value) {
  // The number is read before the value is freed; the setters that follow keep the same order.
  const bool on = ValueInteger(value) != 0;
  FreeValue(value);
  // Without the option on the root icon the assignment has no effect, whether it turns Resume on
  // or off. The value has been freed by then in either case.
  if (NodeGetAttr(RootIcon(), kAttrResumeOption)) Engine().SetResumeEnabled(on ? 1 : 0);
}

void SetGlobalTempo(uint16_t id, uint32_t, Value* value) {
  // Stored first, because the engine entry is given no value and is only told to read the tempo.
  StoreSysVar(id, value);
  Engine().ReadGlobalTempo();
}

void SetEventsSuspended(uint16_t id, uint32_t, Value* value) {
  // The new value is in the store before the module is told to reset its current event.
  StoreSysVar(id, value);
  Modules().ResetCurrentKivoEvent();
}

template <void (*EngineServices::*Set)(uint32_t)>
void SetIcon(uint16_t, uint32_t, Value* value) {
  // The assigned number goes to the engine unchanged. PieceIcon reads back an index from there, so
  // bringing it down to one is left to the engine.
  const auto icon = static_cast<uint32_t>(ValueInteger(value));
  FreeValue(value);
  (Engine().*Set)(icon);
}

// CMITrackAllInteractions is also set through here: the engine gets the number itself, while the
// getter only tells whether it is other than 0.
template <void (*EngineServices::*Set)(int32_t)>
void SetNumber(uint16_t, uint32_t, Value* value) {
  const int32_t n = ValueInteger(value);
  FreeValue(value);
  (Engine().*Set)(n);
}

void SetTimeOutLimit(uint16_t id, uint32_t, Value* value) {
  const double seconds = ValueReal(value);
  FreeValue(value);
  Engine().SetTimeOutLimit(seconds);
  // Raised after the engine has the new limit, so whoever reacts to the event by reading
  // TimeOutLimit asks an engine already told of it.
  Engine().RaiseEvent(kEventVariableChanged, id);
}

void SetPreroll(uint16_t id, uint32_t icon, Value* value) {
  // The icon's record takes the value over.
  if (!SetIconPreroll(icon, value)) FreeValue(value);
  Engine().RaiseEvent(kEventVariableChanged, id);
}

// The tracking writers: a logical calls its function only when true (or one of two by its truth); a text
// or number is handed on.
void Track(int function, int argc, Value* argv) {
  // The answer is not wanted, but it may hold something, so it is cleared before the call and
  // freed after it.
  Value result;
  ClearValue(&result);
  SysVarLink().CallTrackingFunction(&result, argc, function, argc ? argv : nullptr);
  FreeValue(&result);
}

// A function number of 0 means that this side makes no call. CMIFailed is <42, 41> and CMIPassed
// <41, 42>, so failing set to true and passing set to false both call 42. CMICompleted is <18, 0>:
// true calls 18, false does nothing.
template <int WhenTrue, int WhenFalse>
void TrackFlag(uint16_t, uint32_t, Value* value) {
  const bool on = ValueInteger(value) != 0;
  FreeValue(value);
  if (on && WhenTrue) Track(WhenTrue, 0, nullptr);
  if (!on && WhenFalse) Track(WhenFalse, 0, nullptr);
}

template <int Function, int Type>
void TrackValue(uint16_t, uint32_t, Value* value) {
  // Converts in place, which is allowed because the setter owns the value.
  ConvertValue(value, Type);
  // The value itself serves as the argument list of one entry. It is freed right after the call,
  // so the pointer is good only during it.
  Track(Function, 1, value);
  FreeValue(value);
}

// Each setter must use up its value by storing it, handing it on or freeing it. The tracking
// numbers differ from those for reading: CMIStatus is read with function 4 and written with 14,
// CMIScore with 5 and 15.
const SysVarSetter kSetters[] = {
    {"UserName", SetUserName},
    {"Resume", SetResume},
    {"TimeOutLimit", SetTimeOutLimit},
    {"ResumeIcon", SetIcon<&EngineServices::SetResumeIcon>},
    {"ExitIcon", SetIcon<&EngineServices::SetExitIcon>},
    {"IconLog", SetNumber<&EngineServices::SetIconLogLength>},
    {"GlobalTempo", SetGlobalTempo},
    {"EventsSuspended", SetEventsSuspended},
    {"Preroll", SetPreroll},
    {"CMITrackAllInteractions", SetNumber<&EngineServices::SetCmiTrackAllInteractions>},
    {"CMICompleted", TrackFlag<18, 0>},
    {"CMIData", TrackValue<16, kValueString>},
    {"CMIFailed", TrackFlag<42, 41>},
    {"CMILoggedOut", TrackFlag<44, 0>},
    {"CMIPassed", TrackFlag<41, 42>},
    {"CMIReadComplete", TrackFlag<20, 0>},
    {"CMIScore", TrackValue<15, kValueInteger>},
    {"CMIStarted", TrackFlag<19, 0>},
    {"CMIStatus", TrackValue<14, kValueString>},
    {"CMITime", TrackValue<17, kValueInteger>},
    {"CMITimedOut", TrackFlag<43, 0>},
};

}  // namespace

// Both spans look at constant tables that last as long as the program, so they may be kept.
std::span<const SysVarGetter> SystemGetters() { return kGetters; }
std::span<const SysVarSetter> SystemSetters() { return kSetters; }

// ---- the seams' defaults ------------------------------------------------------------------------------------

SysVarLinks::SysVarLinks() {
  // The leading :: is needed: inside the constructor the bare name means the member, which would
  // be assigned to itself.
  CallTrackingFunction = ::CallTrackingFunction;
  GetCmiAttemptsList = ::GetCmiAttemptsList;
  GetCmiObjectivesList = ::GetCmiObjectivesList;
  BrowserInfo = ChannelBrowserInfo;
}

SysVarLinks& SysVarLink() {
  // Made at the first call, so the defaults are in place whatever the order in which other globals
  // are set up. Handed out by reference, so an entry replaced through it is used by later calls.
  static SysVarLinks links;
  return links;
}

// ---- pure helpers -----------------------------------------------------------------------------------------

int BrowserVendorOf(const char* table, const char* user_agent, char* out, int size) {
  // With no room even for the terminator nothing is written.
  if (!out || size <= 0) return 0;
  const std::string agent = user_agent ? user_agent : "";
  std::string vendor = "Unknown";
  const std::string all = table ? table : "";
  bool found = false;
  // The bound includes the size itself, so the last entry is handled and at then moves past the
  // end. An empty table, or a ";" at its end, gives one empty entry, which is skipped.
  for (size_t at = 0; at <= all.size() && !found;) {
    // find gives the largest size_t when there is no further ";", and min turns that into the end
    // of the table.
    const size_t end = std::min(all.find(';', at), all.size());
    const std::string entry = all.substr(at, end - at);
    // Moved on before the checks, so that a skipped entry cannot be met again.
    at = end + 1;
    const size_t colon = entry.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    // Only the first ":" divides an entry; later ones belong to the keywords.
    const std::string keywords = entry.substr(colon + 1);
    for (size_t k = 0; k <= keywords.size() && !found;) {
      const size_t kend = std::min(keywords.find(',', k), keywords.size());
      const std::string keyword = keywords.substr(k, kend - k);
      k = kend + 1;
      if (keyword.empty()) continue;
      // The search respects case, and "*" works only as a whole keyword; inside a longer one it is
      // an ordinary character. As the first hit ends the search, "A:Foo;B:*" gives A for an agent
      // containing "Foo" and B for others, and entries after B are not reached.
      if (keyword == "*" || agent.find(keyword) != std::string::npos) {
        vendor = entry.substr(0, colon);
        found = true;
      }
    }
  }
  // Leaves room for the terminator: "Unknown" with a size of 4 is written as "Unk" and gives 3.
  const int n = std::min(static_cast<int>(vendor.size()), size - 1);
  std::memcpy(out, vendor.data(), static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

std::string ComposeSearchPath(const char* piece, const char* section, const char* directory) {
  std::string path;
  for (const char* part : {piece, section, directory}) {
    if (!part || !*part) continue;
    // One character is set aside for the ";" when something is already there: after 29990
    // characters the next part may have 30000 - 29990 - 1 = 9.
    const int32_t room = kSearchPathMax - static_cast<int32_t>(path.size()) - (path.empty() ? 0 : 1);
    // The clip can come out shorter than the room when a double-byte character would straddle the
    // limit.
    const int32_t n = room > 0 ? StrClipLength(part, room) : 0;
    // Ends the joining: once a part does not fit, the later ones are not tried, so a short one
    // cannot slip in ahead of its turn.
    if (n <= 0) break;
    // Added only when it is certain that characters follow, so the path never ends in a separator
    // put in here.
    if (!path.empty()) path += ';';
    path.append(part, static_cast<size_t>(n));
  }
  return path;
}

// The DVD functions: relays to the DVD playback module of Modules(), which answers 0 for everything
// while its library is not loaded.
#include "expr/sfdvd.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"
#include "modules/services.h"
#include "display/services.h"
#include "shell/services.h"

namespace {

// The buffer in DvdAction adds one byte for the terminating zero.
constexpr int kActionNameMax = 40;
constexpr int32_t kMenuBarTop = 21;
// Scripts count volume from 0 (silent) to 100 (full), while the module is handed the distance from
// full, so both volume functions subtract from this.
constexpr int32_t kFullVolume = 100;

int32_t Int(const Value* v) { return ValueAsInteger(v); }

// Pairs a lowercase word with the module call it starts. A null call marks the word that DvdAction
// handles itself, because that call needs the calling icon as an argument.
struct DvdActionWord {
  const char* word;
  int32_t (*ModulesServices::*call)();
};
// DvdAction lowercases the name before an exact comparison, so a word added here must be lowercase
// or it can never match.
const DvdActionWord kActions[] = {
    {"play", &ModulesServices::DvdPlay},
    {"pause", &ModulesServices::DvdPause},
    {"stop", &ModulesServices::DvdStop},
    {"end", nullptr},
    {"rewind", &ModulesServices::DvdRewind},
    {"fastforward", &ModulesServices::DvdFastForward},
    {"framestep", &ModulesServices::DvdFrameStep},
    {"nextchapter", &ModulesServices::DvdNextChapter},
    {"prevchapter", &ModulesServices::DvdPrevChapter},
    {"replaychapter", &ModulesServices::DvdReplayChapter},
    {"fullscreen", &ModulesServices::DvdFullScreen},
    {"titlemenu", &ModulesServices::DvdTitleMenu},
    {"rootmenu", &ModulesServices::DvdRootMenu},
};

// Takes its word as a symbol, not as a string. A missing argument, another value type or a word
// not in kActions gives 0 without reaching the module.
int32_t DvdAction(int argc, Value* argv) {
  if (argc < 1 || ValueType(&argv[0]) != kValueSymbol) return 0;
  char name[kActionNameMax + 1] = {};
  SymbolName(ValueRefId(&argv[0]), name, sizeof name);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char* c = name; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  for (const DvdActionWord& a : kActions) {
    if (std::strcmp(a.word, name) != 0) continue;
    // Ending playback resets the DVD properties of the icon that plays it.
    if (!a.call) return Modules().DvdEnd(GetCallingIcon());
    return (Modules().*a.call)();
  }
  return 0;
}

// Clamps before inverting: 30 is sent as 70, 150 counts as 100 and is sent as 0, and a missing
// argument counts as 0 and is sent as 100.
int32_t DvdSetVolume(int argc, Value* argv) {
  const int32_t level = std::clamp(argc > 0 ? Int(&argv[0]) : 0, 0, kFullVolume);
  return Modules().DvdSetVolume(kFullVolume - level);
}

// Inverse of DvdSetVolume: a module value of 70 reads as 30. A negative answer is raised to 0 and
// so reads as 100, while one above 100 reads as 0.
int32_t DvdGetVolume(int, Value*) {
  const int32_t v = std::max(Modules().DvdGetVolume(), 0);
  return v > kFullVolume ? 0 : kFullVolume - v;
}

// The member pointer is a template argument, so each instance is an ordinary function that can be
// registered as a handler. A missing argument is passed on as 0.
template <int32_t (*ModulesServices::*Call)(int32_t)>
int32_t WithFlag(int argc, Value* argv) {
  return (Modules().*Call)(argc > 0 ? Int(&argv[0]) : 0);
}

template <int32_t (*ModulesServices::*Call)()>
int32_t Plain(int, Value*) {
  return (Modules().*Call)();
}

// Exactly seven arguments select the call with an end. Any other count from four up uses just the
// first four, and fewer than four do nothing and give 0.
int32_t DvdPlaytime(int argc, Value* argv) {
  int32_t a[7] = {};
  for (int i = 0; i < std::min(argc, 7); ++i) a[i] = Int(&argv[i]);
  if (argc == 7) return Modules().DvdPlayTimeTo(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
  if (argc >= 4) return Modules().DvdPlayTime(a[0], a[1], a[2], a[3]);
  return 0;
}

int32_t WindowSize(const char* name) {
  Value v;
  ClearValue(&v);
  GetSysVarValue(GetCallingIcon(), SysVarIdByName(name), 0, &v);
  return ValueAsInteger(&v);
}

// Arguments are left, top, width, height and a text. The menu bar moves the top down only when no
// position was given; an explicit position is used as it stands.
int32_t DvdCreate(int argc, Value* argv) {
  int32_t left = 0, top = 0;
  if (argc >= 2) {
    left = Int(&argv[0]);
    top = Int(&argv[1]);
  } else if (Shell().IsMenuBarShown()) {
    top = kMenuBarTop;
  }
  int32_t width = argc >= 4 ? Int(&argv[2]) : 0;
  int32_t height = argc >= 4 ? Int(&argv[3]) : 0;
  // Width and height are replaced together: a request for 640 by 0 takes both from the window, not
  // just the height.
  if (width < 1 || height < 1) {
    width = WindowSize("WindowWidth");
    height = WindowSize("WindowHeight");
  }
  std::string text;
  if (argc >= 5) {
    const char* t = LockValueText(&argv[4]);
    text = t ? t : "";
    UnlockValueText(&argv[4]);
  }
  return Modules().DvdCreate(Display().PresentationWindowHandle, left, top, width, height, text.c_str()) ? 1 : 0;
}

// A title of 0, or none, plays the chapter through the call without a title; (2, 5) plays chapter
// 5 in title 2.
int32_t DvdPlayChapter(int argc, Value* argv) {
  const int32_t title = argc > 0 ? Int(&argv[0]) : 0;
  const int32_t chapter = argc > 1 ? Int(&argv[1]) : 0;
  return title ? Modules().DvdPlayChapterInTitle(title, chapter) : Modules().DvdPlayChapter(chapter);
}

double DvdDirectX(int, Value*) { return static_cast<double>(Modules().DvdDirectX()); }

// The argument is only a fallback: a drive reported by the module replaces it, cut to two
// characters. With neither there is no text block and the result is 0.
MemHandle DvdGetDrive(int argc, Value* argv) {
  std::string text;
  if (argc > 0) {
    const char* t = LockValueText(&argv[0]);
    text = t ? t : "";
    UnlockValueText(&argv[0]);
  }
  char drive[8] = {};
  if (Modules().DvdGetDrive(drive) && drive[0]) text.assign(drive, strnlen(drive, 2));
  return text.empty() ? 0 : NewTextResult(text.c_str(), text.size());
}

}  // namespace

void InstallDvdFunctions() {
  SetSysFuncHandler(31366, DvdAction);
  SetSysFuncHandler(31367, DvdSetVolume);
  SetSysFuncHandler(31368, WithFlag<&ModulesServices::DvdMute>);
  SetSysFuncHandler(31369, DvdPlaytime);
  SetSysFuncHandler(31370, DvdCreate);
  SetSysFuncHandler(31371, DvdPlayChapter);
  SetSysFuncHandler(31372, WithFlag<&ModulesServices::DvdShow>);
  SetSysFuncHandler(31373, WithFlag<&ModulesServices::DvdEnableCaptions>);
  SetSysFuncHandler(31374, WithFlag<&ModulesServices::DvdSelectButton>);
  SetSysFuncHandler(31375, Plain<&ModulesServices::DvdGetCurrentChapter>);
  SetSysFuncHandler(31376, Plain<&ModulesServices::DvdGetTitles>);
  SetSysFuncHandler(31377, Plain<&ModulesServices::DvdGetCurrentTitle>);
  SetSysFuncHandler(31378, WithFlag<&ModulesServices::DvdGetChapters>);
  SetSysFuncHandler(31379, DvdGetVolume);
  SetSysFuncHandler(31380, DvdDirectX);
  SetSysFuncTextHandler(31386, DvdGetDrive);
}

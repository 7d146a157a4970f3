#include "expr/sfole.h"

#include <cctype>
#include <string>

#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/sfuncs.h"
#include "modules/services.h"

namespace {

constexpr int kVerbTextMax = 40;
constexpr int kTriggerVerbMax = 39;

// The OLE object of the icon the first argument names; null unless it is a Display or Interaction icon
// showing one.
DisplayObject* OleObjectOf(uint32_t icon) {
  if (!icon || !NodeIsValid(icon)) return nullptr;
  const uint32_t type = NodeGetType(icon);
  if (type != kNodeDisplay && type != kNodeInteraction) return nullptr;
  return Display().GetIconOleObject(icon);
}

DisplayObject* ObjectArgument(int argc, Value* argv) {
  if (argc < 1 || ValueType(&argv[0]) != kValueInteger) return nullptr;
  return OleObjectOf(static_cast<uint32_t>(ValueInteger(&argv[0])));
}

// An optional integer argument, or the default when it is absent or not an integer.
int32_t OptionalInt(int argc, Value* argv, int n, int32_t otherwise) {
  return argc > n && ValueType(&argv[n]) == kValueInteger ? ValueInteger(&argv[n]) : otherwise;
}

// A verb's text as a menu shows it: the "&" marks dropped, at most max characters.
std::string VerbText(const char* raw, int max) {
  std::string out;
  for (const char* c = raw; *c && static_cast<int>(out.size()) < max; ++c)
    if (*c != '&') out.push_back(*c);
  return out;
}

MemHandle Text(const std::string& s) { return s.empty() ? 0 : NewTextResult(s.data(), s.size()); }

MemHandle GetObjectVerbs(int argc, Value* argv) {
  DisplayObject* o = argc > 0 ? ObjectArgument(argc, argv) : OleObjectOf(Engine().ContextIcon);
  if (!o) return 0;
  std::string all;
  const int32_t count = Modules().OleObjectVerbCount(o);
  for (int32_t n = 1; n <= count; ++n) {
    char raw[256] = {};
    Modules().OleObjectGetVerb(o, n, raw, sizeof raw);
    raw[sizeof raw - 1] = 0;
    all += VerbText(raw, kVerbTextMax);
    all += '\r';
  }
  return Text(all);
}

// Verbs are not run: a verb starts the object's server program, named by the piece's data with no
// check, so objects stay as they were stored.
int32_t DoVerb(int, Value*) { return 0; }

int32_t Iconize(int argc, Value* argv) {
  if (DisplayObject* o = ObjectArgument(argc, argv)) Modules().OleObjectIconize(o, OptionalInt(argc, argv, 1, 1));
  return 0;
}

int32_t SetAutoUpdate(int argc, Value* argv) {
  if (DisplayObject* o = ObjectArgument(argc, argv))
    Modules().OleObjectSetAutoUpdate(o, OptionalInt(argc, argv, 1, 1));
  return 0;
}

int32_t UpdateNow(int argc, Value* argv) {
  if (DisplayObject* o = ObjectArgument(argc, argv)) Modules().OleObjectUpdateNow(o);
  return 0;
}

int32_t SetTrigger(int argc, Value* argv) {
  if (DisplayObject* o = ObjectArgument(argc, argv)) Modules().OleObjectSetTrigger(o, OptionalInt(argc, argv, 1, 0));
  return 0;
}

int32_t GetTrigger(int argc, Value* argv) {
  DisplayObject* o = ObjectArgument(argc, argv);
  return o ? Modules().OleObjectGetTrigger(o) : 0;
}

int32_t SetTriggerVerb(int argc, Value* argv) {
  DisplayObject* o = ObjectArgument(argc, argv);
  if (!o) return 0;
  std::string verb;
  if (argc > 1 && ValueType(&argv[1]) == kValueString) {
    const char* t = LockValueText(&argv[1]);
    verb = t ? t : "";
    UnlockValueText(&argv[1]);
  }
  Modules().OleObjectSetTriggerVerb(o, argc > 1 && ValueType(&argv[1]) == kValueString ? verb.c_str() : nullptr);
  return 0;
}

MemHandle GetTriggerVerb(int argc, Value* argv) {
  DisplayObject* o = ObjectArgument(argc, argv);
  if (!o) return 0;
  char raw[256] = {};
  Modules().OleObjectGetTriggerVerb(o, raw, sizeof raw);
  raw[sizeof raw - 1] = 0;
  return Text(VerbText(raw, kTriggerVerbMax));
}

}  // namespace

void InstallOleFunctions() {
  SetSysFuncTextHandler(31167, GetObjectVerbs);
  SetSysFuncHandler(31159, DoVerb);
  SetSysFuncHandler(31160, Iconize);
  SetSysFuncHandler(31161, SetAutoUpdate);
  SetSysFuncHandler(31162, UpdateNow);
  SetSysFuncHandler(31163, SetTrigger);
  SetSysFuncHandler(31164, GetTrigger);
  SetSysFuncHandler(31165, SetTriggerVerb);
  SetSysFuncTextHandler(31166, GetTriggerVerb);
}

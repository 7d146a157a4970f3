// The JavaScript host's classes: Icon, the value classes, and pv with the system functions as methods
// and the system and user variables as properties; the natives behind them.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "base/node.h"
#include "engine/services.h"
#include "expr/ev_extrn.h"
#include "expr/ev_sfunc.h"
#include "expr/exvar.h"
#include "expr/javas.h"
#include "expr/javas_int.h"
#include "expr/sysvar.h"
#include "expr/var.h"

namespace jshost {

namespace {

// At most this many arguments reach a system function from a script.
constexpr unsigned kMaxScriptArgs = 10;
constexpr int kVariableNameSize = 41;
constexpr unsigned kVariableAttrs = JSPROP_ENUMERATE | JSPROP_PERMANENT;

// The private data of an Icon object.
struct ScriptIconPrivate {
  uint32_t icon = 0;
};
int g_live_icons = 0;

void IconFinalize(JS::GCContext*, JSObject* obj) {
  auto* p = JS::GetMaybePtrFromReservedSlot<ScriptIconPrivate>(obj, 0);
  if (!p) return;
  delete p;
  --g_live_icons;
}

const JSClassOps kIconOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IconFinalize, nullptr, nullptr, nullptr};

// The methods of Icon and the number of arguments each declares.
struct IconMethodSpec {
  const char* name;
  unsigned arity;
};
const IconMethodSpec kIconMethods[] = {
    {"IconParent", 0},       {"IconPrev", 0},          {"ChildNumToID", 2},      {"IconFirstChild", 1},
    {"IconLastChild", 1},    {"IconNext", 0},          {"PageContaining", 0},    {"BuildDisplay", 1},
    {"CallScriptIcon", 3},   {"CallSprite", 2},        {"CallIcon", 2},          {"ChildIDToNum", 1},
    {"DisplayIcon", 0},      {"DisplayIconNoErase", 0}, {"DisplayResponse", 0},  {"EraseIcon", 0},
    {"EraseResponse", 0},    {"GetCalc", 0},           {"GetExternalMedia", 0},  {"GetIconContents", 0},
    {"GetIconProperty", 1},  {"GetMovieInstance", 0},  {"GetPostPoint", 1},      {"GetPostSize", 1},
    {"GetSpriteProperty", 1}, {"GoTo", 0},             {"IconNumChildren", 1},   {"IconTitle", 0},
    {"IconTitleShort", 0},   {"IconType", 0},          {"ImportMedia", 1},       {"Keywords", 0},
    {"MediaPause", 1},       {"MediaPlay", 0},         {"MediaSeek", 1},         {"NetPreload", 0},
    {"OpenIcon", 0},         {"Overlapping", 1},       {"Preload", 0},           {"ReplaceSelection", 0},
    {"SelectIcon", 1},       {"SetCalc", 2},           {"SetEmpty", 1},          {"SetHotObject", 1},
    {"SetIconProperty", 2},  {"SetIconTitle", 1},      {"SetKeyboardFocus", 0},  {"SetMotionObject", 1},
    {"SetPasteHand", 1},     {"SetPostPoint", 2},      {"SetPostSize", 2},       {"SetSpriteProperty", 2},
    {"SetTargetObject", 1},  {"TimeOutGoTo", 0},       {"Unload", 0},
};
static_assert(sizeof kIconMethods / sizeof kIconMethods[0] == 55);

// The methods whose result names an icon, given back as an Icon object.
const char* const kNavigationMethods[] = {"IconPrev",      "IconParent", "ChildNumToID",  "IconFirstChild",
                                          "IconLastChild", "IconNext",   "PageContaining"};
// The functions after which the script ends: they change what runs.
const char* const kJumpFunctions[] = {"GoTo",     "JumpFile", "JumpFileReturn", "JumpOut",
                                      "Quit",     "QuitRestart", "Restart",     "ResumeFile"};

// Whether the function of an id is on the list (the ids are the table's, looked up once).
template <size_t N>
bool Listed(const char* const (&list)[N], uint32_t id) {
  static uint32_t ids[N] = {};
  static bool known = false;
  if (!known) {
    for (size_t i = 0; i < N; ++i) ids[i] = SysFuncIdByName(list[i]);
    known = true;
  }
  for (uint32_t listed : ids)
    if (listed && listed == id) return true;
  return false;
}

uint32_t FileScope() { return static_cast<uint32_t>(Engine().CurrentPieceFile) << 16; }

// The function id kept with a native's function object, and its name.
uint32_t CalleeId(JSObject& callee) {
  if (!js::FunctionHasNativeReserved(&callee)) return 0;
  const JS::Value& v = js::GetFunctionNativeReserved(&callee, 0);
  return v.isInt32() ? static_cast<uint32_t>(v.toInt32()) : 0;
}

std::string CalleeName(JSContext* cx, JSObject& callee) {
  JSFunction* fun = JS_GetObjectFunction(&callee);
  return fun ? ScriptText(cx, JS_GetFunctionId(fun)) : std::string();
}

// The scope a property reaches from its object: the piece's file for pv, else the object's icon.
uint32_t ScopeOf(const JS::CallArgs& args, uint32_t* icon) {
  *icon = 0;
  if (args.thisv().isObject()) *icon = IconOfObject(&args.thisv().toObject());
  return *icon ? *icon : FileScope();
}

// ---- The calls into the system.

// CallRuntimeFromScript's body: the function (its id; its name, read only when needed) with the arguments
// given.
bool CallRuntimeWith(JSContext* cx, uint32_t id, JSObject& callee, const JS::HandleValueArray& argv,
                     JS::MutableHandleValue rval) {
  const int least = FunctionIdKind(id) == 2 ? SysFuncMinArgs(id) : 0;
  if (static_cast<int>(argv.length()) < least) {
    const std::string name = CalleeName(cx, callee);
    JS_ReportErrorUTF8(cx, least == 1 ? "Function %s takes a minimum of %d arg" : "Function %s takes a minimum of %d args",
                       name.c_str(), least);
    return false;
  }
  const size_t n = argv.length() < kMaxScriptArgs ? argv.length() : kMaxScriptArgs;
  Value values[kMaxScriptArgs];
  for (Value& v : values) ClearValue(&v);
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) ok = ScriptToValue(cx, &values[i], argv[i]);
  Value result;
  ClearValue(&result);
  if (ok) {
    const uint32_t context = Engine().ContextIcon;
    if (FunctionIdKind(id) == 2) {
      CallSysFuncChecked(context, id, static_cast<int>(n), values, &result);
    } else {
      uint16_t external = 0;
      if (ExternalFunctionByName(context, CalleeName(cx, callee).c_str(), &external) == 0)
        CallExternalChecked(context, external, static_cast<int>(n), values, &result);
    }
  }
  for (Value& v : values) FreeValue(&v);
  if (ok) ok = ValueToScript(cx, &result, rval);
  FreeValue(&result);
  return ok && !Listed(kJumpFunctions, id);
}

bool CallRuntimeFromScript(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  uint32_t id = CalleeId(args.callee());
  if (!id) id = SysFuncIdByName(CalleeName(cx, args.callee()).c_str());
  return CallRuntimeWith(cx, id, args.callee(), args, args.rval());
}

// The native of every Icon method: the function with the object's icon put first.
bool ScriptNativeDispatch(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const uint32_t icon = args.thisv().isObject() ? IconOfObject(&args.thisv().toObject()) : 0;
  // An icon gone away ends the script without a report.
  if (!NodeIsValid(icon)) return false;
  uint32_t id = CalleeId(args.callee());
  if (!id) id = SysFuncIdByName(CalleeName(cx, args.callee()).c_str());
  JS::RootedValueVector all(cx);
  if (!all.append(JS::Int32Value(static_cast<int32_t>(icon)))) return false;
  for (unsigned i = 0; i < argc; ++i)
    if (!all.append(args[i])) return false;
  const bool ok = CallRuntimeWith(cx, id, args.callee(), all, args.rval());
  if (!Listed(kNavigationMethods, id)) return ok;
  Value v;
  ClearValue(&v);
  const bool converted = ScriptToValue(cx, &v, args.rval());
  const uint32_t found = ValueType(&v) == kValueInteger ? static_cast<uint32_t>(ValueInteger(&v)) : 0;
  FreeValue(&v);
  if (!converted) return false;
  args.rval().setNull();
  // The Icon is made for the icon found, so that its properties are that icon's variables.
  if (found && NodeIsValid(found)) {
    JSObject* obj = NewIconObject(cx, found);
    if (!obj) return false;
    args.rval().setObject(*obj);
  }
  return ok;
}

// ---- Property accessors.

// The variable an accessor serves (a system variable or a user variable of the piece) and the scope it
// reaches; false for an id outside its kind's range.
bool Accessed(const JS::CallArgs& args, bool system, uint16_t* id, uint32_t* scope, uint32_t* icon) {
  *id = static_cast<uint16_t>(CalleeId(args.callee()));
  const bool in_range = system ? *id >= kSysVarFirst && *id <= kSysVarLast : *id >= 1 && *id <= kUserVariableLast;
  if (!in_range) return false;
  *scope = ScopeOf(args, icon);
  return true;
}

bool PropertyGet(JSContext* cx, unsigned argc, JS::Value* vp, bool system) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  uint16_t id = 0;
  uint32_t scope = 0, icon = 0;
  if (!Accessed(args, system, &id, &scope, &icon)) return false;
  Value v;
  ClearValue(&v);
  // A view of the variable's value.
  if (system) GetSysVarValue(scope, id, 0, &v);
  else GetVariableValue(scope, id, icon, &v);
  return ValueToScript(cx, &v, args.rval());
}

bool PropertySet(JSContext* cx, unsigned argc, JS::Value* vp, bool system) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  uint16_t id = 0;
  uint32_t scope = 0, icon = 0;
  if (!Accessed(args, system, &id, &scope, &icon)) return false;
  Value v;
  ClearValue(&v);
  if (!ScriptToValue(cx, &v, args.get(0))) {
    FreeValue(&v);
    return false;
  }
  // The variable takes the value over.
  if (system) SetSysVarValue(scope, id, 0, &v);
  else SetVariableValue(scope, id, icon, &v);
  args.rval().setUndefined();
  return true;
}

bool SysVarPropertyGet(JSContext* cx, unsigned argc, JS::Value* vp) { return PropertyGet(cx, argc, vp, true); }
bool SysVarPropertySet(JSContext* cx, unsigned argc, JS::Value* vp) { return PropertySet(cx, argc, vp, true); }
bool VariablePropertyGet(JSContext* cx, unsigned argc, JS::Value* vp) { return PropertyGet(cx, argc, vp, false); }
bool VariablePropertySet(JSContext* cx, unsigned argc, JS::Value* vp) { return PropertySet(cx, argc, vp, false); }

// A function object for a native, with the id it serves kept in its reserved slot.
JSObject* NativeWithId(JSContext* cx, JSNative native, unsigned nargs, uint32_t id) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, nullptr);
  if (!fun) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, 0, JS::Int32Value(static_cast<int32_t>(id)));
  return obj;
}

// An accessor property named by code-page text; a name already held by a permanent property stays as it is.
bool DefineAccessor(JSContext* cx, JS::HandleObject obj, const char* name, JSNative get, JSNative set, uint32_t id) {
  JS::RootedObject getter(cx);
  JS::RootedObject setter(cx);
  getter = NativeWithId(cx, get, 0, id);
  if (set) setter = NativeWithId(cx, set, 1, id);
  if (!getter || (set && !setter)) return false;
  const std::u16string wide = CodePageToUtf16(name, std::strlen(name));
  // A read-only variable has no setter.
  if (!JS_DefineUCProperty(cx, obj, wide.data(), wide.size(), getter, setter, kVariableAttrs))
    JS_ClearPendingException(cx);
  return true;
}

using NameSet = std::set<std::string>;

// The system variables as properties: on pv all named ones, on Icon's prototype those that take an icon.
void DefineSysVarProperties(JSContext* cx, JS::HandleObject obj, bool iconOnly, const NameSet& taken) {
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id) {
    char name[kVariableNameSize] = {};
    VariableNameById(FileScope(), id, name, sizeof name);
    if (!name[0] || taken.count(name)) continue;
    if (iconOnly && SysVarArgumentKind(id) == 0) continue;
    DefineAccessor(cx, obj, name, Guarded<SysVarPropertyGet>, IsSysVarWritable(id) ? Guarded<SysVarPropertySet> : nullptr,
                   id);
  }
}

struct VariableWalk {
  JSContext* cx;
  JS::HandleObject obj;
  const NameSet* taken;
};

// The user variables of a scope (the piece's file, or an icon's own) as properties.
void DefineVariableProperties(JSContext* cx, JS::HandleObject obj, uint32_t scope, const NameSet* taken) {
  VariableWalk walk{cx, obj, taken};
  ForEachVariable(
      scope,
      [](uint32_t, uint16_t id, const char* name, void* context) -> int {
        auto* w = static_cast<VariableWalk*>(context);
        if (!name || !*name || id < 1 || id > kUserVariableLast) return 1;
        if (w->taken && w->taken->count(name)) return 1;
        DefineAccessor(w->cx, w->obj, name, Guarded<VariablePropertyGet>, Guarded<VariablePropertySet>, id);
        return 1;
      },
      &walk);
}

// ---- Constructors.

// The object a constructor fills: the new one, or one of the class when it is called as a function.
JSObject* ConstructedObject(JSContext* cx, const JS::CallArgs& args, const JSClass* cls, HostProto proto) {
  if (args.isConstructing()) return JS_NewObjectForConstructor(cx, cls, args);
  JS::RootedObject p(cx, Proto(proto));
  return JS_NewObjectWithGivenProto(cx, cls, p);
}

bool SetUpIcon(JSContext* cx, JS::HandleObject obj, uint32_t icon) {
  auto* p = new (std::nothrow) ScriptIconPrivate{icon};
  if (!p) return false;
  JS::SetReservedSlot(obj, 0, JS::PrivateValue(p));
  ++g_live_icons;
  DefineVariableProperties(cx, obj, icon, nullptr);
  return true;
}

bool ScriptIconConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject obj(cx, ConstructedObject(cx, args, &kIconClass, kProtoIcon));
  if (!obj) return false;
  // An argument that names no valid icon gives the context icon.
  uint32_t icon = Engine().ContextIcon;
  if (argc > 0 && args[0].isNumber()) {
    const double d = args[0].toNumber();
    if (d >= 1 && d <= 0xFFFFFFFFu && std::floor(d) == d && NodeIsValid(static_cast<uint32_t>(d)))
      icon = static_cast<uint32_t>(d);
  }
  if (!SetUpIcon(cx, obj, icon)) return false;
  args.rval().setObject(*obj);
  return true;
}

template <const JSClass* Cls, HostProto Which, int Count>
bool FieldsConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
  static const char* const kFields[][4] = {{"name", "value"}, {"left", "top", "right", "bottom"}, {"x", "y"}};
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject obj(cx, ConstructedObject(cx, args, Cls, Which));
  if (!obj) return false;
  const char* const* fields = Which == kProtoSymbol ? kFields[0] : Which == kProtoRect ? kFields[1] : kFields[2];
  for (int i = 0; i < Count; ++i)
    if (!JS_DefineProperty(cx, obj, fields[i], args.get(static_cast<unsigned>(i)), JSPROP_ENUMERATE)) return false;
  args.rval().setObject(*obj);
  return true;
}

}  // namespace

const JSClass kIconClass = {"Icon", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kIconOps,
                            nullptr, nullptr, nullptr};
const JSClass kSymbolClass = {"Symbol", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kRectClass = {"Rect", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kPointClass = {"Point", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kPropertyListClass = {"PropertyList", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kEventListClass = {"EventList", 0, nullptr, nullptr, nullptr, nullptr};
const JSClass kPvClass = {"pv_obj", 0, nullptr, nullptr, nullptr, nullptr};

uint32_t IconOfObject(JSObject* obj) {
  if (!obj || JS::GetClass(obj) != &kIconClass) return 0;
  const auto* p = JS::GetMaybePtrFromReservedSlot<ScriptIconPrivate>(obj, 0);
  return p ? p->icon : 0;
}

JSObject* NewIconObject(JSContext* cx, uint32_t icon) {
  JS::RootedObject proto(cx, Proto(kProtoIcon));
  JS::RootedObject obj(cx);
  obj = JS_NewObjectWithGivenProto(cx, &kIconClass, proto);
  if (!obj || !SetUpIcon(cx, obj, icon)) return nullptr;
  return obj;
}

bool InitHostClasses(JSContext* cx, JS::HandleObject global) {
  Host& h = H();
  // Icon: its methods, the declared IconID and the icon's system variables sit on the prototype.
  JS::RootedObject icon(cx);
  icon = JS_InitClass(cx, global, nullptr, &kIconClass, Guarded<ScriptIconConstruct>, 1, nullptr, nullptr, nullptr,
                      nullptr);
  if (!icon) return false;
  h.protos[kProtoIcon] = new JS::PersistentRootedObject(cx, icon);
  if (!JS_DefineProperty(cx, icon, "IconID", int32_t{0}, JSPROP_ENUMERATE)) JS_ClearPendingException(cx);
  NameSet methods;
  for (const IconMethodSpec& m : kIconMethods) {
    methods.insert(m.name);
    JSFunction* f = js::DefineFunctionWithReserved(cx, icon, m.name, Guarded<ScriptNativeDispatch>, m.arity, 0);
    if (f) js::SetFunctionNativeReserved(JS_GetFunctionObject(f), 0, JS::Int32Value(static_cast<int32_t>(SysFuncIdByName(m.name))));
  }
  DefineSysVarProperties(cx, icon, true, methods);

  struct ValueClass {
    const JSClass* cls;
    JSNative construct;
    unsigned arity;
    HostProto which;
  };
  const ValueClass classes[] = {
      {&kSymbolClass, Guarded<FieldsConstruct<&kSymbolClass, kProtoSymbol, 2>>, 2, kProtoSymbol},
      {&kRectClass, Guarded<FieldsConstruct<&kRectClass, kProtoRect, 4>>, 4, kProtoRect},
      {&kPointClass, Guarded<FieldsConstruct<&kPointClass, kProtoPoint, 2>>, 2, kProtoPoint},
      {&kPropertyListClass, Guarded<FieldsConstruct<&kPropertyListClass, kProtoPropertyList, 0>>, 0, kProtoPropertyList},
      {&kEventListClass, Guarded<FieldsConstruct<&kEventListClass, kProtoEventList, 0>>, 0, kProtoEventList},
  };
  for (const ValueClass& c : classes) {
    JSObject* proto = JS_InitClass(cx, global, nullptr, c.cls, c.construct, c.arity, nullptr, nullptr, nullptr, nullptr);
    if (proto) h.protos[c.which] = new JS::PersistentRootedObject(cx, proto);
    else JS_ClearPendingException(cx);
  }

  JS::RootedObject pv(cx, JS_DefineObject(cx, global, "pv", &kPvClass, JSPROP_ENUMERATE | JSPROP_PERMANENT));
  if (!pv) return false;
  h.pv = new JS::PersistentRootedObject(cx, pv);
  // A name that is a function's is its method: the method is defined last and the properties leave it.
  NameSet functions;
  for (uint32_t id = kSysFuncFirst; id <= kSysFuncLast; ++id) {
    const SysFuncEntry* e = SysFuncEntryOf(id);
    if (e && e->name && *e->name) functions.insert(e->name);
  }
  DefineSysVarProperties(cx, pv, false, functions);
  DefineVariableProperties(cx, pv, FileScope(), &functions);
  for (uint32_t id = kSysFuncFirst; id <= kSysFuncLast; ++id) {
    const SysFuncEntry* e = SysFuncEntryOf(id);
    if (!e || !e->name || !*e->name) continue;
    const uint32_t named = SysFuncIdByName(e->name);
    JSFunction* f = js::DefineFunctionWithReserved(cx, pv, e->name, Guarded<CallRuntimeFromScript>,
                                                   static_cast<unsigned>(SysFuncMinArgs(named)), 0);
    if (f) js::SetFunctionNativeReserved(JS_GetFunctionObject(f), 0, JS::Int32Value(static_cast<int32_t>(named)));
    else JS_ClearPendingException(cx);
  }
  // Scripts cannot call Test.
  JS::ObjectOpResult result;
  if (!JS_DeleteProperty(cx, pv, "Test", result)) JS_ClearPendingException(cx);
  return true;
}

}  // namespace jshost

int LiveScriptIconCount() { return jshost::g_live_icons; }

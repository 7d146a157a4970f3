// Inside the JavaScript host: the engine's headers, the host's state, its classes, the conversions and
// the guard every native runs under. Only the host's own files (expr/javas*.cpp) include this.
#pragma once
#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Stack.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "expr/eval.h"

namespace jshost {

// The classes scripts see; their records are the host's, so objects are recognised by class pointer.
extern const JSClass kGlobalClass;
extern const JSClass kIconClass;
extern const JSClass kSymbolClass;
extern const JSClass kRectClass;
extern const JSClass kPointClass;
extern const JSClass kPropertyListClass;
extern const JSClass kEventListClass;
extern const JSClass kPvClass;

enum HostProto { kProtoIcon, kProtoSymbol, kProtoRect, kProtoPoint, kProtoPropertyList, kProtoEventList, kProtoCount };

// A script's budget: when it began, the time spent in the system functions it called, and whether it ran
// out. Evaluations nest, each with its own.
struct Budget {
  uint32_t start = 0;
  uint32_t excluded = 0;
  uint32_t nativeStart = 0;
  int nativeDepth = 0;
  bool expired = false;
};

struct Host {
  JSContext* cx = nullptr;
  JS::PersistentRootedObject* global = nullptr;
  JS::PersistentRootedObject* pv = nullptr;
  JS::PersistentRootedObject* protos[kProtoCount] = {};
  uint32_t abortRequest = 0;
  uint32_t errorIcon = 0;
  int depth = 0;  // evaluations under way
  std::vector<Budget> budgets;
  // An exception (an internal error) raised inside a native, raised again after the outermost evaluation.
  std::exception_ptr pending;
};
Host& H();

JSObject* Proto(HostProto which);

// ---- Text.

// Code-page text to an engine string; false when memory ran out.
bool TextToScript(JSContext* cx, const char* text, size_t length, JS::MutableHandleValue out);
// An engine string as code-page text.
std::string ScriptText(JSContext* cx, JSString* s);
// UTF-16 of code-page text; UTF-8 of code-page text (file names for the engine) and back (its messages).
std::u16string CodePageToUtf16(const char* text, size_t length);
std::string CodePageToUtf8(const char* text);
std::string Utf8ToCodePage(const char* utf8);

// ---- Values both ways.

// The engine value of a Value (0 for what has no counterpart); false only when the engine stopped the
// script meanwhile or memory ran out with an exception pending.
bool ValueToScript(JSContext* cx, const Value* v, JS::MutableHandleValue out);
// A Value from an engine value, into a cleared out; false only when the script was stopped meanwhile.
bool ScriptToValue(JSContext* cx, Value* out, JS::HandleValue v);
// An integer as the engine takes it: int32 inside +-1,073,741,823, a double outside.
JS::Value IntegerToScript(int32_t n);

// ---- Classes and pv (javascls).

// Defines Icon and the value classes on the global and makes pv with its methods and properties.
bool InitHostClasses(JSContext* cx, JS::HandleObject global);
// A new Icon object for the icon, with the icon's own variables as its properties; null on failure.
JSObject* NewIconObject(JSContext* cx, uint32_t icon);
// The icon of an Icon object, 0 for any other object.
uint32_t IconOfObject(JSObject* obj);

// ---- The native boundary (javas).

// While a native runs, its time is not the script's.
class NativeScope {
 public:
  NativeScope();
  ~NativeScope();
  NativeScope(const NativeScope&) = delete;
  NativeScope& operator=(const NativeScope&) = delete;

 private:
  size_t level_;
};

// Every native runs through Guarded: nothing runs once an internal error is on its way out, the time is
// kept apart, and a C++ exception is caught here and kept for after the outermost evaluation.
template <JSNative F>
bool Guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
  Host& h = H();
  if (h.pending) return false;
  NativeScope scope;
  try {
    const bool ok = F(cx, argc, vp);
    if (h.pending) {
      JS_ClearPendingException(cx);
      return false;
    }
    return ok;
  } catch (...) {
    h.pending = std::current_exception();
    JS_ClearPendingException(cx);
    return false;
  }
}

}  // namespace jshost

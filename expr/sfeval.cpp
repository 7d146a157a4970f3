/*
 * Runs code that a script supplies at run time: expression text, script icons, script files,
 * JavaScript, and functions called on a target. Expression text is compiled to a code block,
 * evaluated and freed, and the outcome goes into the EvalStatus and EvalMessage system variables
 * through ReportEvalStatus. Script functions exchange data through two variables of an icon, set
 * before the run and read after it. Recursion is bounded by three shared counters: one nesting
 * depth for Eval and the JavaScript functions, and one argument count each for icon scripts and
 * text scripts. Script files are read through ReadScriptFile, which applies the origin check
 * before loading anything.
 */
#include "expr/sfeval.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/inetfsp.h"
#include "base/messag_w.h"
#include "base/node.h"
#include "base/str.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/ev_scan.h"
#include "expr/ev_scana.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/evrun.h"
#include "expr/exvar.h"
#include "expr/javas.h"
#include "expr/sffile.h"
#include "expr/sysvar.h"
#include "expr/var.h"
#include "plugin/urlutil.h"
#include "shell/services.h"

namespace {

// Ids of the functions here and of CopyList, whose deep copy the script functions use.
constexpr uint32_t kEval = 31054;
constexpr uint32_t kEvalAssign = 31068;
constexpr uint32_t kCallTarget = 31243;
constexpr uint32_t kCopyList = 31222;
constexpr uint32_t kCallScriptIcon = 31357;
constexpr uint32_t kCallScriptFile = 31361;
constexpr uint32_t kCallScriptString = 31362;
constexpr uint32_t kEvalJS = 31365;
constexpr uint32_t kJSGarbageCollect = 31383;
constexpr uint32_t kEvalJSFile = 31385;

// Statuses and texts of this family.
constexpr int32_t kStatusTooManyArgs = 15;
constexpr int32_t kStatusInternal = 18;
constexpr int32_t kStatusUnknownFunction = 21;
constexpr int32_t kStatusTooFewArgs = 29;
constexpr int32_t kStatusNotOnTarget = 47;
// CallTarget tests a range from this value up to kStatusUsingToolbox, so the numeric order of
// these two matters.
constexpr int32_t kStatusNoTarget = 48;
constexpr int32_t kStatusUsingToolbox = 51;
constexpr int32_t kStatusNotScriptIcon = 60;
constexpr int32_t kStatusNoResult = 61;
constexpr int32_t kStatusNoArgs = 62;
// Resource ids: the names of the two exchange variables are loaded as text, not fixed in the code.
constexpr int32_t kArgsName = 11968;
constexpr int32_t kResultName = 11969;
constexpr int32_t kInCallTarget = 7754;
// The node attribute of a script-function icon.
constexpr uint32_t kAttrScriptFunction = 0x2020780;

// A script from outside the piece's origin while not trusting.
constexpr int32_t kIoNotTrusting = 8020;

// Separate counters, so nested icon scripts do not use up the allowance of text scripts. Both
// return to the start value once all calls have ended.
int32_t g_icon_calls = kScriptCallStart;
int32_t g_text_calls = kScriptCallStart;
int g_eval_depth = 0;

uint16_t SysVar(const char* name) { return SysVarIdByName(name); }

void SetIntegerSysVar(uint32_t icon, const char* name, int32_t n) {
  Value v;
  SetValueInteger(n, &v);
  SetSysVarValue(icon, SysVar(name), 0, &v);
}

// Gives empty text for anything but a string value. The text is copied before the unlock, so the
// caller holds no pointer into the value.
std::string Text(const Value* v) {
  if (ValueType(v) != kValueString) return {};
  const char* p = LockValueText(v);
  std::string s = p ? p : "";
  UnlockValueText(v);
  return s;
}

// Zero stands for both a missing argument and an empty text, which lets EvaluateText treat the two
// alike as not given.
char FirstChar(int argc, Value* argv, int at) {
  if (argc <= at) return 0;
  const std::string s = Text(&argv[at]);
  return s.empty() ? 0 : s[0];
}

std::string ResourceText(int32_t id) {
  char buf[256] = {};
  LoadResString(buf, sizeof buf, id, 0);
  return buf;
}

bool IsObject(const Value* v) { return IsObjectValue(v); }

// A copy of a value; an object value copied deep, as CopyList copies it.
void CopyOut(uint32_t icon, const Value* from, Value* to) {
  ClearValue(to);
  if (!IsObject(from)) {
    CopyValue(to, from);
    return;
  }
  Value arg;
  CopyValue(&arg, from);
  CallSysFunc(icon, kCopyList, 1, &arg, to);
  FreeValue(&arg);
}

// One level of Eval, EvalAssign, EvalJS or EvalJSFile; refused when too deep.
class EvalLevel {
 public:
  // ok_ records whether this level was counted, so a refused level does not lower the depth on
  // destruction. Callers must test ok() before running anything.
  EvalLevel() : ok_(g_eval_depth < kMaxEvalNesting) {
    if (ok_) ++g_eval_depth;
  }
  ~EvalLevel() {
    if (ok_) --g_eval_depth;
  }
  EvalLevel(const EvalLevel&) = delete;
  EvalLevel& operator=(const EvalLevel&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

void ReportNesting(uint32_t icon) {
  ReportEvalStatus(icon, kEvalNestingStatus, EvalStatusMessage(kEvalNestingStatus, nullptr, 0, 0).c_str());
}

// A script-function counter held for one call: refused above its limit, else the argument count is added
// and taken off again however the call ends.
class CallCount {
 public:
  // The test comes before the addition: a counter exactly at the limit still admits a call with 3
  // arguments and then stands 3 above it, so the next nested call is refused.
  CallCount(int32_t& counter, int argc) : counter_(counter), argc_(argc), ok_(counter <= kScriptCallLimit) {
    if (ok_) counter_ += argc_;
  }
  ~CallCount() {
    if (ok_) counter_ -= argc_;
  }
  CallCount(const CallCount&) = delete;
  CallCount& operator=(const CallCount&) = delete;
  bool ok() const { return ok_; }

 private:
  int32_t& counter_;
  int argc_;
  bool ok_;
};

// The text of the script file *path names, in its place; false when the file gave none.
bool ScriptFileText(uint32_t icon, std::string* path) {
  // The block belongs to this function once returned, so it is freed on both the locked and the
  // unlocked path.
  MemHandle block = ReadScriptFile(icon, path->c_str());
  if (!block) return false;
  path->clear();
  if (const char* p = static_cast<const char*>(MemLock(block))) {
    // The length is bounded by the block size, so text without a terminating zero is not read past
    // its end; a zero inside the block ends the script there.
    path->assign(p, strnlen(p, static_cast<size_t>(MemSize(block))));
    MemUnlock(block);
  }
  MemFree(block);
  return true;
}

// ---- Eval and EvalAssign.

Value* EvaluateText(Value* result, int argc, Value* argv, int assign) {
  const uint32_t icon = GetCallingIcon();
  ClearValue(result);
  // Held until the function returns, so an Eval inside the evaluated text counts as one level
  // deeper.
  EvalLevel level;
  if (!level.ok()) {
    ReportNesting(icon);
    return result;
  }
  char decimal = 0, separator = 0;
  if (argc >= 2) decimal = FirstChar(argc, argv, 1);
  if (argc >= 3) separator = FirstChar(argc, argv, 2);
  // A decimal comma cannot also separate arguments, so the separator becomes a semicolon: 1,5;2
  // then reads as the two numbers 1.5 and 2. A separator given explicitly is kept.
  if (decimal == ',' && !separator) separator = ';';
  std::string source = argc >= 1 ? Text(&argv[0]) : std::string();
  // The compiler receives a writable buffer, so an untouched copy is kept for the error message,
  // where start and length must point into the text as the user wrote it.
  const std::string original = source;
  MemHandle code = 0;
  int32_t offset = 0, start = 0, length = 0;
  const int err = CompileExpression(icon, source.data(), &code, &offset, 0, decimal, separator, &start, &length);
  if (err) {
    ReportEvalStatus(icon, err, EvalStatusMessage(err, original.c_str(), start, length).c_str());
    return result;
  }
  const auto* p = static_cast<const uint8_t*>(MemLock(code));
  const int status = p ? EvaluateCode(icon, p, static_cast<uint32_t>(MemSize(code)), result, assign) : kStatusNoMemory;
  if (p) MemUnlock(code);
  MemFree(code);
  // Reported on success too: status 0 with an empty message wipes what an earlier failure left
  // behind.
  ReportEvalStatus(icon, status, status ? EvalStatusMessage(status, nullptr, 0, 0).c_str() : nullptr);
  return result;
}

Value* Eval(Value* result, int argc, Value* argv) { return EvaluateText(result, argc, argv, 0); }
Value* EvalAssign(Value* result, int argc, Value* argv) { return EvaluateText(result, argc, argv, 1); }

// ---- Script functions.

// Sets "Args" of the icon to the argument (deep-copied when asked); false when the icon has no such
// variable.
bool PassArgument(uint32_t icon, const Value* argument, bool copy) {
  const uint16_t id = VariableIdByName(icon, ResourceText(kArgsName).c_str());
  if (!id) return false;
  Value v;
  if (copy && IsObject(argument)) CopyOut(icon, argument, &v);
  else CopyValue(&v, argument);
  SetVariableValue(icon, id, icon, &v);
  return true;
}

// "Result" of the icon (deep-copied when it is an object value) into out; false when there is none.
bool ReadResult(uint32_t icon, Value* out) {
  const uint16_t id = VariableIdByName(icon, ResourceText(kResultName).c_str());
  if (!id) return false;
  Value view;
  ClearValue(&view);
  GetVariableValue(icon, id, icon, &view);
  CopyOut(icon, &view, out);
  return true;
}

// Converts a copy, so the caller's argument keeps its type. A missing argument or one that does
// not become an integer gives 0.
int32_t IntArg(int argc, Value* argv, int at) {
  if (argc <= at) return 0;
  Value v;
  CopyValue(&v, &argv[at]);
  ConvertValue(&v, kValueInteger);
  const int32_t n = ValueType(&v) == kValueInteger ? ValueInteger(&v) : 0;
  FreeValue(&v);
  return n;
}

// Arguments are the icon, the value to pass, a deep-copy flag and a detach flag. The answer is
// whatever the icon's result variable holds after its code has run.
Value* CallScriptIcon(Value* result, int argc, Value* argv) {
  ClearValue(result);
  const uint32_t icon = static_cast<uint32_t>(IntArg(argc, argv, 0));
  const bool copy = argc >= 3 && IntArg(argc, argv, 2) != 0;
  const bool detach = argc == 4 && IntArg(argc, argv, 3) != 0;
  int32_t status = 0;
  {
    // The inner block ends the count before the status is reported.
    CallCount count(g_icon_calls, argc);
    if (!count.ok()) {
      status = kEvalNestingStatus;
    } else if (!NodeIsValid(icon) || !NodeGetAttr(icon, kAttrScriptFunction)) {
      status = kStatusNotScriptIcon;
    } else {
      Value argument;
      ClearValue(&argument);
      if (argc >= 2) CopyValue(&argument, &argv[1]);
      // PassArgument must stand first in the condition, because it has to run even without an
      // argument: it then stores a cleared value, so the script does not see the one from a
      // previous call. A missing variable is an error only when the caller supplied something to
      // pass, and the script runs even then.
      if (!PassArgument(icon, &argument, copy) && argc >= 2) status = kStatusNoArgs;
      FreeValue(&argument);
      // Detached, the icon runs with 0 as its context instead of the icon now being evaluated.
      if (Engine().RunIconCalcInContext) Engine().RunIconCalcInContext(icon, detach ? 0 : GetEvalIcon());
      if (!ReadResult(icon, result)) status = kStatusNoResult;
    }
  }
  // Unlike Eval, a successful call leaves EvalStatus and EvalMessage as they are.
  if (status) ReportEvalStatus(icon, status, EvalStatusMessage(status, nullptr, 0, 0).c_str());
  return result;
}

// Shared body of CallScriptFile and CallScriptString. The script has no icon of its own, so its
// variables are looked up on the icon being evaluated, or on the engine's context icon when that
// one is absent or no longer valid.
Value* CallScriptText(Value* result, int argc, Value* argv, bool fromFile) {
  ClearValue(result);
  const uint32_t evaluating = GetEvalIcon();
  const uint32_t icon = evaluating && NodeIsValid(evaluating) ? evaluating : Engine().ContextIcon;
  const bool copy = argc == 3 && IntArg(argc, argv, 2) != 0;
  int32_t status = 0;
  std::string message;
  {
    CallCount count(g_text_calls, argc);
    if (!count.ok()) {
      status = kEvalNestingStatus;
    } else {
      Value argument;
      ClearValue(&argument);
      if (argc >= 2) CopyValue(&argument, &argv[1]);
      // The return value is ignored: a text script without the argument variable still runs, and
      // no status is set for it.
      PassArgument(icon, &argument, copy);
      FreeValue(&argument);
      std::string text = argc >= 1 ? Text(&argv[0]) : std::string();
      // An unreadable file is turned into empty text, which skips compiling and running; the
      // result stays cleared and the status stays 0.
      if (fromFile && !ScriptFileText(icon, &text)) text.clear();
      if (!text.empty()) {
        const std::string original = text;
        MemHandle code = 0;
        int32_t offset = 0, start = 0, length = 0;
        const int err = CompileExpression(icon, text.data(), &code, &offset, 1, 0, 0, &start, &length);
        if (err) {
          status = err;
          message = EvalStatusMessage(err, original.c_str(), start, length);
        } else {
          Value value;
          ClearValue(&value);
          const auto* p = static_cast<const uint8_t*>(MemLock(code));
          // The value of the expression itself is freed unused; what the caller gets is read from
          // the result variable. If that variable does not exist, its status replaces the one from
          // the evaluation.
          status = p ? EvaluateCode(icon, p, static_cast<uint32_t>(MemSize(code)), &value, 1) : kStatusNoMemory;
          if (p) MemUnlock(code);
          MemFree(code);
          FreeValue(&value);
          if (!ReadResult(icon, result)) status = kStatusNoResult;
        }
      }
    }
  }
  if (status) {
    // Only a compile error arrives with a message, as it quotes the source; the other statuses get
    // their text here.
    if (message.empty()) message = EvalStatusMessage(status, nullptr, 0, 0);
    ReportEvalStatus(icon, status, message.c_str());
  }
  return result;
}

Value* CallScriptFile(Value* result, int argc, Value* argv) { return CallScriptText(result, argc, argv, true); }
Value* CallScriptString(Value* result, int argc, Value* argv) { return CallScriptText(result, argc, argv, false); }

// ---- JavaScript.

// EvalJS and EvalJSFile: the script is argument 1, or the text of the file it names.
Value* RunScript(Value* result, int argc, Value* argv, bool fromFile) {
  ClearValue(result);
  const uint32_t icon = GetCallingIcon();
  // Uses the same depth as Eval, so mixed nesting of expressions and JavaScript shares one limit.
  EvalLevel level;
  if (!level.ok()) {
    ReportNesting(icon);
    return result;
  }
  std::string text = argc >= 1 ? Text(&argv[0]) : std::string();
  if (fromFile && !ScriptFileText(icon, &text)) return result;
  // The plain assignment below hands what this value holds to the result, so it must not be freed
  // here.
  Value out;
  ClearValue(&out);
  EvaluateScript(text.c_str(), &out, 0);
  *result = out;
  return result;
}

Value* EvalJS(Value* result, int argc, Value* argv) { return RunScript(result, argc, argv, false); }
Value* EvalJSFile(Value* result, int argc, Value* argv) { return RunScript(result, argc, argv, true); }

int32_t JSGarbageCollect(int, Value*) {
  CollectScriptGarbage();
  return 0;
}

// ---- CallTarget.

Value* CallTarget(Value* result, int argc, Value* argv) {
  ClearValue(result);
  const uint32_t icon = GetCallingIcon();
  const ShellServices& shell = Shell();
  const bool command = shell.CommandMode != 0;
  // Command mode has its own target icon; the other one is not consulted then.
  const bool target = (command ? shell.CmdTargetIcon : shell.TargetIcon) != 0;
  const std::string name = argc >= 1 ? Text(&argv[0]) : std::string();
  const uint32_t id = SysFuncIdByName(name.c_str());
  // The function name is not counted: a call with a name and two values is checked against the
  // limits as 2 arguments.
  const int given = argc > 0 ? argc - 1 : 0;
  int32_t status = 0;
  char reply_text[512] = {};
  if (!id) status = kStatusUnknownFunction;
  else if (!SysFuncHasFlags(id, kSysFuncTargetCallable)) status = kStatusNotOnTarget;
  else if (SysFuncMinArgs(id) > given) status = kStatusTooFewArgs;
  else if (SysFuncMaxArgs(id) < given) status = kStatusTooManyArgs;
  else if (!target) status = kStatusNoTarget;
  else {
    TargetReply reply;
    reply.result = result;
    reply.message = reply_text;
    reply.messageSize = static_cast<int32_t>(sizeof reply_text);
    status = shell.SendTargetRequest ? shell.SendTargetRequest(static_cast<int32_t>(id), given,
                                                               given ? argv + 1 : nullptr, &reply)
                                     : kStatusNoTarget;
    if (SysFuncHasFlags(id, kSysFuncTargetSetsIOStatus)) SetIntegerSysVar(icon, "IOStatus", reply.status);
  }
  // The buffer is filled by the other side, so its end is forced to zero before it is read as
  // text.
  reply_text[sizeof reply_text - 1] = 0;
  std::string message;
  // Text sent back with the reply takes precedence over the locally formatted messages.
  if (reply_text[0]) message = reply_text;
  else if (status == kStatusUnknownFunction || status == kStatusNotOnTarget)
    message = EvalStatusMessage(status, name.c_str(), 0, static_cast<int32_t>(name.size()));
  else if (status == kStatusInternal) {
    const std::string where = ResourceText(kInCallTarget);
    message = EvalStatusMessage(status, where.c_str(), 0, static_cast<int32_t>(where.size()));
  } else if (status) message = EvalStatusMessage(status, nullptr, 0, 0);
  ReportEvalStatus(icon, status, message.c_str());
  // In command mode a status from 48 to 51 also becomes the return value. The result is freed
  // first because the request may already have stored something in it.
  if (target && command && status >= kStatusNoTarget && status <= kStatusUsingToolbox) {
    FreeValue(result);
    SetValueInteger(status, result);
  }
  return result;
}

// ---- Reading a script file.

bool HasScheme(const std::string& text, const char* scheme) {
  const size_t n = std::strlen(scheme);
  return text.size() > n && strncasecmp(text.c_str(), scheme, n) == 0 && text[n] == ':';
}

// Scheme and authority, which two URLs of one origin share.
std::string Origin(const std::string& url) {
  char buf[2048] = {};
  UrlCopyPartsUpTo(1, url.c_str(), buf, sizeof buf);
  return buf;
}

// Empty when no piece is open or the piece is not an internet file.
std::string PieceUrl() {
  char path[2048] = {};
  FileSpec* piece = Shell().OpenPieceSpec;
  if (piece && FileSpecIsInternet(piece)) FileSpecGetFullPath(piece, path, sizeof path);
  return path;
}

// A piece not opened over http or https shares its origin with no address, and an origin that
// comes out empty does not count as a match either.
bool SameOriginAsPiece(const std::string& url) {
  const std::string piece = PieceUrl();
  if (piece.empty() || !(HasScheme(piece, "http") || HasScheme(piece, "https"))) return false;
  const std::string a = Origin(url), b = Origin(piece);
  return !a.empty() && UrlEquals(a.c_str(), b.c_str());
}

}  // namespace

// Writes both variables together so they describe the same event; a null message is stored as
// empty text.
void ReportEvalStatus(uint32_t icon, int32_t status, const char* message) {
  SetIntegerSysVar(icon, "EvalStatus", status);
  Value text;
  ClearValue(&text);
  SetValueText(&text, message ? message : "");
  SetSysVarValue(icon, SysVar("EvalMessage"), 0, &text);
}

// Length is ignored when there is no text to quote. The formatted block is copied and freed here,
// and if none could be made the message is empty.
std::string EvalStatusMessage(int32_t status, const char* text, int32_t start, int32_t length) {
  MemHandle h = FormatCompileError(status, text, start, text ? length : 0);
  std::string message;
  if (const char* p = h ? static_cast<const char*>(MemLock(h)) : nullptr) {
    message = p;
    MemUnlock(h);
  }
  if (h) MemFree(h);
  return message;
}

// Returns a block the caller must free, or 0. The origin check covers only http and https paths
// while the trust mode is 1; other paths go straight to the read. A refusal is reported through
// IOStatus, not EvalStatus.
MemHandle ReadScriptFile(uint32_t icon, const char* path) {
  const std::string text = path ? path : "";
  const bool web = HasScheme(text, "http") || HasScheme(text, "https");
  // Not trusting, code comes only from where the piece itself comes from.
  if (FileLayerTrustMode() == 1 && web && !SameOriginAsPiece(text)) {
    SetIntegerSysVar(icon, "IOStatus", kIoNotTrusting);
    return 0;
  }
  // Must stay alive during the read, which happens in the return statement below.
  IOStatusIconScope scope(icon);
  return ReadExtFileText(text.c_str());
}

// These three expose the recursion counters by value, so other code can read but not change them.
int32_t ScriptIconCallCounter() { return g_icon_calls; }
int32_t ScriptTextCallCounter() { return g_text_calls; }
int EvalNestingDepth() { return g_eval_depth; }

// kCopyList is not registered here, as this code only calls it; its handler has to be installed
// elsewhere before CopyOut can copy an object value.
void InstallEvalFunctions() {
  SetSysFuncHandler(kEval, Eval);
  SetSysFuncHandler(kEvalAssign, EvalAssign);
  SetSysFuncHandler(kCallScriptIcon, CallScriptIcon);
  SetSysFuncHandler(kCallScriptFile, CallScriptFile);
  SetSysFuncHandler(kCallScriptString, CallScriptString);
  SetSysFuncHandler(kEvalJS, EvalJS);
  SetSysFuncHandler(kEvalJSFile, EvalJSFile);
  SetSysFuncHandler(kJSGarbageCollect, JSGarbageCollect);
  SetSysFuncHandler(kCallTarget, CallTarget);
}

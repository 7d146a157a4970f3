// The JavaScript host's engine: starting and ending it, evaluating a script, the errors and the budget.
#include "expr/javas.h"

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/aprintf.h"
#include "base/close.h"
#include "base/node.h"
#include "base/str_w.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/javas_int.h"
#include "expr/sfeval.h"
#include "expr/title.h"
#include "platform/clock.h"

namespace jshost {

// Built on first use, so it exists whenever a caller reaches it.
Host& H() {
  static Host host;
  return host;
}

JSObject* Proto(HostProto which) {
  JS::PersistentRootedObject* p = H().protos[which];
  return p ? p->get() : nullptr;
}

}  // namespace jshost

using namespace jshost;

namespace {

// The engine's heap and the native stack its scripts may use.
constexpr uint32_t kMaxHeapBytes = 0x40000000;
constexpr size_t kNativeStackQuota = 1024 * 1024;
constexpr int kTitleSize = 410;

// ---- The watchdog: a thread that only asks the engine for the interrupt callback while a script runs.

class Watchdog {
 public:
  void Start(JSContext* cx) {
    if (thread_.joinable()) return;
    // No lock is needed here, as no watchdog thread exists yet.
    stop_ = false;
    thread_ = std::thread([this, cx] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stop_) {
        // The wait gives up the mutex, so Stop can get in. A timeout or a stray wake merely leads
        // to one more check, and ScriptBranchCallback decides whether the script ends.
        wake_.wait_for(lock, std::chrono::milliseconds(kScriptWatchIntervalMs));
        if (!stop_ && running_.load()) JS_RequestInterruptCallback(cx);
      }
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    {
      // Setting the flag under the mutex keeps the notification from falling between the thread's
      // test of stop_ and its wait. The lock is dropped before the join because the thread needs
      // it to leave the wait.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void SetRunning(bool on) { running_.store(on); }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> running_{false};
};

Watchdog& Dog() {
  static Watchdog* dog = new Watchdog();  // kept to the end: the exit handler stops it
  return *dog;
}

bool g_engine_initialized = false;

uint32_t Now() { return plat::GetTickCount(); }

// The interrupt callback: false ends the running script, which no script can catch.
bool ScriptBranchCallback(JSContext*) {
  Host& h = H();
  if (h.abortRequest) {
    // Used up here, so that one request does not also stop the next script.
    h.abortRequest = 0;
    return false;
  }
  if (h.budgets.empty()) return true;
  Budget& b = h.budgets.back();
  const uint32_t now = Now();
  // Inside a system function only script code it set off (a getter, a conversion) can be running: that
  // is measured from the function's start.
  const uint32_t used = b.nativeDepth > 0 ? now - b.nativeStart : now - b.start - b.excluded;
  if (used < kScriptBudgetMs) return true;
  b.expired = true;
  return false;
}

// The order matters: the watchdog thread uses the context, so it is joined first, and the
// persistent roots must be gone before the context they belong to is destroyed.
void DestroyEngine() {
  Host& h = H();
  Dog().Stop();
  if (!h.cx) return;
  for (JS::PersistentRootedObject*& p : h.protos) {
    delete p;
    p = nullptr;
  }
  delete h.pv;
  h.pv = nullptr;
  delete h.global;
  h.global = nullptr;
  JS_DestroyContext(h.cx);
  h.cx = nullptr;
}

void ExitEngine() {
  DestroyEngine();
  if (g_engine_initialized) JS_ShutDown();
  g_engine_initialized = false;
}

void StartScriptEngine() {
  Host& h = H();
  if (h.cx) return;
  if (!g_engine_initialized) {
    if (!JS_Init()) return;
    g_engine_initialized = true;
    // Registered after H() has built the Host, so at exit this runs before the Host's destructor.
    std::atexit(ExitEngine);
  }
  h.cx = JS_NewContext(kMaxHeapBytes);
  if (!h.cx) return;
  JS_SetNativeStackQuota(h.cx, kNativeStackQuota);
  if (!JS::InitSelfHostedCode(h.cx)) return;
  JS::RealmOptions options;
  JSObject* global = JS_NewGlobalObject(h.cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options);
  if (!global) return;
  h.global = new JS::PersistentRootedObject(h.cx, global);
  // The new global's realm must be entered before classes are defined in it.
  JSAutoRealm realm(h.cx, global);
  if (!JS::InitRealmStandardClasses(h.cx)) return;
  h.abortRequest = 0;
  JS_AddInterruptCallback(h.cx, ScriptBranchCallback);
  InitHostClasses(h.cx, *h.global);
  // Started last, when the interrupt callback is already installed.
  Dog().Start(h.cx);
}

uint32_t ReportIcon() {
  const Host& h = H();
  return h.errorIcon && NodeIsValid(h.errorIcon) ? h.errorIcon : Engine().ContextIcon;
}

// The pending exception's message alone (no file name or line) as EvalMessage, status 5.
void ReportPendingException(JSContext* cx) {
  JS::ExceptionStack stack(cx);
  std::string message;
  // Stealing takes the exception off the context before the report is built, and NoSideEffects
  // keeps that from running script code. If no report can be made, the status still goes out with
  // an empty message.
  if (JS::StealPendingExceptionStack(cx, &stack)) {
    JS::ErrorReportBuilder report(cx);
    if (report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) && report.report() &&
        report.report()->message())
      message = Utf8ToCodePage(report.report()->message().c_str());
  }
  JS_ClearPendingException(cx);
  ReportEvalStatus(ReportIcon(), kScriptErrorStatus, message.c_str());
}

void ReportBudgetExpired() {
  char format[256] = {};
  char message[300] = {};
  LoadResString(format, sizeof format, kScriptBudgetMessage, 0);
  BoundedPrintf(message, sizeof message, format, static_cast<int32_t>(kScriptBudgetMs / 1000));
  ReportEvalStatus(ReportIcon(), kScriptErrorStatus, message);
}

// One evaluation: its depth, its budget and the watchdog's attention.
class EvaluationScope {
 public:
  // A nested evaluation gets a budget of its own. Its time also counts against the outer script
  // unless that one is inside a NativeScope. The watchdog stays on until the outermost evaluation
  // ends.
  EvaluationScope() {
    Host& h = H();
    ++h.depth;
    Budget b;
    b.start = Now();
    h.budgets.push_back(b);
    Dog().SetRunning(true);
  }
  ~EvaluationScope() {
    Host& h = H();
    h.budgets.pop_back();
    if (--h.depth == 0) Dog().SetRunning(false);
  }
  EvaluationScope(const EvaluationScope&) = delete;
  EvaluationScope& operator=(const EvaluationScope&) = delete;
  bool Expired() const { return H().budgets.back().expired; }
};

}  // namespace

namespace jshost {

// Keeps the budget's position plus one, not a pointer, since a nested evaluation may make the
// vector reallocate; 0 means that no script is running.
NativeScope::NativeScope() : level_(H().budgets.size()) {
  if (!level_) return;
  Budget& b = H().budgets[level_ - 1];
  // Only the outermost native call is timed: one from 100 to 900 with another inside it from 300
  // to 500 excludes 800 ms, not 1000.
  if (b.nativeDepth++ == 0) b.nativeStart = Now();
}

NativeScope::~NativeScope() {
  Host& h = H();
  if (!level_ || level_ > h.budgets.size()) return;
  Budget& b = h.budgets[level_ - 1];
  if (--b.nativeDepth == 0) b.excluded += Now() - b.nativeStart;
}

}  // namespace jshost

// Starts the engine on demand and runs the text in its global. With discard set, out is always
// cleared; otherwise it changes only when the result converts, so a failure leaves the caller's
// value alone.
int EvaluateScript(const char* text, Value* out, int discard) {
  Host& h = H();
  const uint32_t context = Engine().ContextIcon;
  const uint32_t previous_error_icon = h.errorIcon;
  h.errorIcon = context;
  char title[kTitleSize] = {};
  if (context && NodeIsValid(context)) GetIconTitle(context, title, sizeof title);
  if (!h.cx) StartScriptEngine();
  // A context alone does not show that the start was completed, so the other objects are tested
  // too.
  if (!h.cx || !h.global || !h.pv) {
    h.errorIcon = previous_error_icon;
    if (discard) ClearValue(out);
    return kScriptErrorStatus;
  }
  JSContext* cx = h.cx;
  JSAutoRealm realm(cx, *h.global);
  const std::u16string source = CodePageToUtf16(text ? text : "", text ? std::strlen(text) : 0);
  const std::string file = title[0] ? CodePageToUtf8(title) : std::string();
  int status = 0;
  {
    EvaluationScope scope;
    JS::SourceText<char16_t> src;
    JS::RootedValue result(cx);
    // Borrowed: the engine does not take over the text, so source must outlive the evaluation.
    bool ok = src.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed);
    if (ok) {
      JS::CompileOptions options(cx);
      options.setFileAndLine(file.c_str(), 0);
      const uint32_t evaluating = GetEvalIcon();
      if (discard) SetEvalIcon(context);
      ok = JS::Evaluate(cx, options, src, &result);
      if (discard) SetEvalIcon(evaluating);
    }
    // Tested first: a C++ exception on hold outranks whatever the engine reports, so the script
    // exception is dropped without a message.
    if (h.pending) {
      JS_ClearPendingException(cx);
      status = kScriptErrorStatus;
    } else if (!ok) {
      status = kScriptErrorStatus;
      // Without an exception the script was stopped: by a jump, an abort, or its budget.
      if (JS_IsExceptionPending(cx)) ReportPendingException(cx);
      else if (scope.Expired()) ReportBudgetExpired();
    } else if (!discard) {
      Value converted;
      ClearValue(&converted);
      if (ScriptToValue(cx, &converted, result)) {
        *out = converted;
      } else {
        FreeValue(&converted);
        status = kScriptErrorStatus;
      }
      JS_ClearPendingException(cx);
    }
  }
  if (discard) ClearValue(out);
  h.errorIcon = previous_error_icon;
  // The scope above has closed by now, so depth 0 means the outermost evaluation. Inner ones
  // return the error status and leave the exception on hold, so it is not thrown through the
  // engine's frames. It is cleared before the throw, or the next evaluation would count as failed.
  if (h.depth == 0 && h.pending) {
    std::exception_ptr e = h.pending;
    h.pending = nullptr;
    std::rethrow_exception(e);
  }
  return status;
}

void ShutdownScriptEngine() {
  Host& h = H();
  // The context cannot be destroyed under a running script, so this only asks for an abort and
  // returns with the engine still up.
  if (h.depth > 0) {
    RequestScriptAbort();
    return;
  }
  DestroyEngine();
  h.abortRequest = 0;
}

void CollectScriptGarbage() {
  Host& h = H();
  if (h.cx) JS_GC(h.cx);
}

void RequestScriptAbort() {
  Host& h = H();
  // A request with nothing running is ignored, as its flag would otherwise stop the next script.
  if (!h.cx || h.depth == 0) return;
  h.abortRequest = 1;
  JS_RequestInterruptCallback(h.cx);
}

int ScriptEngineStarted() { return H().cx ? 1 : 0; }
int ScriptEvaluationDepth() { return H().depth; }

// Only stores the hook; the engine itself waits for the first EvaluateScript.
void InstallScriptHost() { CloseHooks().shutdown_javascript = ShutdownScriptEngine; }

namespace jshost {
const JSClass kGlobalClass = {"g_global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};
}  // namespace jshost

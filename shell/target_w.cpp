/*
 * Links this process to another program's window, keeping that window directly behind the
 * presentation window and exchanging calls with it through WM_COPYDATA. SendTargetRequest packs
 * the values into one block, records the request in g_pending and then waits in a timed send. The
 * answer arrives while that send is still waiting: HandleTargetMessage hands it to TakeAnswer,
 * which copies it into the caller's values and marks the request done. ParseWizardCommandLine has
 * to run first, because the window is read from Shell(), and g_pending has room for one request,
 * so calls cannot nest.
 */
#include "shell/target_w.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/byteio.h"
#include "base/messag_w.h"
#include "base/str.h"
#include "engine/services.h"
#include "expr/eval.h"
#include "expr/evlist.h"
#include "expr/listlit.h"
#include "expr/symdict.h"
#include "platform/message.h"
#include "platform/window.h"
#include "shell/services.h"
#include "shell/winlist_w.h"

namespace {

// Byte offsets of header words. The command or result word sits at 0, and the three echoed tokens
// at 12, 16 and 20 end exactly at kTargetHeaderSize, 24.
constexpr size_t kSizeAt = 4, kCountAt = 8, kEchoAt = 12;
constexpr int32_t kAnswerValues = 3;
constexpr uint8_t kValueOpaque = 17;  // travels as its 16 bytes

// The one request this process may have pending: the answer's values land here, never through the
// addresses the block carries.
struct Pending {
  bool active = false;
  uint32_t token = 0;
  plat::HWND target = 0;
  // Borrowed from the caller of SendTargetRequest, so it is valid only until that call returns.
  Value* answers = nullptr;
  uint32_t result = 0;
  // Set once all three values are copied, which tells a delivered answer from a target that merely
  // returned 0.
  bool done = false;
};
Pending g_pending;
// Stepped before use, so the first token is 0x51A70001.
uint32_t g_next_token = 0x51A70000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The buffer takes ten characters, as many digits as 4294967295 has; a longer value is cut, not
// refused.
uint32_t SwitchNumber(const char* name, const char* line) {
  char value[kSwitchValueMax + 1] = {};
  GetSwitchValue(name, line, value, sizeof value);
  return static_cast<uint32_t>(ParseInteger(value));
}

// The text a value travels with: a string's characters, a symbol's name, an object's text form.
bool TravelText(const Value* v, std::string* out) {
  // Only an object without a text form makes this fail; a string whose characters cannot be locked
  // travels as empty text.
  const int type = ValueType(v);
  if (type == kValueString) {
    const char* t = LockValueText(v);
    *out = t ? t : "";
    if (t) UnlockValueText(v);
    return true;
  }
  if (type == kValueSymbol) {
    char name[kSymbolNameMax + 1] = {};
    SymbolName(ValueRefId(v), name, sizeof name);
    *out = name;
    return true;
  }
  const MemHandle text = ObjectToText(v, 1, 0, 1, 0);
  if (!text) return false;
  // The length is bounded by the block's size, so a text without a terminator is not read past its
  // end.
  const auto* p = static_cast<const char*>(MemLock(text));
  *out = p ? std::string(p, strnlen(p, MemSize(text))) : std::string();
  MemUnlock(text);
  MemFree(text);
  return true;
}

// The NUL-terminated text at offset inside the block, after the values; null when it runs past the end.
const char* TailText(const uint8_t* bytes, size_t size, size_t tailStart, uint32_t offset) {
  // Offsets below tailStart would point into the header or the values. The second test also keeps
  // size - offset from wrapping in the search below.
  if (offset < tailStart || offset >= size) return nullptr;
  const void* end = std::memchr(bytes + offset, 0, size - offset);
  return end ? reinterpret_cast<const char*>(bytes + offset) : nullptr;
}

// Turns one 16-byte slot into a value of this process. The output is cleared first, so the caller
// can free it after any error.
int32_t UnpackValue(const uint8_t* bytes, size_t size, size_t tailStart, const uint8_t* raw, Value* out) {
  ClearValue(out);
  Value v;
  std::memcpy(v.b, raw, sizeof v.b);
  const uint8_t type = v.b[1];
  if (type == kValueInteger || type == kValueReal || type == kValueOpaque) {
    *out = v;
    return 0;
  }
  // Inline characters start at byte 8, so with the last byte forced to 0 at most seven of them
  // count.
  if (type == kValueString && ValueTextKind(&v) == kTextInline) {
    v.b[15] = 0;  // never read past the value
    return SetValueText(out, reinterpret_cast<const char*>(v.b + 8)) ? 0 : kTargetNoMemory;
  }
  if (type != kValueString && type != kPackedSymbol && type != kPackedObject) return kTargetMalformed;
  if (ValueTextKind(&v) != kPackedTextKind) return kTargetMalformed;
  // Word 8 holds the text's offset from the start of the block, as PackTargetRequest writes it.
  const char* text = TailText(bytes, size, tailStart, ValueU32(&v, 8));
  if (!text) return kTargetMalformed;
  if (type == kValueString) return SetValueText(out, text) ? 0 : kTargetNoMemory;
  if (type == kPackedSymbol) {
    const uint32_t symbol = InternSymbol(text, 0);
    if (!symbol) return kTargetMalformed;
    SetValueSymbol(symbol, out);
    return 0;
  }
  // An object's text form is read back as a literal only: a peer's text never runs as an expression.
  int32_t errorStart = 0, errorLength = 0;
  // A text may parse and still not give an object, so the type is tested too, and whatever was
  // built is freed before the refusal.
  if (ParseListLiteral(text, 0, 0, out, &errorStart, &errorLength) != 0 || !IsObjectValue(out)) {
    FreeValue(out);
    ClearValue(out);
    return kTargetMalformed;
  }
  return 0;
}

void FreeValues(Value* values, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    FreeValue(&values[k]);
    ClearValue(&values[k]);
  }
}

// Decodes into local values first, so a malformed block leaves the caller's values as they were.
// The return value becomes the target's reply to its WM_COPYDATA.
int32_t TakeAnswer(plat::WPARAM sender, const plat::COPYDATASTRUCT* data) {
  // Only the pending request's answer, from the window it went to, is taken.
  if (!g_pending.active || g_pending.done || !data || !data->lpData) return kTargetMalformed;
  if (static_cast<plat::HWND>(sender) != g_pending.target) return kTargetMalformed;
  uint32_t result = 0;
  Value values[kAnswerValues] = {};
  const int32_t error = UnpackTargetAnswer(static_cast<const uint8_t*>(data->lpData), data->cbData, g_pending.token,
                                           &result, values);
  if (error) return error;
  for (int32_t k = 0; k < kAnswerValues; ++k) {
    FreeValue(&g_pending.answers[k]);
    // A failed copy leaves done false, so the pending request does not count as answered.
    const int copied = CopyValue(&g_pending.answers[k], &values[k]);
    if (copied) {
      FreeValues(values, kAnswerValues);
      return copied == 8 ? kTargetNoMemory : kTargetBadType;
    }
  }
  FreeValues(values, kAnswerValues);
  g_pending.result = result;
  g_pending.done = true;
  return 0;
}

}  // namespace

void GetSwitchValue(const char* switchText, const char* commandLine, char* out, int32_t size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!switchText || !commandLine || !switchText[0]) return;
  // The search is case-sensitive and takes the first match. In "-TARGETWINDOW 1234 -TARGETICON 5",
  // looking for "-TARGETICON" copies "5".
  const char* p = std::strstr(commandLine, switchText);
  if (!p) return;
  p += std::strlen(switchText);
  while (*p && IsBlank(*p)) ++p;
  int32_t n = 0;
  while (p[n] && !IsBlank(p[n]) && n < size - 1) {
    out[n] = p[n];
    ++n;
  }
  out[n] = 0;
}

int32_t ParseWizardCommandLine(const char* commandLine) {
  char line[kWizardLineMax + 1] = {};
  if (commandLine) {
    const size_t n = strnlen(commandLine, kWizardLineMax);
    // The cast keeps characters above 127 from reaching toupper as negative numbers. At most 511
    // are copied, so the last byte of line stays 0.
    for (size_t k = 0; k < n; ++k) line[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(commandLine[k])));
  }
  ShellServices& s = Shell();
  s.TargetWindow = static_cast<plat::HWND>(SwitchNumber("-TARGETWINDOW", line));
  s.TargetIcon = static_cast<int32_t>(SwitchNumber("-TARGETICON", line));
  // "-CMD" is not read: the command-mode copies stay 0.
  s.CmdTargetIcon = 0;
  s.CmdTargetWindow = 0;
  s.CommandMode = 0;
  return 1;
}

int32_t IsWindowOfClass(plat::HWND window, const char* className) {
  if (!window || !className || !plat::IsWindow(window)) return 0;
  char name[256] = {};
  if (plat::GetClassNameA(window, name, sizeof name) <= 0) return 0;
  return std::strcmp(name, className) == 0 ? 1 : 0;
}

int32_t IsWindowShownNormally(plat::HWND window) {
  if (!window || !plat::IsWindow(window) || !plat::IsWindowVisible(window)) return 0;
  // A minimised window still counts as visible to Windows, so it needs its own test.
  return plat::IsIconic(window) ? 0 : 1;
}

// The order of the tests decides when several bits are set: 12 has bits 2 and 3 and gives 3, and
// 24 has bits 3 and 4 and gives 4.
int32_t MapTargetReply(uint32_t answer) {
  if (answer == 0 || (answer & 2)) return 1;
  if (answer & 4) return 3;
  if (answer & 16) return 4;
  if (answer & 8) return 2;
  return 0;
}

// The class is checked afresh on each call, because the window can close, and its handle be
// reused, during the run.
plat::HWND LinkedTargetWindow() {
  const ShellServices& s = Shell();
  if (!s.TargetIcon || !IsWindowOfClass(s.TargetWindow, kTargetWindowClass)) return 0;
  return s.TargetWindow;
}

plat::LRESULT NotifyTargetWindow(plat::HWND presentation, int32_t start) {
  const plat::HWND target = Shell().TargetWindow;
  if (!target || target == presentation || !IsWindowOfClass(target, kTargetWindowClass)) return 0;
  uintptr_t answer = 0;
  // A timeout or failed send counts as answer 0, which at the start of a run is a refusal with
  // alert part 1.
  if (!plat::SendMessageTimeoutA(target, kTargetNoticeMessage, static_cast<plat::WPARAM>(presentation), start ? 1 : 0,
                                 plat::SMTO_NORMAL, kTargetNoticeTimeoutMs, &answer))
    answer = 0;
  // Only exactly 1 accepts a start. The answer to an end notice is returned but never acted on.
  if (start && answer != 1) {
    ShowAlert(kTargetRefusedAlert, MapTargetReply(static_cast<uint32_t>(answer)));
    Engine().RequestQuit(0, 0);
  }
  return static_cast<plat::LRESULT>(answer);
}

int32_t HandleTargetMessage(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                            plat::LRESULT* result) {
  plat::LRESULT unused = 0;
  if (!result) result = &unused;
  if (message == plat::WM_WINDOWPOSCHANGED) {
    const plat::HWND target = LinkedTargetWindow();
    if (!target || window != PresentationWindow() || !IsWindowShownNormally(target)) return 0;
    // GW_HWNDNEXT is the window just below in the stacking order, so the target is moved only when
    // something else has come between.
    if (plat::GetWindow(window, plat::GW_HWNDNEXT) != target)
      plat::SetWindowPos(target, window, 0, 0, 0, 0,
                         plat::SWP_NOSIZE | plat::SWP_NOMOVE | plat::SWP_NOACTIVATE | plat::SWP_SHOWWINDOW |
                             plat::SWP_NOOWNERZORDER | plat::SWP_NOSENDCHANGING);
    *result = 0;
    return 1;
  }
  if (message != plat::WM_COPYDATA) return 0;
  const auto* data = reinterpret_cast<const plat::COPYDATASTRUCT*>(lParam);
  if (!data) return 0;
  if (data->dwData == kTargetRequestCode) {
    *result = 0;  // this runtime carries out no requests of others
    return 1;
  }
  // WM_COPYDATA with any other code is left to the caller.
  if (data->dwData != kTargetAnswerCode) return 0;
  *result = TakeAnswer(wParam, data);
  return 1;
}

// Builds header, value slots and texts in one block. For an integer and a 20-character text not
// held inline, the slots end at 24 + 2 * 16 = 56, the text starts at 56 and the block is 77 bytes
// long.
int32_t PackTargetRequest(uint32_t command, int32_t count, const Value* values, uint32_t token,
                          std::vector<uint8_t>* out) {
  if (count < 0 || (count && !values) || !out) return kTargetMalformed;
  // Even a call without values gets one zeroed slot, so the smallest block is 40 bytes with a
  // count of 0.
  const size_t slots = static_cast<size_t>(std::max(count, 1));
  const size_t tailStart = kTargetHeaderSize + kTargetValueSize * slots;
  std::vector<uint8_t> block(tailStart, 0);
  for (int32_t k = 0; k < count; ++k) {
    Value v = values[k];
    const int type = ValueType(&v);
    const bool inlineText = type == kValueString && ValueTextKind(&v) == kTextInline;
    // These values hold their whole content in their 16 bytes and need no text.
    if (type == kValueInteger || type == kValueReal || type == kValueOpaque || inlineText) {
      std::memcpy(block.data() + kTargetHeaderSize + kTargetValueSize * k, v.b, kTargetValueSize);
      continue;
    }
    if (type != kValueString && type != kValueSymbol && !IsObjectType(type)) return kTargetBadType;
    std::string text;
    if (!TravelText(&v, &text)) return IsObjectType(type) ? kTargetBadType : kTargetNoMemory;
    // The limit keeps the size and every text offset within the 32-bit words that carry them.
    if (block.size() + text.size() + 1 > 0x7FFFFFFF) return kTargetNoMemory;
    Value packed;
    ClearValue(&packed);
    uint8_t travelType = kPackedObject;
    if (type == kValueString) travelType = kValueString;
    else if (type == kValueSymbol) travelType = kPackedSymbol;
    packed.b[1] = travelType;
    packed.b[2] = kPackedTextKind;
    ValuePutU32(&packed, 4, static_cast<uint32_t>(text.size() + 1));
    // The offset is the block's size before the text is appended, so this has to come before the
    // insert.
    ValuePutU32(&packed, 8, static_cast<uint32_t>(block.size()));
    std::memcpy(block.data() + kTargetHeaderSize + kTargetValueSize * k, packed.b, kTargetValueSize);
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  StoreU32LE(block.data(), command);
  // The total is known only after the last text has been appended.
  StoreU32LE(block.data() + kSizeAt, static_cast<uint32_t>(block.size()));
  StoreU32LE(block.data() + kCountAt, static_cast<uint32_t>(count));
  for (int k = 0; k < 3; ++k) StoreU32LE(block.data() + kEchoAt + 4 * k, token);
  *out = std::move(block);
  return 0;
}

int32_t UnpackTargetAnswer(const uint8_t* bytes, size_t size, uint32_t token, uint32_t* result, Value answers[3]) {
  // Clearing comes before any check, so the caller may free the three values whatever is returned.
  for (int32_t k = 0; k < kAnswerValues; ++k) ClearValue(&answers[k]);
  if (!bytes || size < kTargetHeaderSize) return kTargetMalformed;
  const uint32_t stated = LoadU32LE(bytes + kSizeAt);
  if (stated < kTargetHeaderSize || stated > size) return kTargetMalformed;
  // From here on the stated size is the bound, and bytes received beyond it are ignored.
  size = stated;
  // All three echoed words must match, and a token of 0 is never accepted.
  for (int k = 0; k < 3; ++k)
    if (LoadU32LE(bytes + kEchoAt + 4 * k) != token || !token) return kTargetMalformed;
  if (LoadU32LE(bytes + kCountAt) != static_cast<uint32_t>(kAnswerValues)) return kTargetMalformed;
  const size_t tailStart = kTargetHeaderSize + kTargetValueSize * kAnswerValues;
  if (size < tailStart) return kTargetMalformed;
  for (int32_t k = 0; k < kAnswerValues; ++k) {
    const int32_t error = UnpackValue(bytes, size, tailStart, bytes + kTargetHeaderSize + kTargetValueSize * k, &answers[k]);
    if (error) {
      // Values already decoded are released, so the caller gets all three or none.
      FreeValues(answers, kAnswerValues);
      return error;
    }
  }
  if (result) *result = LoadU32LE(bytes);
  return 0;
}

int32_t SendTargetRequest(uint32_t command, int32_t count, const Value* values, Value answers[3]) {
  const plat::HWND presentation = PresentationWindow();
  if (!presentation) return kTargetMalformed;
  const plat::HWND target = Shell().TargetWindow;
  if (!IsWindowOfClass(target, kTargetWindowClass)) return kTargetGone;
  if (!answers) return kTargetMalformed;
  if (g_pending.active) return kTargetMalformed;  // a request made while answering one
  // Zero is skipped when the counter wraps, because UnpackTargetAnswer refuses it: 0xFFFFFFFF is
  // followed by 1.
  const uint32_t token = ++g_next_token ? g_next_token : ++g_next_token;
  std::vector<uint8_t> block;
  if (const int32_t error = PackTargetRequest(command, count, values, token, &block)) return error;
  // Has to be set before the send, because the answer arrives during it. Packing came first, so
  // its failure leaves nothing to undo.
  g_pending = Pending{true, token, target, answers, 0, false};
  plat::COPYDATASTRUCT data{kTargetRequestCode, static_cast<plat::DWORD>(block.size()), block.data()};
  uintptr_t answer = 0;
  int32_t resends = 0;
  for (;;) {
    if (!plat::SendMessageTimeoutA(target, plat::WM_COPYDATA, static_cast<plat::WPARAM>(presentation),
                                   reinterpret_cast<plat::LPARAM>(&data), plat::SMTO_NORMAL, kTargetSendTimeoutMs,
                                   &answer)) {
      answer = kTargetMalformed;
      break;
    }
    // A busy target is asked again, but not for ever.
    if (answer != kTargetBusy || g_pending.done) break;
    // Twenty resends are allowed, 21 sends in all; the 21st busy reply ends the call with 18.
    if (++resends > kTargetMaxResends) {
      answer = kTargetMalformed;
      break;
    }
  }
  plat::SetForegroundWindow(presentation);
  plat::SetWindowPos(presentation, 0, 0, 0, 0, 0, plat::SWP_NOSIZE | plat::SWP_NOMOVE);
  const bool done = g_pending.done;
  const uint32_t result = g_pending.result;
  // Drops the pointer to the caller's values, so a late answer is refused instead of written
  // there.
  g_pending = Pending{};
  if (answer == 0 && done) return static_cast<int32_t>(result);
  return static_cast<int32_t>(answer);
}

void InstallTargetServices() {
  Shell().SendTargetRequest = [](int32_t functionId, int32_t argc, Value* argv, TargetReply* reply) -> int32_t {
    Value answers[3] = {};
    const int32_t status = SendTargetRequest(static_cast<uint32_t>(functionId), argc, argv, answers);
    // The answer's values: the call's result, the message text and the number for IOStatus.
    if (reply) {
      if (reply->result) {
        // Ownership moves to the reply: the old value is freed, the new one taken over bitwise,
        // and the local one cleared so that FreeValues below does not free it too.
        FreeValue(reply->result);
        *reply->result = answers[0];
        ClearValue(&answers[0]);
      }
      if (reply->message && reply->messageSize > 0) {
        reply->message[0] = 0;
        if (ValueType(&answers[1]) == kValueString) {
          const char* t = LockValueText(&answers[1]);
          if (t) {
            // Longer text is cut to messageSize - 1 bytes to leave room for the terminator.
            const size_t n = strnlen(t, static_cast<size_t>(reply->messageSize - 1));
            std::memcpy(reply->message, t, n);
            reply->message[n] = 0;
            UnlockValueText(&answers[1]);
          }
        }
      }
      // The third answer value, when it is an integer, takes precedence over the call's own
      // status.
      reply->status = ValueType(&answers[2]) == kValueInteger ? ValueInteger(&answers[2]) : status;
    }
    FreeValues(answers, 3);
    return status;
  };
}

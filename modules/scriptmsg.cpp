// Scripting Kivo message tables: the declaration grammar, usage lines, method records and their stores,
// the module and global method tables, and alert 248.
#include "modules/scriptmsg.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/clk.h"
#include "base/inetitc.h"
#include "base/messag_w.h"
#include "base/mgroup.h"
#include "base/str.h"
#include "modules/hoststream.h"
#include "modules/kivosystem.h"
#include "modules/qeldict.h"
#include "modules/qellib.h"

int32_t LoadResString(char* buffer, int32_t size, int32_t group, int32_t index);

namespace {

// ---- The run-wide stores of the method records.
PropBlock g_text_store = 0;
// Tags are handed out in steps of kTextSpan (35), starting at 0. The first method gets base 0, the
// second base 35, so the second method's name is tag 36 and its third argument name is tag 35 + 3
// + 2 = 40. A base is never given back before shutdown, even when the module it was taken for is
// rejected.
uint32_t g_text_high = 0;  // the highest tag taken
// Holds a run of kScriptMaxArgs type codes for each record that has had its argument count set;
// typeBase is an index into it rather than a pointer, so growth of the vector does not disturb the
// records.
std::vector<uint16_t>* g_type_store = nullptr;

std::vector<ScriptModuleRecord>* g_modules = nullptr;
std::vector<ScriptMethod>* g_globals = nullptr;
uint32_t g_report_switch = 1;

// A method's texts: tag base+1 the name, base+2 the description, base+3.. the argument names.
constexpr uint32_t kTextName = 1, kTextDescription = 2, kTextFirstArg = 3;
constexpr uint32_t kTextSpan = kTextFirstArg + kScriptMaxArgs;

void CopyOut(const char* text, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  StrCopyN(buffer, text ? text : "", size);
}

// A string-table text, or the given one when the table lacks it.
void StringText(int32_t id, const char* fallback, char* buffer, int32_t size) {
  if (LoadResString(buffer, size, id, 0) <= 0) StrCopyN(buffer, fallback, size);
}

QelResult DefaultEnum(QelResult (*step)(QelDict*, const char*, uint32_t, uint32_t, uint32_t, QelDict*, QelDict*,
                                        const QelGuid*, const QelGuid*, void*),
                      void* context) {
  return EnumKivoRegistrations(step, context, 3);
}
int32_t DefaultGetMsgTable(QelDict* registration, std::vector<char>* out) {
  uint8_t type = 0;
  uint16_t size = 0;
  if (QelDictGetInfo(registration, &type, &size, "msgTable") != kQelOk || type != kDictTypeText) return 0;
  try {
    out->assign(static_cast<size_t>(size) + 1, '\0');
  } catch (...) {
    // Short memory has its own result because ReadMsgTable turns it into kQelOutOfMemory, while 0
    // only makes it pass over the registration.
    return -1;
  }
  if (QelDictGet(registration, kDictTypeText, out->data(), size, "msgTable") != kQelOk) return 0;
  // The extra byte guarantees a NUL whatever the stored text ends with. The parser has no length
  // argument and stops only at that NUL.
  out->back() = '\0';
  return 1;
}
QelResult DefaultCreate(const QelGuid* class_id, const QelGuid* iid, void** out) {
  *out = nullptr;
  if (!QelLibraryObject()) return kQelClassNotRegistered;
  return QelCreateInstance(QelLibraryObject(), class_id, iid, out);
}
QelResult DefaultClassObject(QelDict* registration, const QelGuid* iid, void** out) {
  *out = nullptr;
  if (!QelRegistry()) return kQelNoObject;
  return GetRegisteredInstance(QelRegistry(), registration, iid, out);
}
QelResult DefaultSave(void* object, MemHandle* block, uint32_t* size) {
  return SaveQelObjectToMemory(QelLibraryObject(), object, block, size);
}
QelResult DefaultLoad(void* object, MemHandle block, uint32_t size) {
  return LoadQelObjectFromMemory(QelLibraryObject(), object, block, size);
}

ScriptKivoIo DefaultIo() {
  return ScriptKivoIo{DefaultEnum, DefaultGetMsgTable, DefaultCreate, DefaultClassObject, DefaultSave,
                      DefaultLoad, ShowAlertV,         ChannelTrustMode, GetMilliseconds};
}
ScriptKivoIo g_io = DefaultIo();

// ---- The grammar's characters.

bool AtBlank(const char* p) { return *p == ' ' || *p == '\t' || CharClassAt(p) == kClassWideBlank; }
const char* SkipBlanks(const char* p) {
  while (*p && AtBlank(p)) p += CharByteLength(p);
  return p;
}
// A comma or hyphen ends a word as a blank does, so "count--text" yields "count" and leaves the
// cursor on the comment. It also means that no name can contain a hyphen.
bool EndsWord(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '-'; }
bool AtLineEnd(const char* p) { return *p == 0 || *p == '\r' || *p == '\n'; }
const char* SkipToLineEnd(const char* p) {
  while (!AtLineEnd(p)) p += CharByteLength(p);
  return p;
}

// A word into out (at most 255 characters kept); gives the cursor after it.
const char* ReadWord(const char* p, char* out) {
  int32_t n = 0;
  while (!EndsWord(*p) && !AtBlank(p)) {
    const int len = CharByteLength(p);
    // A character is copied whole or not at all, so a multibyte character is never cut at the
    // limit. The cursor moves on even when nothing is copied, so the rest of an overlong word is
    // not taken for the next word.
    if (n + len < kScriptNameSize) {
      std::memcpy(out + n, p, static_cast<size_t>(len));
      n += len;
    }
    p += len;
  }
  out[n] = '\0';
  return p;
}

// The position of each word is its ScriptArgType value: "integer" is 0, "*" is 6, "list" is 10.
// Both the parser and the usage line index by it, so the order must match the enum.
const char* const kTypeWords[] = {"integer", "float", "string", "symbol", "object", "any",
                                  "*",       "boolean", "rect", "point", "list"};

// The usage line of a method (its description's start).
void BuildUsageLine(const ScriptMethod& m, const char* moduleName, char* out, int32_t size) {
  // Reads back what the sink already holds, so name, kind, isNew, isForget and the arguments must
  // be set first. An instance method "move" declared with "me, integer x" gives CallObject(object,
  // "move", x), provided the string table has no other word for "object".
  char name[kScriptNameSize];
  m.GetName(name, sizeof name);
  char object[32];
  StringText(8130, "object", object, sizeof object);
  if (m.isNew) {
    BoundedPrintf(out, size, "%s(\"%s\"", "NewObject", moduleName);
  } else if (m.isForget) {
    BoundedPrintf(out, size, "%s(%s", "DeleteObject", object);
  } else if (m.kind == kMethodInstance) {
    BoundedPrintf(out, size, "%s(%s, \"%s\"", "CallObject", object, name);
  } else if (m.kind == kMethodClass) {
    BoundedPrintf(out, size, "%s(\"%s\", \"%s\"", "CallParentObject", moduleName, name);
  } else {
    BoundedPrintf(out, size, "%s(", name);
  }
  for (int32_t i = 0; i < m.argCount; ++i) {
    const int32_t type = m.GetArgType(i);
    char arg[kScriptNameSize];
    m.GetArgName(i, arg, sizeof arg);
    // The bracket opens before the comma so that the separator belongs to the optional part: a
    // global "beep" with "integer n, *" reads beep(n[, *]).
    if (type == kArgRest) StrCatN(out, "[", size);
    if (i > 0) StrCatN(out, ", ", size);
    if (type == kArgRest) {
      StrCatN(out, "*]", size);
    } else if (type == kArgString) {
      StrCatN(out, "\"", size);
      StrCatN(out, arg[0] ? arg : "string", size);
      StrCatN(out, "\"", size);
    } else if (type == kArgObject) {
      // An object in first place adds nothing, since the opening part of a method call has already
      // written the object or the module name. Later object arguments show the word for an object
      // in instance methods and the module name elsewhere.
      if (i > 0) StrCatN(out, m.kind == kMethodInstance ? object : moduleName, size);
    } else if (arg[0]) {
      StrCatN(out, arg, size);
    } else if (type >= 0 && type <= kArgList) {
      StrCatN(out, kTypeWords[type], size);
    }
  }
  StrCatN(out, ")", size);
}

// Takes the method's text span on its first text.
bool EnsureTextBase(ScriptMethod* m) {
  if (m->textBase != 0xFFFF) return true;
  // Keeps every tag within 16 bits and keeps 0xFFFF free as the mark for "no texts yet". The last
  // base that passes is 65485, so 1872 records can hold texts; after that, storing a text gives 0.
  if (g_text_high + kTextSpan > 0xFFFE) return false;
  if (!g_text_store) g_text_store = PropBlockNew();
  if (!g_text_store) return false;
  m->textBase = static_cast<uint16_t>(g_text_high);
  g_text_high += kTextSpan;
  return true;
}
int32_t StoreText(ScriptMethod* m, uint32_t offset, const char* text) {
  if (!EnsureTextBase(m)) return 0;
  const char* t = text ? text : "";
  // The NUL is stored with the text, so an empty text still occupies one byte.
  return PropSet(&g_text_store, static_cast<uint16_t>(m->textBase + offset), t,
                 static_cast<uint32_t>(std::strlen(t) + 1), 1);
}
void ReadText(const ScriptMethod* m, uint32_t offset, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  // A record that never stored a text reads as empty, because the buffer was cleared before this
  // test. Callers can therefore use the buffer without checking for a result.
  if (m->textBase == 0xFFFF || !g_text_store) return;
  uint32_t length = 0;
  uint8_t* data = PropLockData(g_text_store, static_cast<uint16_t>(m->textBase + offset), &length);
  if (!data) return;
  // Leaves one byte for the NUL written below, so a long text is cut to size - 1 bytes.
  const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(size - 1));
  std::memcpy(buffer, data, n);
  buffer[n] = '\0';
  PropUnlockData(g_text_store, data);
}

}  // namespace

// Gives the live table by reference, so a caller can replace a single entry; ResetScriptKivoCalls
// puts all the defaults back.
ScriptKivoIo& ScriptKivoCalls() { return g_io; }
void ResetScriptKivoCalls() { g_io = DefaultIo(); }

// ---- ScriptMethod.

int32_t ScriptMethod::SetName(const char* text) { return StoreText(this, kTextName, text); }
void ScriptMethod::GetName(char* buffer, int32_t size) const { ReadText(this, kTextName, buffer, size); }
void ScriptMethod::GetDisplayName(char* buffer, int32_t size) const {
  if (isNew) return CopyOut("NewObject", buffer, size);
  if (isForget) return CopyOut("DeleteObject", buffer, size);
  GetName(buffer, size);
}
int32_t ScriptMethod::SetDescription(const char* text) { return StoreText(this, kTextDescription, text); }
void ScriptMethod::GetDescription(char* buffer, int32_t size) const {
  ReadText(this, kTextDescription, buffer, size);
}
// Must run before SetArgType, which fails while the record has no type span. A refused count
// leaves argCount at 0, so loops over the arguments do nothing.
int32_t ScriptMethod::SetArgCount(int32_t count) {
  if (count < 0 || count > kScriptMaxArgs) {
    argCount = 0;
    return 0;
  }
  if (typeBase < 0) {
    if (!g_type_store) g_type_store = new (std::nothrow) std::vector<uint16_t>();
    // The whole span at once: a later count never reaches into another method's types.
    if (!g_type_store || g_type_store->size() + kScriptMaxArgs > 0x7FFF) {
      argCount = 0;
      return 0;
    }
    try {
      typeBase = static_cast<int16_t>(g_type_store->size());
      // New slots start as kArgAny, so an argument that was never typed does not read as an
      // integer, whose code is 0.
      g_type_store->resize(g_type_store->size() + kScriptMaxArgs, kArgAny);
    } catch (...) {
      // Undoes the base taken just before the resize, so that a later call tries again instead of
      // pointing past the end of the store.
      typeBase = -1;
      argCount = 0;
      return 0;
    }
  }
  argCount = static_cast<uint16_t>(count);
  return 1;
}
int32_t ScriptMethod::SetArgName(int32_t i, const char* text) {
  if (i < 0 || i >= kScriptMaxArgs) return 0;
  return StoreText(this, kTextFirstArg + static_cast<uint32_t>(i), text);
}
void ScriptMethod::GetArgName(int32_t i, char* buffer, int32_t size) const {
  if (i < 0 || i >= kScriptMaxArgs) return CopyOut("", buffer, size);
  ReadText(this, kTextFirstArg + static_cast<uint32_t>(i), buffer, size);
}
int32_t ScriptMethod::SetArgType(int32_t i, uint16_t type) {
  if (i < 0 || i >= kScriptMaxArgs || typeBase < 0 || !g_type_store) return 0;
  (*g_type_store)[static_cast<size_t>(typeBase + i)] = type;
  return 1;
}
// The index is checked against the span, not against argCount. A slot past the declared arguments
// therefore gives the kArgAny it was filled with, while -1 means a bad index or no span.
int32_t ScriptMethod::GetArgType(int32_t i) const {
  if (i < 0 || i >= kScriptMaxArgs || typeBase < 0 || !g_type_store) return -1;
  const size_t at = static_cast<size_t>(typeBase + i);
  return at < g_type_store->size() ? (*g_type_store)[at] : -1;
}
// Accepts the text but keeps nothing, and ReadTagText gives back an empty string whatever the tag.
int32_t ScriptMethod::StoreTagText(uint16_t, const char*) { return 1; }
void ScriptMethod::ReadTagText(uint16_t, char* buffer, int32_t size) const { CopyOut("", buffer, size); }

// ---- EventDecl.

int32_t EventDecl::SetName(const char* text) {
  StrCopyN(name_, text ? text : "", sizeof name_);
  return 1;
}
void EventDecl::GetName(char* buffer, int32_t size) const { CopyOut(name_, buffer, size); }
// There is no "NewObject" or "DeleteObject" substitution here: an event named "new" is shown as it
// was declared.
void EventDecl::GetDisplayName(char* buffer, int32_t size) const { CopyOut(name_, buffer, size); }
int32_t EventDecl::SetDescription(const char* text) {
  StrCopyN(description_, text ? text : "", sizeof description_);
  return 1;
}
void EventDecl::GetDescription(char* buffer, int32_t size) const { CopyOut(description_, buffer, size); }
int32_t EventDecl::SetArgCount(int32_t count) {
  if (count < 0 || count >= kScriptMaxArgs) {
    argCount = 0;
    return 0;
  }
  argCount = static_cast<uint16_t>(count);
  return 1;
}
int32_t EventDecl::SetArgName(int32_t i, const char* text) {
  if (i < 0 || i >= kScriptMaxArgs) return 0;
  StrCopyN(argNames_[i], text ? text : "", kScriptNameSize);
  return 1;
}
void EventDecl::GetArgName(int32_t i, char* buffer, int32_t size) const {
  CopyOut(i >= 0 && i < kScriptMaxArgs ? argNames_[i] : "", buffer, size);
}
int32_t EventDecl::SetArgType(int32_t i, uint16_t type) {
  if (i < 0 || i >= kScriptMaxArgs) return 0;
  argTypes_[i] = type;
  return 1;
}
int32_t EventDecl::GetArgType(int32_t i) const { return i >= 0 && i < kScriptMaxArgs ? argTypes_[i] : -1; }
int32_t EventDecl::StoreTagText(uint16_t, const char*) { return 1; }
void EventDecl::ReadTagText(uint16_t, char* buffer, int32_t size) const { CopyOut("", buffer, size); }

// Marks the record as owning no texts or types; the next setter then takes fresh spans. Calling it
// on a filled record does not release the old spans, which stay taken until shutdown.
void ScriptMethodInit(ScriptMethod* m) {
  if (!m) return;
  m->kind = kMethodGlobal;
  m->index = -1;
  m->module = nullptr;
  m->argCount = 0;
  m->textBase = 0xFFFF;
  m->typeBase = -1;
  m->slash = m->isNew = m->isForget = 0;
}
// There is nothing to release for a single record: copies in the module and global tables share
// its spans, and ScriptKivoShutdown frees both stores at once.
void ScriptMethodFree(ScriptMethod*) {}

// ---- The parser.

int32_t ScriptArgTypeOfWord(const char* word) {
  // "int" is an accepted short form of "integer"; usage lines still show the long word.
  if (StrCompareNoCase(word, "int") == 0) return kArgInteger;
  for (int32_t t = 0; t <= kArgList; ++t)
    if (StrCompareNoCase(word, kTypeWords[t]) == 0) return t;
  return -1;
}

// Each round takes blanks, at most one comment and the line ends after it; a round that moves
// nothing ends the loop. Several comment lines in a row are thus passed, and at the closing NUL
// the cursor stays put.
const char* SkipScriptComments(const char* p) {
  for (;;) {
    const char* start = p;
    p = SkipBlanks(p);
    if (p[0] == '-' && p[1] == '-') p = SkipToLineEnd(p);
    while (*p == '\r' || *p == '\n') ++p;
    if (p == start) return p;
  }
}

// The cursor moves only on success. "kivo Clock -- shows the time" gives the name "Clock" and
// leaves the cursor at the end of that line; the keyword is matched without regard to case.
int32_t ParseScriptHeader(const char** cursor, char* name) {
  name[0] = '\0';
  const char* p = SkipScriptComments(*cursor);
  char word[kScriptNameSize];
  p = ReadWord(p, word);
  if (StrCompareNoCase(word, "kivo") != 0) return 0;
  p = ReadWord(SkipBlanks(p), name);
  if (!name[0]) return 0;
  p = SkipBlanks(p);
  if (p[0] == '-' && p[1] == '-') p = SkipToLineEnd(p);
  *cursor = p;
  return 1;
}

// The sink must arrive initialised, since slash is only set here and never cleared. On failure the
// cursor stays where it was, so a caller that loops must stop on 0 or it would read the same line
// again.
int32_t ParseDeclaration(const char** cursor, ScriptMethod* sink, const void* module, const char* moduleName,
                         int32_t msgTableMode) {
  const char* line = SkipBlanks(*cursor);
  const char* p = line;
  sink->kind = msgTableMode ? kMethodInstance : kMethodEvent;
  if (msgTableMode) {
    const char* run = p;
    while (*run == '*' || *run == '+' || *run == ',' || *run == '-') ++run;
    // Only a lone "*" or "+" counts as a prefix. With "**" or "+*" the run is longer than one, so
    // the kind stays kMethodInstance and the characters are left for the name.
    if (run - p == 1 && (*p == '*' || *p == '+')) {
      sink->kind = *p == '*' ? kMethodGlobal : kMethodClass;
      p = run;
    }
  }
  p = SkipBlanks(p);
  if (*p == '/') {
    sink->slash = 1;
    ++p;
  }
  char name[kScriptNameSize];
  p = ReadWord(p, name);
  if (!name[0]) {
    char shown[65];
    int32_t n = 0;
    // Copies whole characters up to 64 bytes of the offending line, which leaves room for the NUL
    // in shown.
    for (const char* q = line; !AtLineEnd(q) && n + CharByteLength(q) <= 64; q += CharByteLength(q))
      n += CharByteLength(q);
    std::memcpy(shown, line, static_cast<size_t>(n));
    shown[n] = '\0';
    ReportScriptKivoError(kScriptMsgBadEntry, moduleName, shown);
    return 0;
  }
  sink->SetName(name);
  if (msgTableMode) {
    sink->isNew = StrCompareNoCase(name, "new") == 0 ? 1 : 0;
    sink->isForget = StrCompareNoCase(name, "forget") == 0 ? 1 : 0;
  }

  // Arguments are gathered here first because their number is known only at the end of the line,
  // and the sink needs its count before it can take types.
  int32_t types[kScriptMaxArgs];
  char names[kScriptMaxArgs][kScriptNameSize];
  int32_t count = 0;
  for (;;) {
    p = SkipBlanks(p);
    char word[kScriptNameSize];
    const char* after = ReadWord(p, word);
    if (!word[0]) break;
    int32_t type = ScriptArgTypeOfWord(word);
    char argName[kScriptNameSize] = {};
    if (type >= 0) {
      // The word after a type word is that argument's name, even if it is a type word itself:
      // "integer string" is one integer named "string", while "integer, string" is two unnamed
      // arguments.
      after = ReadWord(SkipBlanks(after), argName);
    } else {
      StrCopyN(argName, word, sizeof argName);
      // Lets a method name its receiver without a type: in "move me, x" the word "me" becomes an
      // object and "x" takes any type. Global methods and events get no such default.
      const bool objectFirst = count == 0 && (sink->kind == kMethodInstance || sink->kind == kMethodClass);
      type = objectFirst ? kArgObject : kArgAny;
    }
    // Arguments past the 32nd are still read, so the cursor reaches the comment, but they are
    // dropped.
    if (count < kScriptMaxArgs) {
      types[count] = type;
      StrCopyN(names[count], argName, kScriptNameSize);
      ++count;
    }
    p = SkipBlanks(after);
    if (*p == ',') ++p;
  }
  sink->SetArgCount(count);
  for (int32_t i = 0; i < sink->argCount; ++i) {
    sink->SetArgType(i, static_cast<uint16_t>(types[i]));
    sink->SetArgName(i, names[i]);
  }

  char description[kScriptDescriptionSize];
  // The usage line goes first and the author's comment is joined to it: "* beep integer n -- make
  // n beeps" is stored as "beep(n) -- make n beeps".
  BuildUsageLine(*sink, moduleName ? moduleName : "", description, sizeof description);
  p = SkipBlanks(p);
  if (p[0] == '-' && p[1] == '-') {
    const char* text = SkipBlanks(p + 2);
    const char* end = SkipToLineEnd(text);
    StrCatN(description, " -- ", sizeof description);
    const size_t used = std::strlen(description);
    // One byte is held back for the NUL, so an overlong comment is cut to the space left after the
    // usage line.
    const size_t room = sizeof description - 1 - used;
    const size_t n = std::min(room, static_cast<size_t>(end - text));
    std::memcpy(description + used, text, n);
    description[used + n] = '\0';
    p = end;
  } else if (msgTableMode && (sink->isNew || sink->isForget)) {
    char comment[128];
    if (sink->isNew)
      StringText(8128, "  -- create a new instance of Kivo ", comment, sizeof comment);
    else
      StringText(8129, "  -- delete an instance of Kivo ", comment, sizeof comment);
    StrCatN(description, comment, sizeof description);
    StrCatN(description, moduleName ? moduleName : "", sizeof description);
  }
  sink->SetDescription(description);
  // Anything left on the line is ignored. The blank lines after it are skipped too, so the cursor
  // ends on the next item or on the NUL.
  p = SkipToLineEnd(p);
  while (*p == '\r' || *p == '\n' || (*p && AtBlank(p))) p += CharByteLength(p);
  sink->module = module;
  *cursor = p;
  return 1;
}

// ---- Tables.

std::vector<ScriptModuleRecord>* ScriptModules() { return g_modules; }

ScriptModuleRecord* FindScriptModuleByName(const char* name) {
  if (!g_modules || !name) return nullptr;
  for (ScriptModuleRecord& m : *g_modules)
    if (StrCompareNoCase(m.name, name) == 0) return &m;
  return nullptr;
}
// Methods refer to their module by this registration pointer and not by table position, so they
// stay valid when the table grows or is sorted. The record pointer returned here does not, and
// should not be kept across either.
ScriptModuleRecord* FindScriptModuleByRegistration(const void* registration) {
  if (!g_modules) return nullptr;
  for (ScriptModuleRecord& m : *g_modules)
    if (m.registration == registration) return &m;
  return nullptr;
}

// The name is read back from the text store for each candidate, so a search costs one store access
// per method passed. The first match in table order wins.
const ScriptMethod* FindMethodIn(const std::vector<ScriptMethod>* table, const char* name) {
  if (!table || !name) return nullptr;
  char candidate[kScriptNameSize];
  for (const ScriptMethod& m : *table) {
    m.GetName(candidate, sizeof candidate);
    if (StrCompareNoCase(candidate, name) == 0) return &m;
  }
  return nullptr;
}
const ScriptMethod* FindGlobalScriptMethod(const char* name) { return FindMethodIn(g_globals, name); }

// Adds a module completely or not at all: methods and globals are gathered locally and reach the
// shared tables only once the whole text has parsed. A faulty table still gives kQelOk; only a
// shortage of memory is returned as a failure.
QelResult ReadMsgTable(QelDict*, const char* path, uint32_t, uint32_t, uint32_t, QelDict*, QelDict* registration,
                       const QelGuid* class_id, const QelGuid* iid, void*) {
  if (!iid || !GuidEqual(iid, &qelid::kScripting) || !g_modules || !g_globals) return kQelOk;
  std::vector<char> text;
  const int32_t got = g_io.GetMsgTable(registration, &text);
  if (got < 0) return kQelOutOfMemory;
  if (got == 0) return kQelOk;

  const char* p = text.data();
  char name[kScriptNameSize];
  if (!ParseScriptHeader(&p, name)) {
    ReportScriptKivoError(kScriptMsgNoKivoName, "");
    return kQelOk;
  }
  if (FindScriptModuleByName(name)) {
    ReportScriptKivoError(kScriptMsgDuplicateKivo, name);
    return kQelOk;
  }
  auto* methods = new (std::nothrow) std::vector<ScriptMethod>();
  if (!methods) return kQelOutOfMemory;
  std::vector<ScriptMethod> globals;
  bool ok = false;
  try {
    p = SkipScriptComments(p);
    ScriptMethod first;
    ScriptMethodInit(&first);
    first.index = 0;
    // The first declaration must be "new" with an object as its first argument; "new me" qualifies
    // through the receiver default. A bare "new" fails because its first type slot still holds
    // kArgAny.
    if (*p && ParseDeclaration(&p, &first, registration, name, 1) && first.isNew &&
        first.GetArgType(0) == kArgObject) {
      methods->push_back(first);
      int16_t index = 1;
      for (;;) {
        p = SkipScriptComments(p);
        if (!*p) {
          ok = true;
          break;
        }
        ScriptMethod m;
        ScriptMethodInit(&m);
        // The index equals the method's position in the module's list, since every method that
        // parses is appended, including a global whose name is already taken.
        m.index = index++;
        if (!ParseDeclaration(&p, &m, registration, name, 1)) break;
        methods->push_back(m);
        if (m.kind != kMethodGlobal) continue;
        char method[kScriptNameSize];
        m.GetName(method, sizeof method);
        const ScriptMethod* earlier = FindGlobalScriptMethod(method);
        // The second search covers globals of this same table, which are not in g_globals yet.
        if (!earlier) earlier = FindMethodIn(&globals, method);
        if (earlier) {
          // This module is not in the table yet, so a clash within its own text finds no owner and
          // the report names this module twice. The earlier method keeps the global name; the
          // later one remains in its module's list only.
          const ScriptModuleRecord* owner = FindScriptModuleByRegistration(earlier->module);
          ReportScriptKivoError(kScriptMsgDuplicateGlobal, method, owner ? owner->name : name, name);
          continue;
        }
        globals.push_back(m);
      }
    }
    if (ok) {
      ScriptModuleRecord record;
      record.registration = registration;
      StrCopyN(record.path, path ? path : "", sizeof record.path);
      StrCopyN(record.name, name, sizeof record.name);
      record.methods = methods;
      if (class_id) record.classId = *class_id;
      record.instances = new std::vector<ScriptInstance>();
      g_modules->push_back(record);
      // The record owns the list now; clearing the pointer keeps the delete below from freeing it.
      // For a rejected table the pointer is still set and the list is freed there.
      methods = nullptr;
      g_globals->insert(g_globals->end(), globals.begin(), globals.end());
    }
  } catch (...) {
    delete methods;
    return kQelOutOfMemory;
  }
  delete methods;
  return kQelOk;
}

void SortScriptModules() {
  if (!g_modules) return;
  std::stable_sort(g_modules->begin(), g_modules->end(), [](const ScriptModuleRecord& a, const ScriptModuleRecord& b) {
    return StrCompareNoCase(a.name, b.name) < 0;
  });
}

void ForgetAllScriptKivoInstances(int32_t keepClassObjects);

// The tables must exist before the walk, because ReadMsgTable passes over every registration while
// they are null. If the walk fails, the modules read so far remain, sorted, and its result is
// returned.
QelResult ScriptKivoStartup() {
  if (!g_modules) g_modules = new (std::nothrow) std::vector<ScriptModuleRecord>();
  if (!g_globals) g_globals = new (std::nothrow) std::vector<ScriptMethod>();
  if (!g_text_store) g_text_store = PropBlockNew();
  if (!g_modules || !g_globals || !g_text_store) {
    // Shutdown copes with a half-made state, as it tests or harmlessly deletes each null pointer,
    // so it serves as the cleanup here.
    ScriptKivoShutdown();
    return kQelOutOfMemory;
  }
  const QelResult r = g_io.EnumRegistrations(ReadMsgTable, nullptr);
  SortScriptModules();
  return r;
}

void ScriptKivoShutdown() {
  if (g_modules) {
    // Runs while the module records and their instance lists still exist; both are freed right
    // after.
    ForgetAllScriptKivoInstances(0);
    for (ScriptModuleRecord& m : *g_modules) {
      delete m.methods;
      delete m.instances;
    }
    delete g_modules;
    g_modules = nullptr;
  }
  delete g_globals;
  g_globals = nullptr;
  if (g_text_store) MemFree(g_text_store);
  g_text_store = 0;
  // Numbering starts again with the new store, so any method record kept from before shutdown must
  // not be read: its old base would point at another method's texts.
  g_text_high = 0;
  delete g_type_store;
  g_type_store = nullptr;
}

// ---- Reports.

uint32_t ScriptReportSwitch() { return g_report_switch; }
void SetScriptReportSwitch(uint32_t on) { g_report_switch = on; }

// The message number parameter is unused because ReportScriptKivoError already puts the number
// first in args. Startup and shutdown leave the switch alone, so a silenced report stays silent
// until SetScriptReportSwitch(1).
void ReportScriptKivoErrorV(int32_t, FmtArgs args) {
  if (g_report_switch != 1) return;
  if (g_io.Alert(kScriptKivoAlert, args) == 2) g_report_switch = 0;
}

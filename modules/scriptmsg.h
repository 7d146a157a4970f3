// Scripting Kivos: modules whose methods a piece calls by name. Each describes its methods in a message
// table (the text "msgTable" of its registration); the same declaration grammar describes the events an
// event sender raises. Here: the declaration parser and usage lines, the method records with their two
// run-wide stores, the module table and the global method table, and the problem reports (alert 248)
// that the user can silence for the run.
#pragma once
#include <cstdint>
#include <vector>

#include "base/aprintf.h"
#include "base/mem32_w.h"
#include "base/message.h"
#include "modules/kivo_abi.h"

struct QelDict;

namespace qelid {
constexpr QelGuid kScripting = MakeQelGuid(0xAC401FB6, 0x0001, 0xF9B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
constexpr QelGuid kEventSender = MakeQelGuid(0x161D29AC, 0x438C, 0x11D0, 0x8A, 0x0E, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF);
}  // namespace qelid

// Method kinds, by the declaration's prefix.
constexpr uint16_t kMethodGlobal = 0;    // "*"
constexpr uint16_t kMethodInstance = 1;  // no prefix
constexpr uint16_t kMethodClass = 2;     // "+"
constexpr uint16_t kMethodEvent = 3;     // an event table's declaration

// Argument types, by the word that declares them.
enum ScriptArgType : uint16_t {
  kArgInteger = 0,
  kArgFloat = 1,
  kArgString = 2,
  kArgSymbol = 3,
  kArgObject = 4,
  kArgAny = 5,
  kArgRest = 6,  // "*": any number of further arguments
  kArgBoolean = 7,
  kArgRect = 8,
  kArgPoint = 9,
  kArgList = 10,
};
constexpr int32_t kScriptMaxArgs = 32;
constexpr int32_t kScriptNameSize = 256;         // 255 characters and the NUL
constexpr int32_t kScriptDescriptionSize = 4096;  // 4095 characters and the NUL
constexpr int32_t kScriptPathSize = 261;

// Alert 248 and its messages.
constexpr AlertId kScriptKivoAlert = 248;
enum ScriptKivoMessage : int32_t {
  kScriptMsgNoMemory = 1,
  kScriptMsgKivoMissing = 2,
  kScriptMsgWrongArgCount = 4,
  kScriptMsgNoSuchMethod = 5,
  kScriptMsgBadObject = 6,
  kScriptMsgNoClassObject = 7,
  kScriptMsgBadEntry = 9,
  kScriptMsgDuplicateKivo = 10,
  kScriptMsgDuplicateGlobal = 11,
  kScriptMsgCannotRestore = 12,
  kScriptMsgNoKivoName = 13,
};

// The declaration sink the parser fills. The base record keeps its texts and types in the two run-wide
// stores, so the tables copy it by value; EventDecl keeps everything in itself.
class ScriptMethod {
 public:
  ScriptMethod() = default;
  virtual ~ScriptMethod() = default;
  ScriptMethod(const ScriptMethod&) = default;
  ScriptMethod& operator=(const ScriptMethod&) = default;

  virtual int32_t SetName(const char* text);
  virtual void GetName(char* buffer, int32_t size) const;
  // "new" reads as "NewObject", "forget" as "DeleteObject".
  virtual void GetDisplayName(char* buffer, int32_t size) const;
  virtual int32_t SetDescription(const char* text);
  virtual void GetDescription(char* buffer, int32_t size) const;
  virtual int32_t SetArgCount(int32_t count);
  virtual int32_t SetArgName(int32_t index, const char* text);
  virtual void GetArgName(int32_t index, char* buffer, int32_t size) const;
  virtual int32_t SetArgType(int32_t index, uint16_t type);
  virtual int32_t GetArgType(int32_t index) const;
  virtual int32_t StoreTagText(uint16_t tag, const char* text);
  virtual void ReadTagText(uint16_t tag, char* buffer, int32_t size) const;

  uint16_t kind = kMethodGlobal;
  int16_t index = -1;
  const void* module = nullptr;  // the module's registration
  uint16_t argCount = 0;
  uint16_t textBase = 0xFFFF;
  int16_t typeBase = -1;
  uint32_t slash = 0;
  uint32_t isNew = 0;
  uint32_t isForget = 0;
};

// An event table's declaration.
class EventDecl : public ScriptMethod {
 public:
  int32_t SetName(const char* text) override;
  void GetName(char* buffer, int32_t size) const override;
  void GetDisplayName(char* buffer, int32_t size) const override;
  int32_t SetDescription(const char* text) override;
  void GetDescription(char* buffer, int32_t size) const override;
  int32_t SetArgCount(int32_t count) override;
  int32_t SetArgName(int32_t index, const char* text) override;
  void GetArgName(int32_t index, char* buffer, int32_t size) const override;
  int32_t SetArgType(int32_t index, uint16_t type) override;
  int32_t GetArgType(int32_t index) const override;
  int32_t StoreTagText(uint16_t tag, const char* text) override;
  void ReadTagText(uint16_t tag, char* buffer, int32_t size) const override;

 private:
  char name_[kScriptNameSize] = {};
  char description_[kScriptDescriptionSize] = {};
  char argNames_[kScriptMaxArgs][kScriptNameSize] = {};
  uint16_t argTypes_[kScriptMaxArgs] = {};
};

// An instance of a scripting Kivo: its id and its scripting interface (one reference held).
struct ScriptInstance {
  int32_t id = 0;
  void* object = nullptr;
};

struct ScriptModuleRecord {
  QelDict* registration = nullptr;  // also the key by which methods name their module
  char path[kScriptPathSize] = {};
  char name[kScriptNameSize] = {};
  std::vector<ScriptMethod>* methods = nullptr;
  QelGuid classId{};
  std::vector<ScriptInstance>* instances = nullptr;
  uint32_t classObjectMade = 0;
  void* classObject = nullptr;  // one reference held
};

// What the scripting host asks of the Kivo library and the user (defaults: the library, alert 248);
// tests replace them.
struct ScriptKivoIo {
  // Walks the registrations of the program's Kivo folder.
  QelResult (*EnumRegistrations)(QelResult (*step)(QelDict* file, const char* path, uint32_t time_low,
                                                   uint32_t time_high, uint32_t kind, QelDict* kivo,
                                                   QelDict* registration, const QelGuid* class_id,
                                                   const QelGuid* iid, void* context),
                                 void* context);
  // The registration's text "msgTable" into a new array (with its NUL): 0 when absent or not a text,
  // 1 when read, -1 when memory is short.
  int32_t (*GetMsgTable)(QelDict* registration, std::vector<char>* out);
  // An instance of a class for an interface; the registration's shared object for an interface.
  QelResult (*CreateInstance)(const QelGuid* class_id, const QelGuid* iid, void** out);
  QelResult (*GetClassObject)(QelDict* registration, const QelGuid* iid, void** out);
  // An object's saved data into a new block (0 and 0 when it has nothing to save), and back.
  QelResult (*SaveObject)(void* object, MemHandle* block, uint32_t* size);
  QelResult (*LoadObject)(void* object, MemHandle block, uint32_t size);
  // Shows an alert; gives the button pressed.
  int32_t (*Alert)(AlertId id, FmtArgs args);
  int32_t (*TrustMode)();  // 1: not trusting
  uint32_t (*Milliseconds)();
};
ScriptKivoIo& ScriptKivoCalls();
void ResetScriptKivoCalls();

// ---- The parser.

// One declaration at *cursor into sink; message-table mode (1) reads the kind prefix and gives "new" and
// "forget" their default comments, event mode (0) makes kind 3. Gives 1 when a declaration was read.
int32_t ParseDeclaration(const char** cursor, ScriptMethod* sink, const void* module, const char* moduleName,
                         int32_t msgTableMode);
// Skips blanks, "--" comment lines and line ends before an item.
const char* SkipScriptComments(const char* p);
// The header "kivo <name>": 1 with the name, else 0.
int32_t ParseScriptHeader(const char** cursor, char* name /* kScriptNameSize */);
// The type code of a word, -1 when it is no type word.
int32_t ScriptArgTypeOfWord(const char* word);

// ---- Records, tables and start-up.

void ScriptMethodInit(ScriptMethod* method);
void ScriptMethodFree(ScriptMethod* method);

QelResult ScriptKivoStartup();
void ScriptKivoShutdown();
QelResult ReadMsgTable(QelDict* file, const char* path, uint32_t time_low, uint32_t time_high, uint32_t kind,
                       QelDict* kivo, QelDict* registration, const QelGuid* class_id, const QelGuid* iid,
                       void* context);
// After the registrations were read: the module table in name order.
void SortScriptModules();

std::vector<ScriptModuleRecord>* ScriptModules();  // null while the host is stopped
ScriptModuleRecord* FindScriptModuleByName(const char* name);
ScriptModuleRecord* FindScriptModuleByRegistration(const void* registration);
// A method of a table by name (no case), or null.
const ScriptMethod* FindMethodIn(const std::vector<ScriptMethod>* table, const char* name);
const ScriptMethod* FindGlobalScriptMethod(const char* name);
// 0 with the method (and, when asked, the class object of its module), else 0x80040008.
int32_t FindScriptKivoMethod(const char* name, ScriptMethod* out, void** object);

// ---- Reports.

// Shows message n of alert 248 with its texts and numbers while the report switch is on; pressing the
// second button turns the switch off for the run.
void ReportScriptKivoErrorV(int32_t message, FmtArgs args);
template <class... A>
void ReportScriptKivoError(int32_t message, const A&... args) {
  const FmtArg list[] = {FmtArg(message), FmtArg(args)...};
  ReportScriptKivoErrorV(message, FmtArgs(list, 1 + sizeof...(A)));
}
uint32_t ScriptReportSwitch();
void SetScriptReportSwitch(uint32_t on);

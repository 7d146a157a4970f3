// Scripting Kivo message tables: declarations with their kinds, types, names and usage lines; modules read
// from their registrations with the problems each one reports; the report switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/scriptmsg.h"
#include "tests/support/expr_fixture.h"
#include "tests/support/script_kivo_fake.h"

namespace {

// Each test gets a fresh scope_ of fake modules, alerts and messages. As a member it is destroyed
// after TearDown, so ScriptKivoShutdown still runs with the fakes in place.
class ScriptMsg : public exprtest::ValueTest {
 protected:
  void TearDown() override {
    ScriptKivoShutdown();  // the run-wide stores go before the leak check
    exprtest::ValueTest::TearDown();
  }
  scriptfake::Scope scope_;
};

// types and names run in parallel, one entry per argument; an empty name stands for an argument
// given by its type alone.
struct DeclCase {
  const char* line;
  uint16_t kind;
  uint32_t isNew, isForget;
  std::vector<int32_t> types;
  std::vector<std::string> names;
  const char* description;
};

TEST_F(ScriptMsg, DeclarationsGiveKindsTypesNamesAndUsageLines) {
  // A leading * makes a global method and + a class method; the rest are instance methods. In
  // those an untyped first argument is an object and later ones are any. A word that is no type is
  // itself an argument name, so "fn wobble x" has two arguments. For new, the usage line puts the
  // Kivo's name in place of the first argument, and text after -- is carried over; new and forget
  // without such text get a standard remark.
  const DeclCase cases[] = {
      {"new object me, integer count -- makes one", kMethodInstance, 1, 0, {kArgObject, kArgInteger}, {"me", "count"},
       "NewObject(\"myKivo\", count) -- makes one"},
      {"new me", kMethodInstance, 1, 0, {kArgObject}, {"me"},
       "NewObject(\"myKivo\")  -- create a new instance of Kivo myKivo"},
      {"forget me", kMethodInstance, 0, 1, {kArgObject}, {"me"},
       "DeleteObject(object)  -- delete an instance of Kivo myKivo"},
      {"*globalFn string s", kMethodGlobal, 0, 0, {kArgString}, {"s"}, "globalFn(\"s\")"},
      {"+ classFn me, symbol", kMethodClass, 0, 0, {kArgObject, kArgSymbol}, {"me", ""},
       "CallParentObject(\"myKivo\", \"classFn\", symbol)"},
      {"method a b", kMethodInstance, 0, 0, {kArgObject, kArgAny}, {"a", "b"}, "CallObject(object, \"method\", b)"},
      {"* fn integer a *", kMethodGlobal, 0, 0, {kArgInteger, kArgRest}, {"a", ""}, "fn(a[, *])"},
      {"fn wobble x", kMethodInstance, 0, 0, {kArgObject, kArgAny}, {"wobble", "x"}, "CallObject(object, \"fn\", x)"},
      {"/m INT n, Float f, string", kMethodInstance, 0, 0, {kArgInteger, kArgFloat, kArgString}, {"n", "f", ""},
       "CallObject(object, \"m\"n, f, \"string\")"},
      {"* g object o, object p, list, rect r", kMethodGlobal, 0, 0, {kArgObject, kArgObject, kArgList, kArgRect},
       {"o", "p", "", "r"}, "g(, myKivo, list, r)"},
  };
  for (const DeclCase& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptMethod m;
    ScriptMethodInit(&m);
    const char* p = c.line;
    // The fixture's address serves as the module pointer and is only compared below. The final 1
    // reads the line as a method; the event test passes 0.
    ASSERT_EQ(ParseDeclaration(&p, &m, this, "myKivo", 1), 1);
    // The parser moves the caller's pointer, so standing at the terminator shows that the whole
    // line was used up.
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.isNew, c.isNew);
    EXPECT_EQ(m.isForget, c.isForget);
    EXPECT_EQ(m.module, this);
    ASSERT_EQ(m.argCount, c.types.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(m.GetArgType(static_cast<int32_t>(i)), c.types[i]) << i;
      char name[kScriptNameSize];
      m.GetArgName(static_cast<int32_t>(i), name, sizeof name);
      EXPECT_EQ(std::string(name), c.names[i]) << i;
    }
    char description[kScriptDescriptionSize];
    m.GetDescription(description, sizeof description);
    EXPECT_EQ(std::string(description), c.description);
  }
  EXPECT_TRUE(scope_.Messages().empty());
}

TEST_F(ScriptMsg, EventModeDeclarationsAndTheEventRecord) {
  // Two declarations in one text: each call takes one line and leaves p where the next call can
  // carry on, past the \r\n.
  const char* p = "clicked integer x, integer y -- the sprite was clicked\r\nmoved\n";
  EventDecl d;
  ScriptMethodInit(&d);
  ASSERT_EQ(ParseDeclaration(&p, &d, nullptr, "mover", 0), 1);
  EXPECT_EQ(d.kind, kMethodEvent);
  char text[kScriptDescriptionSize];
  d.GetName(text, sizeof text);
  EXPECT_STREQ(text, "clicked");
  d.GetDescription(text, sizeof text);
  // An event has no object or Kivo to call through, so its usage line is just the name and its
  // argument names.
  EXPECT_STREQ(text, "clicked(x, y) -- the sprite was clicked");
  d.GetArgName(1, text, sizeof text);
  EXPECT_STREQ(text, "y");
  // Argument indexes end at 31, the one the next test still sets. Outside the range a name reads
  // as empty and a type as -1.
  d.GetArgName(32, text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(d.GetArgType(-1), -1);
  // The refused count leaves argCount at 0, not at the two arguments just parsed.
  EXPECT_EQ(d.SetArgCount(32), 0);
  EXPECT_EQ(d.argCount, 0);
  // The same record is parsed into again without a new ScriptMethodInit; the new name replaces the
  // old.
  ASSERT_EQ(ParseDeclaration(&p, &d, nullptr, "mover", 0), 1);
  d.GetName(text, sizeof text);
  EXPECT_STREQ(text, "moved");
  // A line without a name is no declaration.
  const char* nameless = ", x";
  EXPECT_EQ(ParseDeclaration(&nameless, &d, nullptr, "mover", 0), 0);
}

TEST_F(ScriptMsg, MethodsKeepTheirOwnTextsInTheSharedStores) {
  std::vector<ScriptMethod> table;
  for (const char* line : {"one a b c", "two d"}) {
    ScriptMethod m;
    ScriptMethodInit(&m);
    const char* p = line;
    ASSERT_EQ(ParseDeclaration(&p, &m, nullptr, "k", 1), 1);
    // The table holds plain copies of the parsed records, so a copy must still find its texts in
    // the stores after the local record is gone.
    table.push_back(m);
  }
  // A later text of the first method does not reach the second's.
  table[0].SetArgName(31, "late");
  char text[kScriptNameSize];
  table[1].GetName(text, sizeof text);
  EXPECT_STREQ(text, "two");
  table[1].GetArgName(0, text, sizeof text);
  EXPECT_STREQ(text, "d");
  // The search ignores case and gives a pointer into the table itself, not a copy.
  EXPECT_EQ(FindMethodIn(&table, "TWO"), &table[1]);
  EXPECT_EQ(FindMethodIn(&table, "three"), nullptr);
  // Setting name 31 has not disturbed the method's own earlier names either.
  table[0].GetArgName(2, text, sizeof text);
  EXPECT_STREQ(text, "c");
}

TEST_F(ScriptMsg, StartupReadsModulesAndReportsTheirProblems) {
  // The words and blank lines around the declarations take no index: new is 0, globalFn 1, make 2
  // and method 3, as checked below.
  scope_.Add("KIVO  myKivo -- the first\r\n-- a comment line\r\n\r\nnew object me, integer count\r\n"
             "*globalFn string s\r\n+ make me\r\nmethod a b\r\n",
             1);
  // A global name already taken by myKivo is reported, but aKivo itself is kept with all its
  // methods.
  scope_.Add("kivo aKivo\nnew me\n*globalFn x\nforget me\n", 2);
  scope_.Add("kivo myKivo\nnew me\n", 3);                       // message 10
  scope_.Add("new me\n", 4);                                     // message 13
  scope_.Add("kivo skipped\nmethod a\nnew me\n", 5);            // silently skipped
  scope_.Add("kivo broken\nnew me\n, x\n", 6);                  // message 9
  scope_.Add("kivo notNew\nnew integer n\n", 7);                 // first argument not an object
  scope_.Add("kivo other\nnew me\n", 8).iid = qelid::kEventSender;  // not a scripting Kivo
  scope_.Add("", 9).withTable = false;                           // no message table
  // Problems in single modules do not fail the startup; they are reported and the reading goes on.
  ASSERT_EQ(ScriptKivoStartup(), kQelOk);

  // The messages follow the order of registration: modules 2, 3, 4 and 6. Modules 5, 7, 8 and 9
  // are left out without one.
  const std::vector<int32_t> expected = {kScriptMsgDuplicateGlobal, kScriptMsgDuplicateKivo, kScriptMsgNoKivoName,
                                         kScriptMsgBadEntry};
  EXPECT_EQ(scope_.Messages(), expected);
  const auto& shown = scope_.world.alerts;
  ASSERT_EQ(shown.size(), 4u);
  // The first word is the message number as text. For a duplicate global, the method, the Kivo
  // that has the name and the newcomer follow.
  EXPECT_EQ(shown[0].words, (std::vector<std::string>{"11", "globalFn", "myKivo", "aKivo"}));
  EXPECT_EQ(shown[1].words, (std::vector<std::string>{"10", "myKivo"}));
  EXPECT_EQ(shown[2].words, (std::vector<std::string>{"13", ""}));
  EXPECT_EQ(shown[3].words, (std::vector<std::string>{"9", "broken", ", x"}));

  const auto* modules = ScriptModules();
  ASSERT_NE(modules, nullptr);
  ASSERT_EQ(modules->size(), 2u);
  EXPECT_STREQ((*modules)[0].name, "aKivo");  // sorted by name
  EXPECT_STREQ((*modules)[1].name, "myKivo");
  // The 1 given to Add comes back in the path and the class id, so this entry is the first myKivo
  // and not the duplicate added as 3.
  EXPECT_EQ((*modules)[1].path, std::string("/kivos/k1.K32"));
  EXPECT_EQ((*modules)[1].classId.bytes[0], 1);

  const ScriptModuleRecord* my = FindScriptModuleByName("MYKIVO");
  ASSERT_NE(my, nullptr);
  ASSERT_EQ(my->methods->size(), 4u);
  const char* names[] = {"new", "globalFn", "make", "method"};
  for (int16_t i = 0; i < 4; ++i) {
    const ScriptMethod* m = FindMethodIn(my->methods, names[i]);
    ASSERT_NE(m, nullptr) << names[i];
    EXPECT_EQ(m->index, i);
  }
  EXPECT_EQ(FindMethodIn(my->methods, "make")->kind, kMethodClass);
  // The second global of the name stays in its own Kivo's table only.
  const ScriptMethod* global = FindGlobalScriptMethod("GLOBALFN");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->module, my->registration);
  EXPECT_NE(FindMethodIn(FindScriptModuleByName("aKivo")->methods, "globalFn"), nullptr);
  ScriptMethod found;
  // The method is copied into found, and a null context is accepted. Index 1 is its place in
  // myKivo's table.
  EXPECT_EQ(FindScriptKivoMethod("globalFn", &found, nullptr), 0);
  EXPECT_EQ(found.index, 1);
  // "method" is in myKivo's table but is an instance method, so the search by name alone does not
  // find it.
  EXPECT_EQ(FindScriptKivoMethod("method", nullptr, nullptr), static_cast<int32_t>(kQelMissingEntryPoint));

  // TearDown calls the shutdown again, so a second call must do no harm. Afterwards the module
  // list is null, not merely empty.
  ScriptKivoShutdown();
  EXPECT_EQ(ScriptModules(), nullptr);
  EXPECT_EQ(FindGlobalScriptMethod("globalFn"), nullptr);
}

TEST_F(ScriptMsg, TheSecondButtonSilencesReportsForTheRun) {
  // The fake answers the first alert with button 2. Modules 3 and 4 have the faults that gave
  // messages 10 and 9 in the test above, yet here they stay silent.
  scope_.world.alertButton = 2;
  scope_.Add("new me\n", 1);
  scope_.Add("kivo a\nnew me\n", 2);
  scope_.Add("kivo a\nnew me\n", 3);
  scope_.Add("kivo b\nnew me\n, bad\n", 4);
  ASSERT_EQ(ScriptKivoStartup(), kQelOk);
  EXPECT_EQ(scope_.Messages(), std::vector<int32_t>{kScriptMsgNoKivoName});
  EXPECT_EQ(ScriptReportSwitch(), 0u);
  // A direct report is held back by the same switch, so the count of alerts stays at one.
  ReportScriptKivoError(kScriptMsgNoMemory, "f");
  EXPECT_EQ(scope_.world.alerts.size(), 1u);
}

TEST_F(ScriptMsg, ArgumentTypeWords) {
  const struct {
    const char* word;
    int32_t type;
  } cases[] = {{"integer", 0}, {"INT", 0},   {"float", 1},   {"String", 2}, {"symbol", 3}, {"object", 4},
               {"any", 5},     {"*", 6},     {"boolean", 7}, {"rect", 8},   {"point", 9},  {"LIST", 10},
               {"wobble", -1}, {"ints", -1}, {"", -1}};
  // Words match whole and without regard to case: "INT" equals "integer", but "ints" gives -1.
  // That answer is what lets a declaration take an unknown word as a name.
  for (const auto& c : cases) EXPECT_EQ(ScriptArgTypeOfWord(c.word), c.type) << c.word;
}

}  // namespace

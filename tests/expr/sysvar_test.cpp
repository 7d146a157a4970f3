#include "expr/sysvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "base/byteio.h"
#include "platform/mem.h"

namespace {

std::set<std::string> Split(const char* list) {
  std::set<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t a = item.find_first_not_of(' ');
    if (a != std::string::npos) out.insert(item.substr(a));
  }
  return out;
}

std::set<std::string> Where(bool (*pred)(const SysVarInfo&)) {
  std::set<std::string> out;
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id)
    if (pred(*SysVarInfoOf(id)) && SysVarInfoOf(id)->name[0]) out.insert(SysVarInfoOf(id)->name);
  return out;
}

TEST(SysVarTable, WritableSetAndMask) {
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.writable != 0; }),
            Split("Precision, MaxRand, MinRand, EntryText, BranchPath, JudgeString, PresetEntry, JudgedInteractions, "
                  "JudgedResponses, TotalCorrect, TotalWrong, FirstTryCorrect, FirstTryWrong, UserName, FirstName, "
                  "EvalStatus, EvalMessage, Movable, Resume, LastX, LastY, ButtonTime, MenuTime, MaxBackground, "
                  "TimeOutLimit, ForceCaps, ResumeIcon, IconLog, SearchPath, HotTextClicked, LastSearchString, Checked, "
                  "PathType, FileNameType, GlobalTempo, DirectToScreen, EventsSuspended, Preroll, GlobalPreroll, "
                  "CMITrackAllInteractions, CMITrackInteraction, CMICompleted, CMIData, CMIFailed, CMILoggedOut, "
                  "CMIPassed, CMIReadComplete, CMIScore, CMIStarted, CMIStatus, CMITime, CMITimedOut, LorekinObjectID, "
                  "ExitIcon"));
  std::set<std::string> cmi;
  for (uint16_t i = 217; i <= 239; ++i) cmi.insert(SysVarInfoOf(kSysVarFirst + i)->name);
  EXPECT_EQ(cmi.size(), 23u);
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.mask != 0; }), cmi);
  EXPECT_EQ(Where([](const SysVarInfo& v) { return v.klass == 11; }), cmi);
}

TEST(SysVarTable, ArgumentKinds) {
  const std::map<int, const char*> kinds = {
      {1, "TimeRemaining, DisplayX, DisplayY, PathPosition, PositionX, PositionY, Moving, Animating, Dragging, "
          "Movable, VideoFrame, Within, VideoDone, VideoResponding, ResponseTop, ResponseLeft, ResponseHeight, "
          "ResponseWidth, Layer, MatchCount, CalledFrom, MediaPosition, MediaPlaying, MediaLength, DisplayTop, "
          "DisplayLeft, DisplayWidth, DisplayHeight, SearchPercentComplete, Checked, IconID, IconTitle, MediaRate, "
          "DirectToScreen, Preroll, CalcText, DisplayText, SoundBytes"},
      {2, "NumEntry, NumEntry2, NumEntry3, EntryText, NumCount, TimeInInteraction, Tries, ChoiceCount, "
          "ResponseStatus, Correct, CorrectChoice, ChoicesMatched, WordCount, CharCount, ResponseTime, ObjectMatched, "
          "ForceCaps, CorrectChoicesMatched, WrongChoicesMatched, AllCorrectMatched, CMITrackInteraction, "
          "ObjectMatchedID"},
      {3, "RepCount, AllSelected, PathCount, TimeExpired"},
      {4, "ChoiceNumber, TimesMatched, MatchedEver, BranchPath, MatchedIconTitle, ResponseType, PreviousMatch"},
      {5, "PathSelected, TimesSelected, SelectedEver"},
      {6, "ExecutingIconID, ExecutingIconTitle"},
      {7, "PageCount, CurrentPageID, CurrentPageNum"},
      {8, "EventLastMatched"},
      {16, "LorekinObjectID"},
  };
  for (const auto& [kind, names] : kinds) {
    static int k;
    k = kind;
    EXPECT_EQ(Where([](const SysVarInfo& v) { return v.argument == k; }), Split(names)) << kind;
  }
  EXPECT_EQ(SysVarArgumentKind(kSysVarNameless), 1);
}

// Value types come from what each variable's getter gives; the totals are the documented ones.
TEST(SysVarTable, TypeAndClassTotals) {
  std::map<int, int> types, classes;
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id) {
    ++types[SysVarInfoOf(id)->type];
    ++classes[SysVarInfoOf(id)->klass];
  }
  EXPECT_EQ(types, (std::map<int, int>{{0, 75}, {1, 126}, {2, 17}, {7, 3}, {9, 1}, {17, 37}}));
  EXPECT_EQ(classes, (std::map<int, int>{{1, 59}, {2, 7}, {3, 21}, {4, 65}, {5, 5}, {6, 4}, {7, 12}, {8, 10},
                                         {9, 23}, {10, 7}, {11, 23}, {99, 23}}));
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 68)->type, 2);  // Pi
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 203)->type, 7);  // EventQueue
  EXPECT_EQ(SysVarInfoOf(kSysVarFirst + 204)->type, 9);  // EventLastMatched
}

TEST(SysVarTable, RecordsAndChangeEvents) {
  ASSERT_EQ(BuildSysVarTable(), 1);
  uint8_t r[kSysVarRecordSize];
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("ShiftDown"), r), 1);
  EXPECT_EQ(r[3], 8);
  EXPECT_EQ(LoadU32LE(r + 4), 0x10010u);
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("Layer"), r), 1);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(r[3], 1);
  EXPECT_EQ(LoadU32LE(r + 4), SysVarIdByName("Layer"));
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("TotalTime"), r), 1);
  EXPECT_EQ(r[3], 3);
  EXPECT_EQ(LoadU32LE(r + 4), 60000u);
  ASSERT_EQ(GetSysVarRecord(SysVarIdByName("EntryText"), r), 1);
  EXPECT_EQ(r[2], 2 | kSysVarWritable);
  EXPECT_EQ(LoadU32LE(r + 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetSysVarRecord(kSysVarLast + 1, r), 0);
  FreeSysVarTable();
}

TEST(SysVarTable, LookupByName) {
  const size_t blocks = plat::test::LiveBlockCount();
  EXPECT_EQ(SysVarIdByName("numentry"), 8193);
  EXPECT_EQ(SysVarIdByName("DVDTotalTime"), 8451);
  EXPECT_EQ(SysVarIdByName("PI"), 8193 + 68);
  EXPECT_EQ(SysVarIdByName(""), 0);
  EXPECT_EQ(SysVarIdByName("NoSuchVariable"), 0);
  for (uint16_t id = kSysVarFirst; id <= kSysVarLast; ++id) {
    const SysVarInfo* v = SysVarInfoOf(id);
    if (!v->name[0]) continue;
    EXPECT_EQ(SysVarIdByName(v->name), id) << v->name;
    char name[64];
    EXPECT_GT(SysVarName(id, name, sizeof name), 0);
    EXPECT_STREQ(name, v->name);
  }
  char name[64] = "x";
  EXPECT_EQ(SysVarName(8193 + 181, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(IsSysVarUnavailable(8193));
  FreeSysVarTable();
  EXPECT_EQ(plat::test::LiveBlockCount(), blocks);
}

}  // namespace

/*
 * Holds the table of built-in functions to a written list and then exercises lookup, argument
 * rules and calls. The list is parsed into records whose position is the table index, and
 * kSysFuncFirst plus that index gives the id; short word lists supply placement and flags, which
 * the main list leaves out. The call tests install their own handlers in the shared table, call
 * through CallSysFunc and look at what the handler received and what came back. Because that table
 * and the engine services outlive a test, whatever is replaced has to be put back.
 */
#include "expr/ev_sfunc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/services.h"
#include "expr/evlinks.h"
#include "tests/support/expr_fixture.h"

namespace {

using exprtest::ValueTest;

// The function list as the documentation of the language gives it: per line a range of indexes, then
// "name (signature, result letter, category)" entries; "-" is no signature.
const char kDocumentedList[] = R"(- 0-9: ABS (N, n, 1); INT (N, i, 1); ATAN (R, r, 1); COS (R, r, 1); SIN (R, r, 1); TAN (R, r, 1); EXP (R, r, 1); LN (R, r, 1); EXP10 (R, r, 1); LOG10 (R, r, 1)
- 10-19: Sign (N, i, 1); SQRT (R, r, 1); SubStr (SLL, s, 2); Round (Rl, r, 1); MOD (NN, n, 1); NBF__ (a., i, 99); SetCursor (L, i, 3); WaitMouseUp (-, i, 3); JumpOutReturn (Sss, i, 5); UpperCase (S, s, 2)
- 20-29: LowerCase (S, s, 2); CharCount (S, i, 2); Strip (SS, s, 2); Reduce (SS, s, 2); RepeatString (SL, s, 2); Find (SS, i, 2); RFind (SS, i, 2); Replace (SSS, s, 2); ReplaceWord (SSS, s, 2); WordCount (S, i, 2)
- 30-39: GetWord (LS, s, 2); NumCount (S, i, 2); GetNumber (LS, n, 2); Date (L, s, 4); FullDate (L, s, 4); Day (L, i, 4); Month (L, i, 4); Year (L, i, 4); DayName (L, s, 4); MonthName (L, s, 4)
- 40-49: DateToNum (LLL, i, 4); ZoomRect (LL, i, 3); Random (RRR, n, 1); Quit (l, i, 3); Test (-, i, 3); SetLayer (L, i, 7); List (Ass, v, 15); ResetBandwidth (a, i, 14); Bandwidth (al, i, 14); PostURL (SSll, s, 14)
- 50-59: IconTitle (L, s, 10); Beep (ll, i, 3); JumpFile (Sss, i, 5); Line (LLLLL, i, 7); Eval (Sss, v, 2); PressKey (S, i, 3); Restart (-, i, 3); QuitRestart (l, i, 3); ArrayGet (L, v, 1); ArraySet (LA, v, 1)
- 60-69: WriteExtFile (SS, i, 8); ReadExtFile (S, s, 8); Char (S, s, 2); VideoDisplay (L, i, 99); VideoSound (LL, i, 99); VideoSpeed (L, i, 99); Box (LLLLL, i, 7); Circle (LLLLL, i, 7); EvalAssign (Sss, v, 2); Initialize (vvvvvvvvvv, i, 3)
- 70-79: ShowCursor (L, i, 3); Application (-, s, 13); Capitalize (Sl, s, 2); GetLine (SLls, s, 2); Preload (Ll, i, 10); Overlapping (LL, i, 7); DeleteLine (SLls, s, 2); ReplaceLine (SLSs, s, 2); InsertLine (SLSs, s, 2); PrintScreen (-, i, 3)
- 80-89: ReplaceSelection (l, i, 10); DrawLine (Lllll, i, 7); DrawBox (Lllll, i, 7); DrawCircle (Lllll, i, 7); AppendExtFile (SS, i, 8); InfoWindRect (a., i, 99); InfoWindFull (a., i, 99); VideoText (SL, i, 99); JumpFileReturn (Sss, i, 5); JumpOut (Sss, i, 5)
- 90-99: GoTo (L, i, 5); MoveWindow (LL, i, 3); ResizeWindow (LL, i, 3); LineCount (Ss, i, 2); ASIN (R, r, 1); ACOS (R, r, 1); DeleteFile (Sl, i, 8); FileType (S, i, 8); SaveRecords (l, i, 3); Catalog (Ss, s, 8)
- 100-109: CreateFolder (S, i, 8); TextCopy (-, i, 3); TextCut (-, i, 3); TextPaste (-, i, 3); PostPict (R, s, 99); TimeOutGoTo (l, i, 5); ResumeFile (s, i, 5); ResumeFileName (s, s, 5); ShowMenuBar (L, i, 3); KillTrigger (a., i, 99)
- 110-119: DisplayIcon (L, i, 10); ShowTitleBar (L, i, 3); FlushKeys (-, i, 3); EraseAll (-, i, 10); SetVideoDevice (a., i, 99); IconLogTitle (ll, s, 10); EraseIcon (L, i, 10); JumpPrintReturn (Sss, i, 5); ReplaceString (SLLS, s, 2); LayerDisplay (Ll, i, 10)
- 120-129: SyncPoint (l, i, 3); SyncWait (R, i, 3); SetProperty (SSS, i, 13); GetProperty (SS, s, 13); CloseWindow (S, i, 13); SetMoov (a., i, 97); BackDoor (La., v, 99); DisplayIconNoErase (L, i, 10); RefreshScreen (a., i, 97); RenameFile (SS, i, 8)
- 130-139: DisableCmdSpace (N, s, 99); CheckVolume (a., i, 97); OpenDigitalMovie (a., i, 97); IconLogID (l, i, 10); VideoPause (-, i, 99); VideoPlay (L, i, 99); VideoStep (L, i, 99); VideoSeek (L, i, 99); VideoChromaKey (LLL, i, 99); VideoSend (SL, s, 99)
- 140-149: PageHistoryID (L, i, 9); PageHistoryTitle (Ll, s, 9); PurgePageHistory (-, i, 9); PageFoundID (L, i, 9); PageFoundTitle (Ll, s, 9); GetTextContaining (Lll, s, 9); FindText (Sllllll, i, 9); Keywords (L, s, 9); IconNext (L, i, 10); IconPrev (L, i, 10)
- 150-159: IconNumChildren (Ll, i, 10); IconFirstChild (Ll, i, 10); IconLastChild (Ll, i, 10); IconParent (L, i, 10); ChildIDToNum (LLl, i, 10); ChildNumToID (LLl, i, 10); IconTypeName (L, s, 10); PageContaining (Ll, i, 9); IconTitleShort (L, s, 10); OLEDoVerb (Ls, i, 11)
- 160-169: OLEIconize (Ll, i, 11); OLESetAutoUpdate (Ll, i, 11); OLEUpdateNow (L, i, 11); OLESetTrigger (Ll, i, 11); OLEGetTrigger (L, i, 11); OLESetTriggerVerb (Ls, i, 11); OLEGetTriggerVerb (L, s, 11); OLEGetObjectVerbs (L, s, 11); MediaPlay (L, i, 3); MediaPause (LL, i, 3)
- 170-179: MediaSeek (LL, i, 3); Code (S, i, 2); IconType (L, i, 10); SetMode (L, i, 7); SetFill (Ll, i, 7); SetFrame (Ll, i, 7); SetLine (L, i, 7); RGB (LLL, i, 7); Trace (S, i, 3); GetMovieInstance (L, i, 10)
- 180-189: Unload (L, i, 10); ShowTaskBar (L, i, 3); GoToNetPage (Ss, i, 14); NetDownload (S, s, 14); NetDownloadBackground (Ss, i, 14); NetPercentDone (L, i, 14); NetError (L, i, 14); NetDownloadName (L, s, 14); VorlindStatus (a., s, 99); NetAbort (L, i, 14)
- 190-199: (no name) (Sl, i, 99); NetFileSize (Sl, i, 14); NetLastModDate (Sll, v, 14); ReadURL (Sl, s, 14); OldStyleScrollBars (-, i, 99); NetPreload (Ll, i, 14); MapChars (SLl, s, 2); SetPalette (slal, i, 7); TestPlatform (AAa, v, 13); NewObject (Sa., i, 3)
- 200-209: DeleteObject (L, v, 3); CallObject (LSa., v, 3); CallParentObject (SSa., v, 3); SetIconProperty (LYA, i, 3); GetIconProperty (LY, v, 3); SetSpriteProperty (LYA, i, 3); GetSpriteProperty (LY, v, 3); CallIcon (LYaaaaaaaaaa, v, 3); CallSprite (LYaaaaaaaaaa, v, 3); AddLinear (AAl, i, 15)
- 210-219: AddProperty (AAAl, i, 15); Array (ALlllllllll, v, 15); ListCount (A, i, 15); DeleteAtIndex (AL, i, 15); DeleteAtProperty (AA, i, 15); PropertyAtIndex (AL, v, 15); FindValue (AAl, i, 15); FindProperty (AAl, i, 15); SetAtIndex (AAL, i, 15); SortByValue (Aaaaaaaaaa, i, 15)
- 220-229: SortByProperty (Aaaaaaaaaa, i, 15); ValueAtIndex (AL, v, 15); CopyList (A, v, 15); Min (Alllllllll, n, 1); Max (Alllllllll, n, 1); Rect (AAaa, v, 15); Point (LL, v, 15); InflateRect (ALL, i, 15); PointInRect (AA, i, 15); Intersect (AA, v, 15)
- 230-239: OffsetRect (ALL, i, 15); UnionRect (AA, v, 15); Sum (Alllllllll, i, 1); Average (Alllllllll, i, 1); Fraction (R, r, 1); Symbol (A, y, 2); String (A, s, 2); Real (A, r, 1); Number (A, n, 1); TypeOf (A, y, 3)
- 240-249: SetKeyboardFocus (L, i, 3); SendEventReply (AA, i, 3); FlushEventQueue (-, i, 3); CallTarget (Sa., v, 3); PasteModel (S, i, 16); GetVariable (Sl, v, 16); SetVariable (ASl, i, 16); GetInitialValue (Sl, v, 16); SetInitialValue (ASl, i, 16); SetIconTitle (LS, i, 16)
- 250-259: SelectIcon (ll, i, 16); CutIcons (-, i, 16); CopyIcons (-, i, 16); PasteIcons (-, i, 16); ClearIcons (-, i, 16); SetPasteHand (LYl, i, 16); GetCalc (L, s, 16); SetCalc (LSl, i, 16); ImportMedia (LSlll, i, 16); SetEmpty (LL, i, 16)
- 260-269: ShowWindow (L, i, 3); IconID (A, i, 10); DisplayResponse (L, i, 16); EraseResponse (L, i, 16); CMIGetUserID (-, s, 17); CMIGetUserName (-, s, 17); CMIGetLocation (-, s, 17); CMIGetStatus (-, s, 17); CMIGetScore (-, i, 17); CMIGetAttempt (-, i, 17)
- 270-279: CMIGetData (-, s, 17); CMIGetConfig (-, s, 17); CMIGetPath (-, s, 17); CMIGetTime (-, i, 17); CMIIsCompleted (-, i, 17); CMIIsStarted (-, i, 17); CMISetLocation (S, i, 17); CMISetStatus (S, i, 17); CMISetScore (L, i, 17); CMISetData (S, i, 17)
- 280-289: CMISetTime (L, i, 17); CMISetCompleted (-, i, 17); CMISetStarted (-, i, 17); CMIReadComplete (-, i, 17); CMIIsPassed (-, i, 17); CMIIsFailed (-, i, 17); CMIGetCourseID (-, s, 17); CMIGetObjCount (-, i, 17); CMIGetObjID (L, s, 17); CMIGetObjScore (L, i, 17)
- 290-299: CMIGetObjStatus (L, s, 17); CMIIsObjCompleted (L, i, 17); CMIIsObjStarted (L, i, 17); CMIIsObjPassed (L, i, 17); CMIIsObjFailed (L, i, 17); CMIGetAttemptScore (L, i, 17); CMIGetAttemptStatus (L, s, 17); CMIIsAttemptCompleted (L, i, 17); CMIIsAttemptStarted (L, i, 17); CMIIsAttemptPassed (L, i, 17)
- 300-309: CMIIsAttemptFailed (L, i, 17); CMIGetMasteryScore (-, i, 17); CMIGetCustomField (SS, s, 17); CMIGetDemographics (S, s, 17); CMISetPassed (-, i, 17); CMISetFailed (-, i, 17); CMISetTimedOut (-, i, 17); CMISetLoggedOut (-, i, 17); CMISetObj (LSLSLLLL, i, 17); CMIAddComment (LS, i, 17)
- 310-319: CMIAddInteraction (SSSSSSSSSS, i, 17); CMIAddInteractionEx (SSSSSSSSSSS, i, 17); CMISetCustomField (SSS, i, 17); CMINewLesson (L, i, 99); GetPostPoint (LY, v, 16); SetPostPoint (LYA, i, 16); GetPostSize (LY, v, 16); SetPostSize (LYA, i, 16); CMIInitialize (-, i, 17); CMIFinish (-, i, 17)
- 320-329: CMIFlush (-, i, 17); CMILogin (SSSS, i, 17); CMILogout (-, i, 17); CMIGetLastError (-, i, 17); NewVariable (SASl, i, 16); GetFileProperty (Y, v, 16); SetFileProperty (YA, i, 16); SaveFile (s, i, 16); GetDispText (ll, s, 99); SetDispText (lls, i, 99)
- 330-339: CMIShowErrors (L, i, 17); GetIconContents (L, v, 16); OpenFile (S, i, 16); OpenLibrary (S, i, 16); SaveLibrary (Ls, i, 16); PackageFile (SLLLLLo, i, 16); PackageLibrary (LSLLL, i, 16); GetLibraryInfo (-, v, 16); GetFunctionList (Ly., v, 16); GetVariableList (Ly., v, 16)
- 340-349: GroupIcons (-, i, 16); UngroupIcons (-, i, 16); GetExternalMedia (L, v, 16); IsCourseChanged (-, i, 16); IsLibraryChanged (A, i, 16); CMISetAICCVersion (S, i, 17); CMIGetAICCVersion (-, s, 17); GetSelectedIcons (-, v, 16); GetPasteHand (-, i, 16); SetHotObject (LL, i, 10)
- 350-359: SetTargetObject (LL, i, 10); SetMotionObject (LL, i, 10); InsertIcon (L, i, 16); CommandRefresh (-, i, 16); LKRefresh (-, i, 16); OpenIcon (Lyl, i, 16); SetTargetModal (LL, i, 16); CallScriptIcon (Lall, v, 3); URLEncode (S, s, 2); URLDecode (S, s, 2)
- 360-369: LaunchCommand (LSs, i, 16); CallScriptFile (Sal, v, 3); CallScriptString (Sal, v, 3); MoveCursor (LL, i, 3); SystemMessageBox (LSSayly, i, 3); EvalJS (S, v, 2); DVDAction (Y, i, 6); DVDSetVolume (L, i, 6); DVDMute (L, i, 6); DVDPlaytime (LLLLlll, i, 6)
- 370-379: DVDCreate (lllls, i, 6); DVDPlayChapter (LL, i, 6); DVDShowWindow (L, i, 6); DVDCaptions (L, i, 6); DVDSelectButton (L, i, 6); DVDChapterNum (-, i, 6); DVDNumTitles (-, i, 6); DVDCurrentTitleNum (-, i, 6); DVDNumChapters (L, i, 6); DVDGetVolume (-, i, 6)
- 380-386: DVDDirectX (-, r, 6); SaveModel (S, i, 16); ExportMedia (Sll, i, 16); JSGarbageCollect (-, i, 3); BuildDisplay (LOl, i, 16); EvalJSFile (S, v, 2); DVDGetDrive (S, s, 6))";

// The functions that compile only in calculation icons.
const char kCalcOnly[] =
    "JumpOutReturn Quit JumpFile Line Restart QuitRestart WriteExtFile ReadExtFile Box Circle Initialize "
    "PrintScreen DrawLine DrawBox DrawCircle AppendExtFile JumpFileReturn JumpOut GoTo MoveWindow "
    "ResizeWindow ShowMenuBar DisplayIcon ShowTitleBar EraseAll EraseIcon JumpPrintReturn "
    "DisplayIconNoErase OLEDoVerb OLEIconize OLESetAutoUpdate OLEUpdateNow OLESetTrigger "
    "OLESetTriggerVerb MediaPlay MediaPause MediaSeek ShowTaskBar NetDownload NetDownloadBackground "
    "NetAbort ReadURL PasteModel SetIconTitle ImportMedia IconID DisplayResponse EraseResponse "
    "NewVariable SaveFile GetDispText SetDispText OpenFile OpenLibrary SaveLibrary PackageFile "
    "PackageLibrary GetLibraryInfo GetFunctionList GetVariableList GetExternalMedia IsCourseChanged "
    "IsLibraryChanged GetSelectedIcons GetPasteHand CallScriptIcon LaunchCommand CallScriptFile "
    "CallScriptString ";

// Flags: 0 for these (plus entry 190 and every DVD function), the values given for the lists below,
// 0x2 for every other function.
const char kFlagsZero[] =
    "WaitMouseUp JumpOutReturn Quit ResetBandwidth Bandwidth JumpFile PressKey Restart QuitRestart "
    "VideoDisplay VideoSound VideoSpeed Initialize VideoText JumpFileReturn JumpOut GoTo SaveRecords "
    "TextCopy TextCut TextPaste TimeOutGoTo ResumeFile SetVideoDevice JumpPrintReturn SyncPoint SyncWait "
    "CloseWindow VideoPause VideoPlay VideoStep VideoSeek VideoChromaKey VideoSend FindText OLEDoVerb "
    "OLEIconize OLESetAutoUpdate OLEUpdateNow OLESetTrigger OLESetTriggerVerb GoToNetPage "
    "NetDownloadBackground NetPercentDone NetError NetDownloadName NetAbort NetFileSize NetLastModDate "
    "SetPalette AddLinear AddProperty DeleteAtIndex DeleteAtProperty SetAtIndex SortByValue "
    "SortByProperty InflateRect OffsetRect SetKeyboardFocus SendEventReply JSGarbageCollect ";
// Each group is a hex value, a colon, names in backticks and a closing full stop. The stop is what
// ends a group in OtherFlags, so the last group needs one too and a name cannot contain one.
// Values are combined bits: 0xA is 0x8 with 0x2.
const char kFlagsOther[] =
    "0x1: `OLEGetTrigger`, `OLEGetTriggerVerb`, `OLEGetObjectVerbs`. 0x3: `IconLogTitle`, `IconLogID`, "
    "`PageHistoryID`, `PageHistoryTitle`, `PageFoundID`, `PageFoundTitle`. 0x4: `Eval`, `EvalAssign`, "
    "`CallScriptIcon`, `CallScriptString`, `EvalJS`, `EvalJSFile`. 0x6: `List`, `GetVariable`, "
    "`SetVariable`, `GetInitialValue`, `SetInitialValue`, `SetIconTitle`, `SetCalc`, `NewVariable`, "
    "`SetTargetModal`. 0x8: `PostURL`, `NetDownload`, `ReadURL`. 0xA: `WriteExtFile`, `ReadExtFile`, "
    "`AppendExtFile`, `DeleteFile`, `Catalog`, `CreateFolder`, `RenameFile`, `PasteModel`, `ImportMedia`, "
    "`SaveFile`, `OpenFile`, `OpenLibrary`, `SaveLibrary`, `PackageFile`, `PackageLibrary`, "
    "`LaunchCommand`. 0xC: `CallScriptFile`. ";

// One entry of the list. An empty name marks the nameless entry, an empty signature a function
// without arguments. The result stays a letter here and is turned into a kind number by the table
// test.
struct Documented {
  std::string name, signature;
  char result;
  int category;
};

// The index of an entry comes purely from its order: the range at the start of a line is for the
// reader and is cut off unread. An entry inserted or dropped therefore shifts all later ones
// against the table and shows up as a run of mismatches.
std::vector<Documented> ParseList() {
  std::vector<Documented> out;
  std::istringstream lines(kDocumentedList);
  std::string line;
  // The name is matched lazily up to the first blank followed by "(", which lets "(no name) (Sl,
  // i, 99)" split into the name "(no name)" and the signature Sl. The leading \s* takes the blank
  // left after a semicolon. A signature ends at the first comma, so it may hold a dot.
  const std::regex entry(R"(\s*(.+?) \(([^,]+), (\w), (\d+)\))");
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    // Skips the colon and the blank. Each line must have this prefix: with no match npos + 2 would
    // wrap round to 1.
    std::string body = line.substr(colon + 2);
    std::istringstream items(body);
    std::string item;
    while (std::getline(items, item, ';')) {
      std::smatch m;
      // An ASSERT cannot be used in a function that returns a value. The failing text is reported
      // here, before std::stoi throws on the empty fourth group of an entry that did not match.
      EXPECT_TRUE(std::regex_match(item, m, entry)) << item;
      Documented d{m[1], m[2], m[3].str()[0], std::stoi(m[4])};
      if (d.name == "(no name)") d.name.clear();
      if (d.signature == "-") d.signature.clear();
      out.push_back(d);
    }
  }
  return out;
}

// Splits at white space. The lists are made of adjacent literals joined without a gap, so a
// literal that lacks its final blank would fuse two names into one. A repeated word is stored
// once.
std::set<std::string> Words(const char* text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.insert(w);
  return out;
}

// Two nested searches: the outer one finds the groups with their value, the inner one the names
// between backticks. A name listed in two groups would end with the value of the later one.
std::map<std::string, uint32_t> OtherFlags() {
  std::map<std::string, uint32_t> out;
  const std::string text = kFlagsOther;
  const std::regex group(R"((0x[0-9A-F]+): ([^.]*)\.)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), group); it != std::sregex_iterator(); ++it) {
    const uint32_t value = std::stoul((*it)[1], nullptr, 16);
    // Copied into a named string because the inner iterators point into it and would dangle on a
    // temporary; the patterns are named objects for the same reason.
    const std::string names = (*it)[2];
    const std::regex name("`(\\w+)`");
    for (auto n = std::sregex_iterator(names.begin(), names.end(), name); n != std::sregex_iterator(); ++n) {
      out[(*n)[1]] = value;
    }
  }
  return out;
}

TEST(SysFuncTable, MatchesTheDocumentedList) {
  const std::vector<Documented> list = ParseList();
  ASSERT_EQ(list.size(), kSysFuncCount);
  const std::set<std::string> calc_only = Words(kCalcOnly), zero = Words(kFlagsZero);
  const std::map<std::string, uint32_t> other = OtherFlags();
  // Catches a name fused or repeated in the list, which the set would otherwise hide.
  ASSERT_EQ(calc_only.size(), 69u);
  std::set<std::string> names;
  // Result letters against the numbers the table stores. A letter missing here makes at() throw,
  // so a new kind must be added first.
  const std::map<char, int> kinds = {{'s', 0}, {'i', 1}, {'r', 2}, {'y', 4}, {'n', 16}, {'v', 18}};
  int zero_flags = 0, category_97 = 0;
  for (uint32_t i = 0; i < kSysFuncCount; ++i) {
    const Documented& d = list[i];
    // Ids start at kSysFuncFirst, 31000: SubStr at index 12 has the id 31012.
    const SysFuncEntry* e = SysFuncEntryOf(kSysFuncFirst + i);
    SCOPED_TRACE(d.name + " at " + std::to_string(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, d.name);
    EXPECT_EQ(e->signature, d.signature);
    EXPECT_EQ(e->result_kind, kinds.at(d.result));
    EXPECT_EQ(e->category, d.category);
    EXPECT_EQ(e->placement, calc_only.count(d.name) ? 1 : 2);
    // The order decides: the zero group is tested first, then the other values, and 0x2 is left
    // for names in neither list. Entry 190 is tested by index as it has no name to list, and the
    // DVD functions by their category, 6.
    uint32_t flags = 0x2;
    if (zero.count(d.name) || i == 190 || d.category == 6) {
      flags = 0;
    } else if (other.count(d.name)) {
      flags = other.at(d.name);
    }
    EXPECT_EQ(e->flags, flags);
    zero_flags += e->flags == 0;
    category_97 += e->category == kCategoryUnavailable;
    EXPECT_LE(d.name.size(), static_cast<size_t>(kSysFuncNameMax));
    for (char c : d.signature) EXPECT_TRUE(std::strchr("ALNOPQRSTVYalnopqrstvy.", c)) << d.signature;
    if (!d.name.empty()) {
      // insert reports false for a name seen before. Names are the key of the lookup, so two
      // entries with one name could not both be reached.
      EXPECT_TRUE(names.insert(d.name).second) << "duplicate name";
    }
  }
  // The 62 names in the zero list, entry 190 and the 16 functions of category 6 add up to 79.
  EXPECT_EQ(zero_flags, 79);
  // These are SetMoov, RefreshScreen, CheckVolume and OpenDigitalMovie, the entries with 97 in the
  // list.
  EXPECT_EQ(category_97, 4);
  // Ids just outside either end yield null, so a caller has to test the pointer.
  EXPECT_EQ(SysFuncEntryOf(kSysFuncFirst - 1), nullptr);
  EXPECT_EQ(SysFuncEntryOf(kSysFuncLast + 1), nullptr);
}

TEST(SysFuncTable, LookupByName) {
  // Built here and freed at the end, so the lookups run on a table this test made. The next test
  // looks names up without building, which works because the first lookup makes the table.
  ASSERT_EQ(BuildSysFuncTable(), 1);
  EXPECT_EQ(SysFuncIdByName("abs"), 31000u);
  EXPECT_EQ(SysFuncIdByName("ABS"), 31000u);
  EXPECT_EQ(SysFuncIdByName("dvdgetdrive"), 31386u);
  // 41 characters are too long for a name. SysFuncIdByName answers 0 for this and for an empty
  // name alike, while CheckSysFuncName gives the reason: 27 for too long, 21 for unknown.
  const std::string long_name(41, 'a');
  EXPECT_EQ(SysFuncIdByName(long_name.c_str()), 0u);
  uint32_t id = 0;
  EXPECT_EQ(CheckSysFuncName(long_name.c_str(), &id), 27);
  // The function is in the table, under the unavailable category, yet the answer is the same 21 as
  // for a name that does not exist.
  EXPECT_EQ(CheckSysFuncName("OpenDigitalMovie", &id), 21) << "not available";
  EXPECT_EQ(CheckSysFuncName("NoSuchFunction", &id), 21);
  EXPECT_EQ(CheckSysFuncName("substr", &id), 0);
  EXPECT_EQ(id, 31012u);
  EXPECT_EQ(SysFuncIdByName(""), 0u) << "entry 190 has no name to find";
  char name[41];
  EXPECT_EQ(SysFuncName(name, 31385), 0);
  EXPECT_STREQ(name, "EvalJSFile");
  EXPECT_EQ(SysFuncName(name, 31387), 21);
  EXPECT_EQ(SysFuncCalcOnly(31043), 1) << "Quit";
  EXPECT_EQ(SysFuncHasFlags(31060, kSysFuncTargetSetsIOStatus), 1) << "WriteExtFile";
  EXPECT_EQ(SysFuncHasFlags(31017, kSysFuncTargetCallable), 0) << "WaitMouseUp";
  EXPECT_EQ(SysFuncHasFlags(40000, 0xFF), 0);
  FreeSysFuncTable();
}

TEST(SysFuncTable, ArgumentCountsAndTypes) {
  // The signature gives the limits: a capital letter is a required argument, a small one an
  // optional argument. "SLL" of SubStr means exactly 3, "Ass" of List from 1 to 3.
  const uint32_t substr = SysFuncIdByName("SubStr"), list = SysFuncIdByName("List"),
                 backdoor = SysFuncIdByName("BackDoor"), random = SysFuncIdByName("Random"),
                 initialize = SysFuncIdByName("Initialize"), wait = SysFuncIdByName("WaitMouseUp");
  EXPECT_EQ(SysFuncMinArgs(substr), 3);
  EXPECT_EQ(SysFuncMaxArgs(substr), 3);
  EXPECT_EQ(SysFuncMinArgs(list), 1);
  EXPECT_EQ(SysFuncMaxArgs(list), 3);
  // In "La." the dot lets the letter before it repeat, so the maximum is 32767 while the single
  // capital still requires one argument.
  EXPECT_EQ(SysFuncMinArgs(backdoor), 1);
  EXPECT_EQ(SysFuncMaxArgs(backdoor), 32767);
  EXPECT_EQ(SysFuncMinArgs(random), 3);
  EXPECT_EQ(SysFuncMaxArgs(random), 3);
  EXPECT_EQ(SysFuncMaxArgs(wait), 0);
  EXPECT_EQ(SysFuncArgType(initialize, 0), kValueVarRef);
  // Position 5 lies behind the three characters of "La." and takes the type of the a before the
  // dot.
  EXPECT_EQ(SysFuncArgType(backdoor, 5), kTargetAny);
  EXPECT_EQ(SysFuncArgType(backdoor, 2), kTargetAny) << "at the dot: the letter before it";
  EXPECT_EQ(SysFuncArgType(backdoor, 0), kValueInteger);
  // With no dot there is no type past the end: "SLL" covers positions 0 to 2, and the empty
  // signature of WaitMouseUp covers none.
  EXPECT_EQ(SysFuncArgType(substr, 3), -1);
  EXPECT_EQ(SysFuncArgType(substr, 0), kValueString);
  EXPECT_EQ(SysFuncArgType(wait, 0), -1);
}

// Calls functions with handlers set by the tests. Handlers record what they get in the static
// members, as a lambda without captures cannot reach the fixture object.
class SysFuncCalls : public ValueTest {
 protected:
  void SetUp() override {
    SysFuncIdByName("ABS");  // the name hash stays for the run: make it before counting blocks
    ValueTest::SetUp();
  }
  void TearDown() override {
    // Take away what the tests installed: those functions have no handler here.
    SetSysFuncTextHandler(SysFuncIdByName("SubStr"), nullptr);
    // The cast picks the overload: a bare nullptr would fit the handler for integers and the one
    // for values alike.
    SetSysFuncHandler(SysFuncIdByName("Quit"), static_cast<SysFuncIntHandler>(nullptr));
    ValueTest::TearDown();
  }
  static inline std::vector<std::string> seen_;
  static inline uint32_t icon_seen_ = 0;
};

TEST_F(SysFuncCalls, ArgumentsAreCoercedBySignature) {
  const uint32_t substr = SysFuncIdByName("SubStr");
  // The handler notes type and text of each argument as they arrive, after conversion, and reads
  // the calling icon while the call is running.
  ASSERT_EQ(SetSysFuncTextHandler(substr, [](int argc, Value* argv) -> MemHandle {
              seen_.clear();
              for (int i = 0; i < argc; ++i) seen_.push_back(std::to_string(ValueType(&argv[i])) + ":" + TextOf(argv[i]));
              icon_seen_ = GetCallingIcon();
              return 0;  // the empty string
            }),
            1);
  // SubStr returns text, so a handler for integers is refused with 0. The text handler set above
  // stays in place, as the call below shows.
  EXPECT_EQ(SetSysFuncHandler(substr, [](int, Value*) -> int32_t { return 0; }), 0) << "wrong result kind";
  // Against "SLL" the text "2" becomes the integer 2 and 3.7 becomes 3: the fraction is cut off,
  // not rounded.
  Value args[3] = {Text("abc"), Text("2"), Real(3.7)};
  Value out;
  ClearValue(&out);
  CallSysFunc(0x10009, substr, 3, args, &out);
  EXPECT_EQ(seen_, (std::vector<std::string>{"0:abc", "1:2", "1:3"}));
  EXPECT_EQ(icon_seen_, 0x10009u);
  // The icon is known for the length of the call and reads 0 again afterwards.
  EXPECT_EQ(GetCallingIcon(), 0u);
  EXPECT_TRUE(IsValueEmpty(&out));
  for (Value& a : args) FreeValue(&a);

  // "Sa.": the first converted to a string, the other four left alone.
  const uint32_t call_target = SysFuncIdByName("CallTarget");
  ASSERT_EQ(SetSysFuncHandler(call_target, [](Value* result, int argc, Value* argv) -> Value* {
              seen_.clear();
              for (int i = 0; i < argc; ++i) seen_.push_back(std::to_string(ValueType(&argv[i])));
              SetValueInteger(argc, result);
              return result;
            }),
            1);
  // Types before the call are 1, 1, 2, 0 and 4. "S" turns the first into a string, type 0, and
  // "a." passes the others through unchanged.
  Value five[5] = {Int(1), Int(2), Real(3), Text("4"), Sym("five")};
  CallSysFunc(1, call_target, 5, five, &out);
  EXPECT_EQ(seen_, (std::vector<std::string>{"0", "1", "2", "0", "4"}));
  EXPECT_EQ(ValueInteger(&out), 5);
  for (Value& a : five) FreeValue(&a);
  // TearDown clears SubStr and Quit alone, so this one is cleared here.
  SetSysFuncHandler(call_target, static_cast<SysFuncValueHandler>(nullptr));
}

TEST_F(SysFuncCalls, ResultsByKind) {
  Value out;
  // An integer handler changes only the type and the number of the cleared result.
  const uint32_t quit = SysFuncIdByName("Quit");
  SetSysFuncHandler(quit, [](int, Value*) -> int32_t { return -7; });
  ClearValue(&out);
  CallSysFunc(0, quit, 0, nullptr, &out);
  EXPECT_EQ(ValueType(&out), kValueInteger);
  EXPECT_EQ(ValueInteger(&out), -7);
  for (int i = 6; i < 16; ++i) EXPECT_EQ(out.b[i], 0);

  const uint32_t upper = SysFuncIdByName("UpperCase");
  // The handler in place is saved and put back below rather than cleared, so UpperCase works as
  // before for later tests.
  const SysFuncTextHandler before = SysFuncEntryOf(upper)->handler.text;
  // 16 bytes are the 15 characters and the terminating zero. The handler gives up the block: the
  // test frees the value alone.
  SetSysFuncTextHandler(upper, [](int, Value*) -> MemHandle { return MemNewCopy("A LONGER RESULT", 16); });
  Value arg = Text("x");
  CallSysFunc(0, upper, 1, &arg, &out);
  EXPECT_EQ(TextOf(out), "A LONGER RESULT");
  FreeValue(&out);
  SetSysFuncTextHandler(upper, before);

  // Functions whose families are not here yet answer with the neutral result of their kind.
  const struct {
    const char* name;
    const char* expected;
  } neutral[] = {{"IconType", "0"}, {"IconTitle", ""}, {"GetIconContents", ""}, {"NBF__", "0"}};
  // GetIconContents is declared with a value result and still gives empty text; the integer
  // functions give 0, which TextOf shows as "0".
  for (auto& n : neutral) {
    ClearValue(&out);
    Value a = Int(1);
    CallSysFunc(0, SysFuncIdByName(n.name), 1, &a, &out);
    EXPECT_EQ(TextOf(out), n.expected) << n.name;
    FreeValue(&out);
  }
  // An id outside the table is never called: the result is left as it was.
  SetValueInteger(99, &out);
  // 30999 is just below the first id. The return value 0 tells that nothing was called.
  EXPECT_EQ(CallSysFuncChecked(0, 30999, 0, nullptr, &out), 0);
  EXPECT_EQ(ValueInteger(&out), 99);
  FreeValue(&arg);
}

TEST_F(SysFuncCalls, ServiceHandlersAreReachedThroughTheirTables) {
  // Static so that the lambda can count without a capture, and set to 0 by hand since a static
  // keeps its value when the test is run again in the same process.
  static int calls = 0;
  calls = 0;
  // A copy of the whole set, so it can be restored at the end. The table entry goes through
  // Engine() at the time of the call, which is why the replacement made below takes effect without
  // touching the function table.
  EngineServices saved = Engine();
  Engine().TextCopy = [](int32_t, Value*) -> int32_t { return ++calls; };
  Value out;
  ClearValue(&out);
  CallSysFunc(0, SysFuncIdByName("TextCopy"), 0, nullptr, &out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ValueInteger(&out), 1);
  Engine() = saved;
}

}  // namespace

/*
 * Exercises file specs from end to end: the handle-held strings, the pool that hands specs out,
 * and the local, memory, internet and list forms. Every test of specs runs inside a Pool guard and
 * reads results back mainly through PathOf or a caller's buffer. Where shares or real files
 * matter, a temporary installation is set up before the pool, because the pool holds on to its
 * list of mapped drives until it is told to refresh. Calls that fill or change something answer 0
 * for success and a kSpec code for failure, and a path cut to fit its buffer still counts as
 * success.
 */
#include "base/fspglue.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fsp_w.h"
#include "base/inetfsp.h"
#include "base/str.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "tests/support/services_fake.h"

namespace {

// Locals are destroyed in reverse order, so a Pool declared first outlives the objects declared
// after it, such as a MemoryFileSpec on the stack. Specs held by pointer must go back through
// FileSpecFree before the scope ends.
struct Pool {
  Pool() { FileSpecPoolCreate(); }
  ~Pool() { FileSpecPoolDestroy(); }
};

// An empty result means either a failed call or a spec with an empty path; a comparison with ""
// cannot tell them apart. The buffer is large because a cut path would come back as a success.
std::string PathOf(FileSpec* s) {
  char b[2048];
  if (FileSpecGetFullPath(s, b, sizeof b) != 0) return "";
  return b;
}

TEST(HandleStrings, SetLockAppendReplace) {
  HandleString s;
  HandleStringInit(&s);
  EXPECT_EQ(HandleStringLength(&s), 0);
  EXPECT_FALSE(HandleStringIsSet(&s));
  // The lock creates a block that holds just the terminator. Length and IsSet must still report an
  // empty string afterwards, so the presence of a block alone does not count as text.
  char* p = HandleStringLock(&s);
  ASSERT_NE(p, nullptr) << "locking an empty string makes a 1-byte block";
  EXPECT_STREQ(p, "");
  HandleStringUnlock(&s);
  EXPECT_EQ(HandleStringLength(&s), 0);
  EXPECT_FALSE(HandleStringIsSet(&s));
  ASSERT_EQ(HandleStringSet(&s, "Lessons"), 0);
  EXPECT_EQ(HandleStringLength(&s), 7);
  EXPECT_TRUE(HandleStringIsSet(&s));
  ASSERT_EQ(HandleStringAppendN(&s, "\\intro", 6), 0);
  EXPECT_STREQ(HandleStringText(&s), "Lessons\\intro");
  // len goes in as the number of characters to replace and comes back as the number put in, while
  // diff is the change in length. Seven characters of "Lessons" give way to six of "Pieces", so
  // len ends at 6 and diff at 6 - 7 = -1.
  int32_t len = 7, diff = 0;
  ASSERT_EQ(HandleStringReplace(&s, "Pieces", 0, &len, &diff), 0);
  EXPECT_STREQ(HandleStringText(&s), "Pieces\\intro");
  EXPECT_EQ(len, 6);
  EXPECT_EQ(diff, -1);
  // Growing may move the block while the caller still holds the locked pointer, so it has to wait
  // for the unlock.
  HandleStringLock(&s);
  EXPECT_EQ(HandleStringGrow(&s, 10), kSpecNoMemory) << "a locked string does not grow";
  HandleStringUnlock(&s);
  // Seven characters against a maximum of 3 are refused, not cut, and s keeps "Pieces\intro",
  // which the checks below rely on.
  EXPECT_EQ(HandleStringSetMax(&s, "toolong", 3), kSpecNull);
  HandleString t;
  ASSERT_EQ(HandleStringAssign(&t, &s), 0);
  EXPECT_TRUE(HandleStringEqual(&s, &t));
  HandleStringSet(&t, "PIECES\\INTRO");
  EXPECT_TRUE(HandleStringEqual(&s, &t)) << "without regard to case";
  EXPECT_FALSE(HandleStringEqual(&s, nullptr));
  // Flattened form: the text and its terminator; reading refuses a text above the maximum.
  std::vector<uint8_t> flat(static_cast<size_t>(HandleStringFlatSize(&s)));
  // 12 characters of "Pieces\intro" plus the terminator.
  EXPECT_EQ(HandleStringFlatWrite(&s, flat.data()), 13);
  HandleString u;
  EXPECT_EQ(HandleStringFlatRead(&u, flat.data(), static_cast<int32_t>(flat.size()), 260), 0);
  EXPECT_STREQ(HandleStringText(&u), "Pieces\\intro");
  EXPECT_EQ(HandleStringFlatRead(&u, flat.data(), static_cast<int32_t>(flat.size()), 5), kSpecNull);
  EXPECT_EQ(HandleStringFlatRead(&u, flat.data(), 3, 260), 0) << "a cut form ends at its length";
  EXPECT_STREQ(HandleStringText(&u), "Pie");
  HandleStringDestroy(&s);
  HandleStringDestroy(&t);
  HandleStringDestroy(&u);
}

TEST(FileSpecPool, FiftyPooledThenAllocated) {
  Pool pool;
  std::vector<FileSpec*> specs;
  for (int i = 0; i < kFileSpecPoolSize; ++i) {
    specs.push_back(NewFileSpec());
    EXPECT_TRUE(FileSpecIsPooled(specs.back())) << i;
  }
  FileSpec* extra = NewFileSpec();
  ASSERT_NE(extra, nullptr);
  EXPECT_FALSE(FileSpecIsPooled(extra)) << "the 51st is a new object";
  FileSpecSetPath(extra, "C:\\x.txt");
  FileSpecFree(extra);  // destroyed (AddressSanitizer would report a leak otherwise)
  FileSpecSetPath(specs[7], "C:\\used.txt");
  FileSpecSetUserWord(specs[7], 99);
  FileSpecFree(specs[7]);
  // All the pooled entries were out, so the one just freed is the only one the pool can give here.
  FileSpec* again = NewFileSpec();
  EXPECT_EQ(again, specs[7]) << "a freed entry is handed out again";
  EXPECT_EQ(PathOf(again), "") << "reset when it came back";
  EXPECT_EQ(FileSpecGetUserWord(again), 0u);
  // again is the same pointer as specs[7], so this loop returns it too; a separate free would hand
  // the entry back twice.
  for (FileSpec* s : specs) FileSpecFree(s);
}

TEST(FileSpecInterface, NullSpecsAndSimpleCalls) {
  Pool pool;
  char buf[16];
  EXPECT_EQ(FileSpecSetFolder(nullptr, "C:\\"), kSpecNull);
  EXPECT_EQ(FileSpecGetNameText(nullptr, buf, sizeof buf), kSpecNull);
  EXPECT_EQ(FileSpecType(nullptr), kSpecNull);
  // Reading the path of a null spec gives kSpecAbsent where the calls above give kSpecNull, so a
  // caller cannot test for one code alone.
  EXPECT_EQ(FileSpecGetFullPath(nullptr, buf, sizeof buf), kSpecAbsent);
  EXPECT_EQ(FileSpecIsInternet(nullptr), 0);
  FileSpec* s = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\Program Files\\lesson.q7r", &s), 0);
  EXPECT_EQ(FileSpecType(s), kSpecTypeLocal);
  char four[4];
  EXPECT_EQ(FileSpecGetFullPath(s, four, sizeof four), 0);
  EXPECT_STREQ(four, "C:\\") << "size 4 gives the first three characters";
  // All bits start set to show that the whole word is overwritten. Letters are packed one to a
  // byte from the lowest: 'j' 0x6A, 'p' 0x70 and 'e' 0x65 make 0x0065706A. The fourth letter is
  // dropped, which is why the path below ends in .jpe.
  uint32_t code = 0xFFFFFFFF;
  EXPECT_EQ(PackExtension(&code, "jpeg"), static_cast<uint32_t>('j' | 'p' << 8 | 'e' << 16));
  ASSERT_EQ(FileSpecSetExtCode(s, code), 0);
  EXPECT_EQ(PathOf(s), "C:\\Program Files\\lesson.jpe");
  ASSERT_EQ(FileSpecGetExtCode(s, &code), 0);
  EXPECT_EQ(code, static_cast<uint32_t>('j' | 'p' << 8 | 'e' << 16));
  EXPECT_EQ(FileSpecSetMacType(s, 0x54455854), 0);
  EXPECT_TRUE(FileSpecHasDrive(s));
  EXPECT_EQ(FileSpecUncPrefixLength(s), 0);
  FileSpecSetPath(s, "\\\\srv\\share\\docs\\a.txt");
  // The prefix runs through the backslash after the share: 2 + 3 (srv) + 1 + 5 (share) + 1 = 12.
  // The volume root below is this same stretch of text.
  EXPECT_EQ(FileSpecUncPrefixLength(s), 12);
  char root[kPathBufferSize];
  FileSpecGetVolumeRoot(s, root, sizeof root);
  EXPECT_STREQ(root, "\\\\srv\\share\\");
  // The duplicate has a path of its own: renaming d leaves s alone, and copying s over d makes the
  // two equal again.
  FileSpec* d = FileSpecDup(s);
  EXPECT_TRUE(FileSpecEqual(s, d));
  FileSpecSetName(d, "b.txt");
  EXPECT_FALSE(FileSpecEqual(s, d));
  EXPECT_EQ(FileSpecCopy(d, s), 0);
  EXPECT_TRUE(FileSpecEqual(s, d));
  FileSpecFree(d);
  FileSpecFree(s);
}

TEST(FileSpecInterface, MemorySpecsKeepTheirOwnCopies) {
  Pool pool;
  MemoryFileSpec m;
  MemHandle block = MemNewCopy("abcdef", 6);
  ASSERT_EQ(FileSpecSetMemoryData(&m, block, 6, 64), 0);
  MemFree(block);  // the spec holds its own copy
  FileSpec* copy = FileSpecDup(&m);
  ASSERT_NE(copy, nullptr);
  // The block handed out belongs to the caller, who frees it below. The spec keeps its data, as
  // the later size check shows.
  MemHandle out = 0;
  uint32_t size = 0, word = 0;
  ASSERT_EQ(FileSpecGetMemoryData(copy, &out, &size, &word), 0);
  ASSERT_NE(out, 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(word, 64u);
  EXPECT_EQ(std::memcmp(MemLock(out), "abcdef", 6), 0);
  MemUnlock(out);
  MemFree(out);
  EXPECT_FALSE(FileSpecEqual(&m, copy)) << "memory specs are never equal";
  EXPECT_EQ(FileSpecSameName(&m, copy), 0);
  FileSpec* local = NewFileSpec();
  // The answer is 0 although nothing was taken over, so success does not prove that the target now
  // matches the source.
  EXPECT_EQ(FileSpecCopy(copy, local), 0);  // from another kind: unchanged
  // Null may be passed for the parts that are not wanted.
  ASSERT_EQ(FileSpecGetMemoryData(copy, nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 6u);
  FileSpecFree(local);
  FileSpecFree(copy);
}

TEST(FileSpecDrives, MappingBothWaysWithAFilledList) {
  plat::test::TempInstallation vi;
  vi.AddShare("\\\\srv\\share");
  vi.AddShare("\\\\srv\\share2");
  // Mapped ahead of the pool so that the pool's list already holds N. A mapping made later stays
  // unseen until a refresh, as drive P shows at the end.
  ASSERT_TRUE(plat::vinstall::MapNetworkDrive('N', "\\\\srv\\share"));
  Pool pool;
  EXPECT_EQ(MappedDriveCount(), 1);
  FileSpec* s = nullptr;
  // Drive to UNC when the path is set.
  ASSERT_EQ(FileSpecFromPath("N:\\docs\\f.q7r", &s), 0);
  EXPECT_EQ(PathOf(s), "\\\\srv\\share\\docs\\f.q7r");
  // UNC to drive.
  ASSERT_EQ(FileSpecMapUncToDrive(s), 0);
  EXPECT_EQ(PathOf(s), "N:\\docs\\f.q7r");
  // Setting a path turns a mapped drive into its share, so the N: form lasts only while this flag
  // is off.
  EXPECT_EQ(static_cast<LocalFileSpec*>(s)->normalise, 0u) << "not rewritten back";
  // Server and share match without regard to case, and the matched prefix gives way to the drive.
  FileSpecSetPath(s, "\\\\SRV\\SHARE\\a.txt");
  FileSpecMapUncToDrive(s);
  EXPECT_EQ(PathOf(s), "N:\\a.txt");
  // A share that only begins like the mapped one, and one no drive covers, stay as they are.
  FileSpecSetPath(s, "\\\\srv\\share2\\x.txt");
  // "\\srv\share" is also the beginning of "\\srv\share2", so a match must end at a name boundary;
  // a plain prefix test would give "N:2\x.txt". Finding no drive is still a success.
  ASSERT_EQ(FileSpecMapUncToDrive(s), 0);
  EXPECT_EQ(PathOf(s), "\\\\srv\\share2\\x.txt");
  FileSpecSetPath(s, "\\\\other\\pub\\dir\\x.txt");
  ASSERT_EQ(FileSpecMapUncToDrive(s), 0);
  EXPECT_EQ(PathOf(s), "\\\\other\\pub\\dir\\x.txt") << "the folder is kept";
  // The normal path maps a copy; the spec itself is untouched.
  FileSpecSetPath(s, "N:\\docs\\f.q7r");
  char normal[kPathBufferSize];
  ASSERT_EQ(FileSpecGetNormalPath(s, normal, sizeof normal), 0);
  EXPECT_STREQ(normal, "N:\\docs\\f.q7r");
  EXPECT_EQ(PathOf(s), "\\\\srv\\share\\docs\\f.q7r");
  // A refresh reads the list again.
  vi.AddShare("\\\\srv\\docs");
  ASSERT_TRUE(plat::vinstall::MapNetworkDrive('P', "\\\\srv\\docs"));
  EXPECT_EQ(MappedDriveCount(), 1);
  FileSpecPoolRefreshDrives();
  EXPECT_EQ(MappedDriveCount(), 2);
  FileSpecFree(s);
}

TEST(FileSpecNames, ValidityAndConversions) {
  plat::test::TempInstallation vi;
  Pool pool;
  // c is the host directory behind drive C, so what is created in it is found by the spec calls
  // under C:\.
  std::string c = vi.Host("C:\\");
  ::mkdir((c + "/Lessons").c_str(), 0755);
  std::ofstream(c + "/Lessons/Intro.Q7R") << "x";
  FileSpec* s = nullptr;
  // This differs from the names on disk in case alone. The later steps build on each other: long
  // names leave the case as typed, then the stored case takes each component from the disk but
  // keeps the small drive letter.
  ASSERT_EQ(FileSpecFromPath("c:\\lessons\\intro.q7r", &s), 0);
  EXPECT_TRUE(FileSpecNameIsValid(s));
  ASSERT_EQ(FileSpecToLongNames(s), 0);
  EXPECT_EQ(PathOf(s), "c:\\lessons\\intro.q7r") << "long names keep the caller's case";
  ASSERT_EQ(FileSpecToStoredCase(s), 0);
  EXPECT_EQ(PathOf(s), "c:\\Lessons\\Intro.Q7R");
  ASSERT_EQ(FileSpecToShortNames(s), 0);
  EXPECT_EQ(PathOf(s), "c:\\Lessons\\Intro.Q7R") << "no short names here: components stay";
  FileSpecSetPath(s, "C:\\nowhere\\x.txt");
  ASSERT_EQ(FileSpecToStoredCase(s), 0);
  EXPECT_EQ(PathOf(s), "C:\\nowhere\\x.txt") << "a missing component leaves the path unchanged";
  // From here on volume C answers with 8, and the 15-character longer-name.txt is refused.
  plat::test::SetVolumeInformation('C', "", 8);
  FileSpecSetPath(s, "C:\\Lessons\\longer-name.txt");
  EXPECT_FALSE(FileSpecNameIsValid(s));
  FileSpecSetPath(s, "C:\\Lessons\\");
  EXPECT_TRUE(FileSpecNameIsValid(s)) << "no name: valid";
  FileSpecSetPath(s, "Q:\\a.txt");
  EXPECT_FALSE(FileSpecNameIsValid(s)) << "the volume cannot be asked";
  FileSpec* u = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://h/a/my page.htm", &u), 0);
  EXPECT_FALSE(FileSpecNameIsValid(u)) << "a blank in an internet name";
  InternetSpecSetUrl(u, "http://h/a/page.htm");
  EXPECT_TRUE(FileSpecNameIsValid(u));
  FileSpecFree(u);
  FileSpecFree(s);
}

TEST(FileSpecInterface, AbsolutePathAndResolveAgainstThePiece) {
  plat::test::TempInstallation vi;
  Pool pool;
  ScopedServices<EngineServices> engine(Engine());
  // Supplies the folder of the piece, with its closing backslash, for the relative path to be
  // appended to.
  engine->GetFileLocationText = [](char* buffer, int32_t size) -> int32_t {
    return StrCopyN(buffer, "D:\\Pieces\\", size);
  };
  FileSpec* s = nullptr;
  ASSERT_EQ(FileSpecFromPath("Media\\a.pig", &s), 0);
  char out[kPathBufferSize];
  ASSERT_EQ(FileSpecGetAbsolutePath(s, out, sizeof out), 0);
  EXPECT_STREQ(out, "D:\\Pieces\\Media\\a.pig");
  // Five bytes leave room for four characters and the terminator.
  char small[5];
  ASSERT_EQ(FileSpecGetAbsolutePath(s, small, sizeof small), 0);
  EXPECT_STREQ(small, "D:\\P");
  // The calls above wrote to a buffer; this one stores the joined path in the spec itself.
  ASSERT_EQ(FileSpecResolveAgainstPiece(s), 0);
  EXPECT_EQ(PathOf(s), "D:\\Pieces\\Media\\a.pig");
  FileSpec* empty = NewFileSpec();
  EXPECT_EQ(FileSpecGetAbsolutePath(empty, out, sizeof out), kSpecAbsent);
  FileSpecFree(empty);
  FileSpecFree(s);
}

TEST(FileSpecLists, ItemsFlattenAndMakeSpecsBack) {
  plat::test::TempInstallation vi;
  vi.AddShare("\\\\srv\\share");
  ASSERT_TRUE(plat::vinstall::MapNetworkDrive('N', "\\\\srv\\share"));
  Pool pool;
  FileSpec* s = nullptr;
  ASSERT_EQ(FileSpecFromPath("N:\\docs\\f.q7r", &s), 0);
  // List items are given up with ReleaseObject, while the specs they make go back through
  // FileSpecFree. The item carries the path in both forms, share and drive.
  SpecListItem* item = static_cast<PathFileSpec*>(s)->MakeListItem();
  ASSERT_NE(item, nullptr);
  std::vector<uint8_t> flat(static_cast<size_t>(item->FlatSize()));
  ASSERT_EQ(item->FlatWrite(flat.data()), static_cast<int32_t>(flat.size()));
  std::string both(flat.begin(), flat.end());
  // The share form takes 22 characters and the drive form 13, each with a terminator: 23 + 14 =
  // 37. The length must be given, or the string would stop at the first terminator.
  EXPECT_EQ(both, std::string("\\\\srv\\share\\docs\\f.q7r\0N:\\docs\\f.q7r\0", 37));
  SpecListItem* back = NewLocalSpecItem("", "");
  ASSERT_EQ(back->FlatRead(flat.data(), static_cast<int32_t>(flat.size())), 0);
  FileSpec* made = back->MakeSpec();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(FileSpecEqual(made, s));
  FileSpecFree(made);
  back->Clear();  // the first text empties: the mapped path makes the spec
  // The drive form passes through the same mapping as any path that is set, so the spec again
  // holds the share form.
  made = back->MakeSpec();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(PathOf(made), "\\\\srv\\share\\docs\\f.q7r");
  FileSpecFree(made);
  EXPECT_EQ(back->FlatRead(flat.data(), 5), kSpecNull) << "a cut form misses its second text";
  ReleaseObject(back);
  ReleaseObject(item);
  SpecListItem* empty = NewLocalSpecItem("", "");
  EXPECT_EQ(empty->MakeSpec(), nullptr);
  ReleaseObject(empty);
  SpecListItem* url = NewUrlSpecItem("http://h/a/b.q7r");
  made = url->MakeSpec();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(FileSpecType(made), kSpecTypeInternet);
  FileSpecFree(made);
  ReleaseObject(url);
  // Without the modules' list the list functions answer "nothing there".
  EXPECT_EQ(NewFileSpecList(), nullptr);
  EXPECT_EQ(FileSpecListFromBlock(0, 0), nullptr);
  // Both makers above can answer null, so releasing a null list has to be accepted. The cast gives
  // the null its type.
  ReleaseObject(static_cast<FileSpecList*>(nullptr));
  FileSpecFree(s);
}

}  // namespace

/*
 * Takes a records file through opening, storing, closing and reopening, and checks both what the
 * calls return and which bytes reach the disk. Records are stored either as whole memory blocks or
 * as data under tags, and both kinds go through the one open file slot, so a test opens the file
 * before it uses them. Failures come back as codes; a fake dialog and a fake quit request catch
 * what the learner would see. The remaining tests follow ownership: who frees a block, who holds a
 * record and when a lock has been given back.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/filedisk_w.h"
#include "base/messag_w.h"
#include "base/record.h"
#include "base/rmcheck.h"
#include "expr/eval.h"
#include "expr/fgroup.h"
#include "platform/fs.h"
#include "platform/mem.h"
#include "tests/support/propblock_bytes.h"
#include "tests/support/raw_record_file.h"
#include "tests/support/record_fixture.h"
#include "tests/support/services_fake.h"

using testsupport::PropBlockBytes;

namespace {

constexpr char kPath[] = "C:\\Learner\\piece.rec";

// The alerts shown, as their texts, and the button the learner presses.
struct Alerts {
  // Static so that Run, which is installed as a plain function in the shell's table, can reach it.
  static inline std::vector<std::string> shown;
  static inline plat::LRESULT answer = 2;  // Continue
  static plat::LRESULT Run(int32_t, plat::HWND, DialogProc, plat::LPARAM param) {
    // The text is copied into a string at once, so the list does not depend on the caller's
    // parameters after the dialog returns.
    shown.push_back(reinterpret_cast<const AlertBoxParams*>(param)->text);
    return answer;
  }
};

class RecordsFile : public q7test::RecordFileTest {
 protected:
  void SetUp() override {
    RecordFileTest::SetUp();
    ASSERT_TRUE(plat::CreateDirectoryA("C:\\Learner", nullptr));
    // The records services go in before the fakes below, so installing them cannot overwrite a
    // fake.
    InstallRecordsFileServices();
    Alerts::shown.clear();
    Alerts::answer = 2;
    shell_->RunModalDialog = Alerts::Run;
    // Only code 8 has a text here, the one that the failing calls in these tests return.
    shell_->OsErrorToMessage = [](int32_t code) -> const char* { return code == 8 ? "Out of memory" : ""; };
    // Mode and restart are packed into one number, so a recorded 0 means mode 0 without a restart.
    engine_->RequestQuit = [](int32_t mode, int32_t restart) { quits.push_back(mode * 10 + restart); };
    quits.clear();
    // The flag lasts for a whole session. Left set by an earlier test, it would keep this test's
    // first alert from being shown.
    ClearRecordsErrorAlert();
  }
  void TearDown() override {
    // The file is closed before the base fixture takes down what it runs on. Tests that have
    // already closed it come through here as well.
    CloseRecordsFile();
    ClearRecordsErrorAlert();
    plat::test::ClearVolumeFakes();
    RecordFileTest::TearDown();
  }
  // The string is built from the length returned, so the data needs no terminator and may hold
  // zero bytes.
  static std::string Tag(uint16_t number, uint16_t tag) {
    char buffer[64];
    const int32_t n = GetUserRecordTag(number, tag, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
  }
  static int32_t Put(uint16_t number, uint16_t tag, const std::string& data) {
    return PutUserRecordTag(number, tag, data.data(), static_cast<int32_t>(data.size()));
  }
  // Stores the text with its terminator, which LoadText relies on. A successful store takes over
  // the block; after an error it still belongs to the caller, so it is freed here.
  static int32_t StoreText(uint16_t number, const std::string& text) {
    MemHandle h = MemNewCopy(text.c_str(), static_cast<int32_t>(text.size() + 1));
    const int32_t error = StoreUserRecord(number, h, static_cast<int32_t>(text.size() + 1));
    if (error) MemFree(h);
    return error;
  }
  static std::string LoadText(uint16_t number) {
    MemHandle h = LoadUserRecord(number);
    if (!h) return "<none>";
    std::string text(static_cast<const char*>(MemLock(h)));
    MemUnlock(h);
    // Loading holds the record, and every path that got a handle has to release it. A hold left
    // behind would make the next store to this record fail.
    ReleaseRecord(MakeRecordId(kUserRecordsSlot, number), 0);
    return text;
  }

  static inline std::vector<int32_t> quits;
  ScopedServices<EngineServices> engine_{Engine()};
  ScopedServices<ShellServices> shell_{Shell()};
};

TEST_F(RecordsFile, OpenAndClosePublishTheSlot) {
  EXPECT_EQ(Engine().UserRecordsFile, 0);
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  EXPECT_EQ(Engine().UserRecordsFile, kUserRecordsSlot);
  EXPECT_NE(Engine().UserRecordsFileId, 0);
  ASSERT_NE(Engine().UserRecordsSpec, nullptr);
  EXPECT_TRUE(FileSpecEqual(Engine().UserRecordsSpec, Spec(kPath)));
  EXPECT_EQ(RecordsFileIsMemoryOnly(), 0);
  CloseRecordsFile();
  EXPECT_EQ(Engine().UserRecordsFile, 0);
  EXPECT_EQ(Engine().UserRecordsFileId, 0);
  EXPECT_EQ(Engine().UserRecordsSpec, nullptr);
  // The file is a sound, empty records file of its type.
  EXPECT_TRUE(FileRecords(kPath).empty());
  const Bytes file = GetFile(kPath);
  ASSERT_GE(file.size(), 16u);
  // The first four bytes of the file are its type code.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "WSTU");
}

TEST_F(RecordsFile, UserRecordsSurviveClosingAndReopening) {
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  std::vector<uint16_t> numbers;
  // Nothing is stored between the requests, so a number has to count as used from the moment it is
  // given out.
  for (int i = 0; i < 5; ++i) numbers.push_back(NewUserRecordId());
  EXPECT_EQ(std::set<uint16_t>(numbers.begin(), numbers.end()).size(), 5u);
  for (uint16_t n : numbers) {
    EXPECT_NE(n, 0);
    EXPECT_NE(n, 1);  // the run state's record
  }
  ASSERT_EQ(StoreText(numbers[0], "a text of its own"), 0);
  ASSERT_EQ(StoreText(numbers[1], "another"), 0);
  ASSERT_EQ(Put(numbers[2], 7, "tagged"), 0);
  ASSERT_EQ(Put(numbers[2], 8, "more"), 0);
  EXPECT_EQ(LoadText(numbers[0]), "a text of its own");
  CloseRecordsFile();

  // An independent reader finds the records in the file, typed as user records.
  const auto written = FileRecords(kPath);
  EXPECT_EQ(written.at(numbers[2]), PropBlockBytes({{7, "tagged"}, {8, "more"}}));
  for (const q7test::ParsedRecord& r : q7test::ParseRecordFileBytes(GetFile(kPath)).records)
    EXPECT_EQ(r.type, kUserRecordType) << r.number;

  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 0), 0);
  EXPECT_EQ(LoadText(numbers[0]), "a text of its own");
  EXPECT_EQ(LoadText(numbers[1]), "another");
  EXPECT_EQ(Tag(numbers[2], 7), "tagged");
  EXPECT_EQ(Tag(numbers[2], 8), "more");
  // A number well past the ones given out, so no record can exist under it.
  EXPECT_EQ(LoadUserRecord(numbers[2] + 40), 0u);  // missing: no alert
  // A copy of a record that is not there is a missing record, not a want of memory.
  MemHandle copy = 0;
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int32_t size = -1;
  for (const uint16_t absent : {uint16_t(numbers[2] + 40), uint16_t{0}}) {
    EXPECT_EQ(LoadUserRecordCopy(absent, &copy, &size), kErrMissingRecord) << absent;
    EXPECT_EQ(copy, 0u);
    EXPECT_EQ(size, 0);
  }
  const uint16_t next = NewUserRecordId();
  // None of the five may come back after reopening, not even the last two, which were given out
  // but never stored.
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), next), 0);
  // A null block deletes.
  ASSERT_EQ(StoreUserRecord(numbers[1], 0, 0), 0);
  EXPECT_EQ(LoadText(numbers[1]), "<none>");
  EXPECT_TRUE(Alerts::shown.empty());
}

// Bumps the data of every tag but 3, where it stops.
int32_t Bump(uint16_t tag, uint8_t* data, int32_t length, void* context, int32_t* replaced) {
  // The tag is noted before the stop test, so the list includes the tag that ends the walk.
  static_cast<std::vector<uint16_t>*>(context)->push_back(tag);
  // Returning 0 ends the walk, and *replaced is left alone, so this tag's data stays as it was.
  if (tag == 3) return 0;
  for (int32_t i = 0; i < length; ++i) ++data[i];
  *replaced = 1;
  return 1;
}

TEST_F(RecordsFile, TagWalkWritesBackReplacedData) {
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  const uint16_t n = NewUserRecordId();
  ASSERT_EQ(Put(n, 1, "abc"), 0);
  ASSERT_EQ(Put(n, 2, "mn"), 0);
  ASSERT_EQ(Put(n, 3, "stop"), 0);
  ASSERT_EQ(Put(n, 4, "zz"), 0);
  std::vector<uint16_t> seen;
  EXPECT_EQ(Engine().ForEachUserRecordTag(n, Bump, &seen), 3);
  // Tag 4 is never reached, which is why its "zz" is unchanged below, while "abc" has become "bcd"
  // and "mn" has become "no".
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(Engine().ForEachUserRecordTag(n + 1, Bump, &seen), 0);
  CloseRecordsFile();

  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 0), 0);
  EXPECT_EQ(Tag(n, 1), "bcd");
  EXPECT_EQ(Tag(n, 2), "no");
  EXPECT_EQ(Tag(n, 3), "stop");
  EXPECT_EQ(Tag(n, 4), "zz");
  int32_t length = 0;
  auto* p = static_cast<const char*>(Engine().LockUserRecordTag(n, 2, &length));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, static_cast<size_t>(length)), "no");
  // The lock is given back with the same record and tag it was taken with. The next line then
  // finds no loaded handle, so neither the lock nor the walk has left the record held.
  RecPropUnlock(MakeRecordId(Engine().UserRecordsFile, n), 2, 0, const_cast<char*>(p));
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(kUserRecordsSlot, n)), 0u);
}

TEST_F(RecordsFile, AMemoryOnlyFileKeepsRecordsUntilClosed) {
  // A null spec asks for a file without a place on disk. It uses the same slot, so callers work
  // with it as with any other.
  ASSERT_EQ(OpenRecordsFile(nullptr, 1), 0);
  EXPECT_EQ(RecordsFileIsMemoryOnly(), 1);
  EXPECT_EQ(Engine().UserRecordsFile, kUserRecordsSlot);
  const uint16_t a = Engine().NewUserRecordId();
  const uint16_t b = Engine().NewUserRecordId();
  EXPECT_NE(a, b);
  ASSERT_EQ(Engine().PutUserRecordTag(a, 5, "five", 4), 0);
  ASSERT_EQ(StoreText(b, "held in memory only"), 0);
  // Far more than the cache keeps of clean records: unwritten ones stay.
  SetRecordCacheLimit(0);
  // With a cache limit of 0 these stores press on the cache. The records have no file to be read
  // back from, so dropping one would lose it.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(StoreText(Engine().NewUserRecordId(), "filler text"), 0);
  EXPECT_EQ(Tag(a, 5), "five");
  EXPECT_EQ(LoadText(b), "held in memory only");
  CloseRecordsFile();
  EXPECT_EQ(RecordsFileIsMemoryOnly(), 0);
  EXPECT_EQ(Engine().UserRecordsFile, 0);
  EXPECT_TRUE(Alerts::shown.empty());
}

TEST_F(RecordsFile, ClosedFileAnswersNothingWithoutAnAlert) {
  // Filled beforehand so that the test can see the whole buffer being cleared, not merely left
  // alone.
  char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(GetUserRecordTag(2, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0);
  EXPECT_EQ(LoadUserRecord(2), 0u);
  EXPECT_EQ(NewUserRecordId(), 0);
  // The same code 8 raises the alert when a write to an open file fails. With no file open it is
  // returned quietly.
  EXPECT_EQ(Put(2, 1, "x"), 8);
  EXPECT_EQ(StoreText(2, "x"), 8);
  int32_t length = 5;
  EXPECT_EQ(LockUserRecordTag(2, 1, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(Alerts::shown.empty());
  EXPECT_EQ(RecordsErrorAlertShown(), 0);
}

TEST_F(RecordsFile, CreatingNeedsRoomOnTheVolume) {
  struct Case {
    uint64_t free;
    int32_t result;
  } cases[] = {{10239, kRecordsErrDiskFull}, {10240, 0}, {0, kRecordsErrDiskFull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    plat::test::SetDiskSpace('C', c.free);
    EXPECT_EQ(OpenRecordsFile(Spec(kPath), 1), c.result);
    EXPECT_EQ(RecordsLastError(), c.result);
    EXPECT_EQ(Engine().UserRecordsFile, c.result ? 0 : kUserRecordsSlot);
    CloseRecordsFile();
  }
  // Without the create checks the file opens all the same.
  plat::test::SetDiskSpace('C', 100);
  EXPECT_EQ(OpenRecordsFile(Spec(kPath), 0), 0);
  CloseRecordsFile();
  // A volume that cannot be measured counts as one whose folder is not there.
  plat::test::SetDiskSpace('C', 1 << 20, plat::ERROR_PATH_NOT_FOUND, plat::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenRecordsFile(Spec(kPath), 1), kRecordsErrNoFolder);
  EXPECT_EQ(Engine().UserRecordsFile, 0);
}

TEST_F(RecordsFile, AnUnreadableFileIsMadeAnew) {
  // 300 equal bytes, which cannot be read as a records file.
  PutFile(kPath, Bytes(300, 0x5A));
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  EXPECT_EQ(RecordFileRecordCount(kUserRecordsSlot), 0u);
  EXPECT_EQ(GetFile("C:\\Learner\\piece.bak"), Bytes(300, 0x5A)) << "the old contents are kept aside";
  const uint16_t n = NewUserRecordId();
  ASSERT_EQ(Put(n, 1, "fresh"), 0);
  CloseRecordsFile();
  EXPECT_EQ(FileRecords(kPath).at(n), PropBlockBytes({{1, "fresh"}}));

  // A file of a later format is left for the runtime that can read it.
  q7test::RawFileOptions later;
  later.type_code = "WSTU";
  later.version = 7;
  later.records = {{1, kUserRecordType, {1, 2, 3, 4}}};
  const Bytes newer = q7test::BuildRawRecordFile(later);
  PutFile(kPath, newer);
  EXPECT_EQ(OpenRecordsFile(Spec(kPath), 1), kErrTooNew);
  EXPECT_EQ(Engine().UserRecordsFile, 0);
  // Not a byte has changed. Unlike the unreadable file above, this one is neither renamed nor
  // replaced.
  EXPECT_EQ(GetFile(kPath), newer);
}

TEST_F(RecordsFile, TheFirstFailureAlertsOncePerSession) {
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  const uint16_t n = NewUserRecordId();
  // A length of 70000 fails with code 8, and that failure is what brings up the alert.
  EXPECT_EQ(PutUserRecordTag(n, 1, nullptr, 70000), 8);
  ASSERT_EQ(Alerts::shown.size(), 1u);
  EXPECT_EQ(Alerts::shown[0],
            "System problem: \"Out of memory\" \nThis file may not work properly the rest of this session.  "
            "Records of this session will not be saved.");
  EXPECT_EQ(RecordsErrorAlertShown(), 1);
  EXPECT_TRUE(quits.empty());  // Continue
  // The second failure returns its code as before; only the alert is held back.
  EXPECT_EQ(PutUserRecordTag(n, 1, nullptr, 70000), 8);
  EXPECT_EQ(Alerts::shown.size(), 1u);
  // Later successes leave the flag as it is.
  EXPECT_EQ(Put(n, 1, "fine"), 0);
  // The last error follows the latest call, while the alert flag stays set until it is cleared.
  // The two must not be used for each other.
  EXPECT_EQ(RecordsLastError(), 0);
  EXPECT_EQ(RecordsErrorAlertShown(), 1);

  // Quit asks the engine to quit.
  ClearRecordsErrorAlert();
  Alerts::answer = 1;
  MemHandle small = MemAlloc(4, kMemMovableZero);
  // The block has 4 bytes and 100 are claimed. The failed store leaves it with the caller, who
  // frees it on the next line.
  EXPECT_EQ(StoreUserRecord(n, small, 100), 8);  // more than the block holds
  MemFree(small);
  EXPECT_EQ(Alerts::shown.size(), 2u);
  EXPECT_EQ(quits, (std::vector<int32_t>{0}));
}

TEST_F(RecordsFile, AHeldRecordIsNotReplacedUnderItsHolder) {
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  const uint16_t n = NewUserRecordId();
  ASSERT_EQ(StoreText(n, "first"), 0);
  // From here until ReleaseRecord the record is held, and the pointer below stays in use across
  // the attempted store.
  MemHandle held = LoadUserRecord(n);
  ASSERT_NE(held, 0u);
  const char* p = static_cast<const char*>(MemLock(held));
  // Replacing the block now would leave p pointing at memory that is no longer the record's, so
  // the store is refused and StoreText frees its own block.
  EXPECT_EQ(StoreText(n, "second"), 8);
  EXPECT_STREQ(p, "first");
  MemUnlock(held);
  // The holder's own block may go back in place; the hold stays the holder's.
  ASSERT_EQ(StoreUserRecord(n, held, 6), 0);
  ReleaseRecord(MakeRecordId(kUserRecordsSlot, n), 0);
  EXPECT_EQ(LoadedRecordHandle(MakeRecordId(kUserRecordsSlot, n)), 0u);
  EXPECT_EQ(StoreText(n, "second"), 0);
  EXPECT_EQ(LoadText(n), "second");
}

TEST_F(RecordsFile, ReadingARecordTextGivesBackEveryLock) {
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 1), 0);
  const uint16_t n = NewUserRecordId();
  ASSERT_EQ(StoreText(n, "a text kept in the records file"), 0);
  CloseRecordsFile();
  ASSERT_EQ(OpenRecordsFile(Spec(kPath), 0), 0);  // the text now comes from the file

  Value v;
  // The value gets the record's number and no text. The text is fetched when the value is locked,
  // so each lock has to be matched by an unlock.
  SetValueUserRecordText(&v, n);
  const RecordId id = MakeRecordId(kUserRecordsSlot, n);
  // Repeated because a lock or hold that is not given back would add up from round to round.
  for (int round = 0; round < 3; ++round) {
    EXPECT_STREQ(LockValueText(&v), "a text kept in the records file");
    const MemHandle block = LoadedRecordHandle(id);
    ASSERT_NE(block, 0u);
    UnlockValueText(&v);
    EXPECT_EQ(LoadedRecordHandle(id), 0u) << round;
    // The block is looked at after the record's hold has gone: its own lock count must be back at
    // 0 too, or the memory would stay fixed in place.
    EXPECT_EQ(plat::GlobalFlags(block) & plat::GMEM_LOCKCOUNT, 0u) << round;
  }
  // A text whose record is missing reads as empty and holds nothing.
  Value missing;
  SetValueUserRecordText(&missing, static_cast<uint16_t>(n + 9));
  EXPECT_STREQ(LockValueText(&missing), "");
  UnlockValueText(&missing);
}

}  // namespace

TEST_F(RecordsFile, ARecordsFileIsNamedAfterThePieceWithinThePathLimit) {
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
    std::string file;  // the name the spec gets, "" for any
  };
  // Longer than a whole path may be, so it has to be cut whatever the folder.
  const std::string lengthy(300, 'n');
  const Case kCases[] = {
      {"a short name", "Lesson", 0, "Lesson.rec"},
      {"a name beyond the limit is cut from its end", lengthy, 0, ""},
      {"nothing", "", kRecordsErrNoName, ""},
  };
  for (const Case& c : kCases) {
    FileSpec* spec = Spec("C:\\Learner\\old.rec");
    EXPECT_EQ(SetSpecNameFitted(spec, c.text.c_str()), c.result) << c.name;
    if (c.result) continue;
    char path[400] = "", name[300] = "";
    ASSERT_EQ(FileSpecGetFullPath(spec, path, sizeof path), 0);
    FileSpecGetNameText(spec, name, sizeof name);
    // 259 characters and the terminator make up the 260 of MAX_PATH.
    EXPECT_LE(std::strlen(path), 259u) << c.name;
    if (!c.file.empty()) {
      EXPECT_STREQ(name, c.file.c_str());
    } else {
      // The folder takes 11 characters and the extension 4, so 244 of the 300 letters fit at most.
      // The lower bound of 255 lets the cut take no more than four letters beyond that.
      EXPECT_GE(std::strlen(path), 255u) << "cut no more than needed";
      // The cut has to fall on the name itself, so the extension is still whole at the end.
      EXPECT_EQ(std::string(name).substr(std::strlen(name) - 4), ".rec");
    }
  }
}

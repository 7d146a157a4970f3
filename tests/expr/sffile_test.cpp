// The file functions and the text reads and posts of the network functions, run on an open piece with the
// channel's file seam faked: what reaches the disk, what comes back, IOStatus, the refusals while not
// trusting, and how far the listing and the reads go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/fspglue.h"
#include "base/inet_w.h"
#include "base/intl_w.h"
#include "base/node.h"
#include "display/services.h"
#include "engine/services.h"
#include "expr/ev_sfunc.h"
#include "expr/eval.h"
#include "expr/sffile.h"
#include "platform/fs.h"
#include "tests/support/calc_run.h"
#include "tests/support/engine_rig.h"
#include "tests/support/file_channel_fake.h"

namespace {

using q7test::EngineRig;

// Writes the exact bytes past the functions under test, so a case's starting file does not depend
// on what it is testing.
void WriteHost(const std::string& path, const std::string& bytes) {
  plat::HANDLE f = plat::CreateFileA(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS, 0, 0);
  ASSERT_NE(f, plat::INVALID_HANDLE_VALUE) << path;
  plat::DWORD written = 0;
  plat::WriteFile(f, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &written, nullptr);
  plat::CloseHandle(f);
}

std::string ReadHost(const std::string& path) {
  plat::HANDLE f = plat::CreateFileA(path.c_str(), plat::GENERIC_READ, 0, nullptr, plat::OPEN_EXISTING, 0, 0);
  // A file that cannot be opened gives "(none)", which keeps it apart from an empty one.
  if (f == plat::INVALID_HANDLE_VALUE) return "(none)";
  std::string bytes;
  // The chunk does not limit the file's size: reading repeats until a read succeeds with 0 bytes,
  // which is the end of the file.
  char chunk[65536];
  plat::DWORD got = 0;
  while (plat::ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
  plat::CloseHandle(f);
  return bytes;
}

// Asks for attributes instead of opening, so it answers for folders as well as files.
bool Exists(const std::string& path) { return plat::GetFileAttributesA(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES; }

// An argument of a call: a text or an integer.
struct Arg {
  // The constructors are not explicit, so a braced list can mix texts and numbers. A literal 0
  // becomes an integer, because int is an exact match and a null pointer needs a conversion.
  Arg(const char* t) : text(t) {}
  Arg(std::string t) : text(std::move(t)) {}
  Arg(int32_t n) : integer(n), is_integer(true) {}
  std::string text;
  int32_t integer = 0;
  bool is_integer = false;
};

class FileFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t root = rig_.Builder().Root(kNodeMap, "Root");
    rig_.CalcIcon(root, "Probe", "");
    ASSERT_EQ(rig_.Open(), 0);
    probe_ = rig_.Icon("Probe");
    Engine().ContextIcon = probe_;
    // The tests write straight into this folder and below it, so it has to exist before any of
    // them starts.
    plat::CreateDirectoryA("C:\\rig\\files", nullptr);
    // 0 is trusting and 1 is not. Each test starts trusting; those about refusals switch it
    // themselves.
    channel_.SetTrustMode(0);
  }

  // The function's result as text (the raw bytes of a text result).
  std::string Call(const char* name, const std::vector<Arg>& args) {
    // Calls the function by its id and not through a calculation, so paths and control characters
    // need no escaping. An unknown name fails the test here but does not stop the call.
    const uint32_t id = SysFuncIdByName(name);
    EXPECT_NE(id, 0u) << name;
    std::vector<Value> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // Each Value is cleared before it is set, and the result before the call, as a fresh one has
      // no defined content to build on.
      ClearValue(&argv[i]);
      if (args[i].is_integer)
        SetValueInteger(args[i].integer, &argv[i]);
      else
        SetValueText(&argv[i], args[i].text.c_str());
    }
    Value out;
    ClearValue(&out);
    CallSysFunc(probe_, id, static_cast<int>(argv.size()), argv.data(), &out);
    std::string text;
    // A text result is copied while it is locked, since the pointer is good only until the unlock.
    // A null pointer counts as empty, and the copy ends at the first zero byte.
    if (ValueType(&out) == kValueString) {
      const char* p = LockValueText(&out);
      text = p ? p : "";
      UnlockValueText(&out);
    } else {
      text = q7test::ValueText(&out);
    }
    // The result and the arguments are freed only now, when the text has its own copy.
    FreeValue(&out);
    for (Value& v : argv) FreeValue(&v);
    return text;
  }
  std::string IOStatus() const { return q7test::SysVarText(probe_, "IOStatus"); }

  EngineRig rig_;
  FileChannelFake channel_;
  uint32_t probe_ = 0;
};

// The limit is 512 * 1024 = 524288 bytes, and cutting a file of 600000 there is not an error:
// IOStatus stays 0. CR LF and a lone LF each become a single CR.
TEST_F(FileFunctions, ReadingCutsAt512KAndMakesLineEndsCR) {
  WriteHost("C:\\rig\\files\\big.txt", std::string(600000, 'x'));
  EXPECT_EQ(Call("ReadExtFile", {"C:\\rig\\files\\big.txt"}).size(), 524288u);
  EXPECT_EQ(IOStatus(), "0");
  WriteHost("C:\\rig\\files\\ends.txt", "a\r\nb\nc");
  EXPECT_EQ(Call("ReadExtFile", {"C:\\rig\\files\\ends.txt"}), "a\rb\rc");
  EXPECT_EQ(Call("ReadExtFile", {"C:\\rig\\files\\none.txt"}), "");
  EXPECT_EQ(IOStatus(), "2");
}

// Each CR in the text becomes CR LF on disk, and no line end is added that the text lacks. If the
// file ends in the byte 0x1A, the appended text takes its place, so x and the mark plus y leave
// "xy".
TEST_F(FileFunctions, WritingPutsCRLFBetweenLinesAndAppendingOverwritesTheEndMark) {
  struct Case {
    const char* what;
    const char* before;  // null: no file
    const char* function;
    const char* text;
    const char* after;
  } cases[] = {
      {"write", "old contents", "WriteExtFile", "a\rb", "a\r\nb"},
      {"write with a last line end", nullptr, "WriteExtFile", "a\r", "a\r\n"},
      {"append at the end", "x", "AppendExtFile", "a\rb", "xa\r\nb"},
      {"append over the end-of-file mark", "x\x1a", "AppendExtFile", "y", "xy"},
      {"append to no file", nullptr, "AppendExtFile", "new", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "C:\\rig\\files\\w.txt";
    // Every row uses the same path, so the file of the row before must go, or the rows that start
    // without a file would find one.
    plat::DeleteFileA(path.c_str());
    if (c.before) WriteHost(path, c.before);
    EXPECT_EQ(Call(c.function, {path, c.text}), "0");
    EXPECT_EQ(IOStatus(), "0");
    EXPECT_EQ(ReadHost(path), c.after);
  }
}

// The kind letter works in either case, and without one both files and folders are listed. The
// name starting with a dot must not show up in any of the results.
TEST_F(FileFunctions, CatalogListsTheKindsAskedForWithoutDotNames) {
  plat::CreateDirectoryA("C:\\rig\\files\\cat", nullptr);
  plat::CreateDirectoryA("C:\\rig\\files\\cat\\sub", nullptr);
  WriteHost("C:\\rig\\files\\cat\\a.txt", "a");
  WriteHost("C:\\rig\\files\\cat\\.hidden", "h");
  struct Case {
    std::vector<Arg> args;
    const char* names;
  } cases[] = {
      {{"C:\\rig\\files\\cat\\", "f"}, "a.txt"},
      {{"C:\\rig\\files\\cat\\", "D"}, "sub"},
      {{"C:\\rig\\files\\cat\\*.txt"}, "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(Call("Catalog", c.args), c.names);
    EXPECT_EQ(IOStatus(), "0");
  }
  // The order of the names is not promised, so both are accepted.
  std::string both = Call("Catalog", {"C:\\rig\\files\\cat\\"});
  EXPECT_TRUE(both == "a.txt\rsub" || both == "sub\ra.txt") << both;
  // A missing folder gives 2, but a path on drive Q gives 1005.
  EXPECT_EQ(Call("Catalog", {"C:\\rig\\nowhere\\"}), "");
  EXPECT_EQ(IOStatus(), "2");
  EXPECT_EQ(Call("Catalog", {"Q:\\nowhere\\"}), "");
  EXPECT_EQ(IOStatus(), "1005");
}

// Each name is 230 + 5 characters and a CR follows it, so 300 of them need about 70800 bytes, more
// than 16 bits can count.
TEST_F(FileFunctions, CatalogStopsBeforeItsSixteenBitSize) {
  plat::CreateDirectoryA("C:\\rig\\files\\many", nullptr);
  const std::string stem(230, 'n');
  // Counting from 10000 keeps every number at five digits, and so all the names equally long.
  for (int i = 0; i < 300; ++i) WriteHost("C:\\rig\\files\\many\\" + stem + std::to_string(10000 + i), "");
  ASSERT_EQ(q7test::RunCalcText(probe_, "FileNameType := 1"), 0);
  const std::string names = Call("Catalog", {"C:\\rig\\files\\many\\", "f"});
  EXPECT_LE(names.size(), 65535u);
  // 240 is a little more than one entry of 236, so the listing must go on until the next name no
  // longer fits. 277 names fit and give 277 * 236 - 1 = 65371 bytes.
  EXPECT_GT(names.size(), 65535u - 240);
  // The cut falls between names, and the last one has no separator after it.
  EXPECT_NE(names.back(), '\r');
  EXPECT_EQ(names.compare(0, stem.size(), stem), 0);
  EXPECT_EQ(IOStatus(), "0");
}

TEST_F(FileFunctions, RenameKeepsTheFileInItsFolderAndFoldersAreMadeWhole) {
  plat::CreateDirectoryA("C:\\rig\\files\\ren", nullptr);
  WriteHost("C:\\rig\\files\\ren\\old.txt", "kept");
  // Only the last part of the new path counts: the file becomes new.txt in its old folder, and the
  // folder named in the second argument is ignored.
  EXPECT_EQ(Call("RenameFile", {"C:\\rig\\files\\ren\\old.txt", "C:\\rig\\elsewhere\\new.txt"}), "0");
  EXPECT_EQ(ReadHost("C:\\rig\\files\\ren\\new.txt"), "kept");
  EXPECT_FALSE(Exists("C:\\rig\\files\\ren\\old.txt"));

  // Neither deep nor er exists yet, so one call has to make all three levels.
  EXPECT_EQ(Call("CreateFolder", {"C:\\rig\\files\\deep\\er\\est"}), "0");
  EXPECT_TRUE(Exists("C:\\rig\\files\\deep\\er\\est"));
  EXPECT_EQ(Call("FileType", {"C:\\rig\\files\\deep\\er\\est"}), "1");
  // DeleteFile takes an empty folder as well as a file.
  EXPECT_EQ(Call("DeleteFile", {"C:\\rig\\files\\deep\\er\\est"}), "0");
  EXPECT_FALSE(Exists("C:\\rig\\files\\deep\\er\\est"));
  EXPECT_EQ(Call("DeleteFile", {"C:\\rig\\files\\ren\\new.txt"}), "0");
  EXPECT_FALSE(Exists("C:\\rig\\files\\ren\\new.txt"));
}

TEST_F(FileFunctions, ABareNameIsAFileInTheRecordsFolder) {
  plat::CreateDirectoryA("C:\\rig\\records", nullptr);
  FileSpec* records = nullptr;
  ASSERT_EQ(FileSpecFromFolderText("C:\\rig\\records\\", &records), 0);
  ScopedServices<DisplayServices> display(Display());
  // Names without a folder are resolved against this spec, for files and for new folders alike.
  // The test owns it and frees it at the end.
  Display().RecordsFolderSpec = records;
  WriteHost("C:\\rig\\records\\bare.txt", "x");
  EXPECT_EQ(Call("DeleteFile", {"bare.txt"}), "0");
  EXPECT_FALSE(Exists("C:\\rig\\records\\bare.txt"));
  EXPECT_EQ(Call("CreateFolder", {"made"}), "0");
  EXPECT_TRUE(Exists("C:\\rig\\records\\made"));
  FileSpecFree(records);
}

// Every function of the family, trusting and not, over the kinds of path: what the learner sees, what
// the piece gets and whether the plug-in was asked.
TEST_F(FileFunctions, TrustMatrix) {
  WriteHost("C:\\rig\\files\\t.txt", "local");
  // Even the addresses that must be refused are served, so an empty result comes from the
  // function's own check and not from a fake with nothing to give.
  for (const char* url : {"http://srv/t.txt", "https://srv/t.txt", "file:///C:/rig/files/t.txt",
                          "javascript:document.title"})
    channel_.Serve(url, "remote");
  // The order of the rows matters. The trusting WriteExtFile creates t2.txt, and the refused
  // append, delete and rename that follow all aim at it. A post to a web address is still refused
  // when its last argument, 6, makes the body a file. Catalog reports a refusal as 1005, the
  // others with an IOStatus here as 108.
  struct Case {
    int32_t trust;
    const char* function;
    std::vector<Arg> args;
    const char* result;
    const char* io_status;  // null: not looked at
    const char* insert;     // the function the alert names; null: no alert
    bool asked;             // the plug-in was asked to read
  } cases[] = {
      {0, "ReadExtFile", {"C:\\rig\\files\\t.txt"}, "local", "0", nullptr, false},
      {1, "ReadExtFile", {"C:\\rig\\files\\t.txt"}, "", "108", "ReadExtFile on local files", false},
      {0, "ReadExtFile", {"http://srv/t.txt"}, "remote", "0", nullptr, true},
      {1, "ReadExtFile", {"http://srv/t.txt"}, "remote", "0", nullptr, true},
      {1, "ReadExtFile", {"https://srv/t.txt"}, "remote", "0", nullptr, true},
      {0, "ReadExtFile", {"file:///C:/rig/files/t.txt"}, "remote", "0", nullptr, true},
      {1, "ReadExtFile", {"file:///C:/rig/files/t.txt"}, "", "108", "ReadExtFile on local files", false},
      {0, "ReadURL", {"http://srv/t.txt"}, "remote", "0", nullptr, true},
      {1, "ReadURL", {"https://srv/t.txt"}, "remote", "0", nullptr, true},
      {0, "ReadURL", {"file:///C:/rig/files/t.txt"}, "remote", "0", nullptr, true},
      {1, "ReadURL", {"file:///C:/rig/files/t.txt"}, "", "108", "ReadURL", false},
      {0, "ReadURL", {"javascript:document.title"}, "remote", "0", nullptr, true},
      {1, "ReadURL", {"javascript:document.title"}, "", "108", "ReadURL", false},
      {0, "ReadURL", {"C:\\rig\\files\\t.txt"}, "", "1118", nullptr, false},
      {0, "PostURL", {"http://srv/t.txt", "q=1"}, "remote", "0", nullptr, true},
      {1, "PostURL", {"https://srv/t.txt", "q=1"}, "remote", "0", nullptr, true},
      {1, "PostURL", {"file:///C:/rig/files/t.txt", "q=1"}, "", "108", "PostURL", false},
      {1, "PostURL", {"http://srv/t.txt", "C:\\secret", 30, 6}, "", "108", "PostURL", false},
      {0, "PostURL", {"javascript:x", "q=1"}, "", "1118", nullptr, false},
      {0, "WriteExtFile", {"C:\\rig\\files\\t2.txt", "w"}, "0", "0", nullptr, false},
      {1, "WriteExtFile", {"C:\\rig\\files\\t2.txt", "w"}, "108", "108", "WriteExtFile", false},
      {1, "AppendExtFile", {"C:\\rig\\files\\t2.txt", "w"}, "108", "108", "AppendExtFile", false},
      {1, "DeleteFile", {"C:\\rig\\files\\t2.txt"}, "108", "108", "DeleteFile", false},
      {1, "CreateFolder", {"C:\\rig\\files\\t3"}, "108", "108", "CreateFolder", false},
      {1, "RenameFile", {"C:\\rig\\files\\t2.txt", "t4.txt"}, "108", "108", "RenameFile", false},
      {1, "Catalog", {"C:\\rig\\files\\"}, "", "1005", "Catalog", false},
      {0, "FileType", {"C:\\rig\\files\\t.txt"}, "9", nullptr, nullptr, false},
      {1, "FileType", {"C:\\rig\\files\\t.txt"}, "0", nullptr, "FileType", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + c.args[0].text + (c.trust ? " not trusting" : " trusting"));
    channel_.SetTrustMode(c.trust);
    // Alerts and reads add up over the rows, so both are noted before the call and compared after
    // it.
    const size_t alerts = rig_.alerts.size();
    const int reads = channel_.text_reads;
    EXPECT_EQ(Call(c.function, c.args), c.result);
    if (c.io_status) {
      EXPECT_EQ(IOStatus(), c.io_status);
    }
    if (c.insert) {
      // Has to be an ASSERT: with no alert, the back() below would be undefined behaviour on an
      // empty vector.
      ASSERT_EQ(rig_.alerts.size(), alerts + 1);
      EXPECT_NE(rig_.alerts.back().find(std::string("Function ") + c.insert + " not allowed in non-trusting mode"),
                std::string::npos)
          << rig_.alerts.back();
    } else {
      EXPECT_EQ(rig_.alerts.size(), alerts);
    }
    // Tells only whether the plug-in was asked, not how often.
    EXPECT_EQ(channel_.text_reads > reads, c.asked);
  }
  // Still "w", so none of the refused calls touched the file before giving up.
  EXPECT_EQ(ReadHost("C:\\rig\\files\\t2.txt"), "w");
}

// The third argument is the low part of the flags, and 30 stands in when it is missing or -1.
// Without a fourth argument the default header is on; 0 turns it off, and 6 turns on both the
// header and the file body. The post flag is set in all three.
TEST_F(FileFunctions, PostFlagsChooseTheDefaultHeaderAndTheFileBody) {
  channel_.Serve("http://srv/form", "thanks");
  struct Case {
    std::vector<Arg> args;
    uint32_t flags;
  } cases[] = {
      {{"http://srv/form", "a=1"}, 30 | kReadTextPost | kReadTextDefaultHeader},
      {{"http://srv/form", "a=1", 5, 6}, 5 | kReadTextPost | kReadTextDefaultHeader | kReadTextFileBody},
      {{"http://srv/form", "a=1", -1, 0}, 30 | kReadTextPost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("PostURL", c.args), "thanks");
    EXPECT_EQ(channel_.last_flags, c.flags);
    EXPECT_EQ(channel_.last_body, "a=1");
  }
  // ReadURL passes its number through alone: 7 arrives as 7, without the post or header flags.
  EXPECT_EQ(Call("ReadURL", {"http://srv/form", 7}), "thanks");
  EXPECT_EQ(channel_.last_flags, 7u);
  // A failed read gives an empty text and 5006, although the address is still served.
  channel_.FailReads(true);
  EXPECT_EQ(Call("ReadURL", {"http://srv/form"}), "");
  EXPECT_EQ(IOStatus(), "5006");
}

// With three arguments TestPlatform gives the second, and with only one it gives 0.
TEST_F(FileFunctions, TheFixedAnswers) {
  EXPECT_EQ(Call("VorlindStatus", {}), "Zelvatine Runtime enabled");
  EXPECT_EQ(Call("TestPlatform", {"one", "two", "three"}), "two");
  EXPECT_EQ(Call("TestPlatform", {"one"}), "0");
}

}  // namespace

namespace {

// The local date-time of a plug-in time: the offset of that very instant, summer or winter, and no more.
TEST(ModificationDate, TakesTheLocalOffsetOfThatInstant) {
  // The pointer belongs to the environment, and setenv may invalidate it. The text is therefore
  // copied, and old is used later only to tell whether TZ was set.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // The two instants around the Berlin change are 60 seconds apart, yet the local time goes from
  // 1:59 to 3:00. An offset taken from today's date would fail the winter row or the summer row.
  struct Row {
    const char* zone;
    uint32_t t;  // seconds since 1970, UTC
    int hour, minute;
  } rows[] = {
      {"UTC", 1705320000u, 12, 0},            // 2024-01-15 12:00 UTC
      {"Europe/Berlin", 1705320000u, 13, 0},  // winter: +1
      {"Europe/Berlin", 1721044800u, 14, 0},  // 2024-07-15 12:00 UTC, summer: +2
      // Both sides of the change of 31 March 2024 at 01:00 UTC.
      {"Europe/Berlin", 1711846740u, 1, 59},  // 00:59 UTC
      {"Europe/Berlin", 1711846800u, 3, 0},   // 01:00 UTC
      {"America/New_York", 1710054000u, 3, 0},  // 2024-03-10 07:00 UTC, just after the change
  };
  for (const Row& r : rows) {
    // The new zone takes effect for the C library's local time only after tzset.
    setenv("TZ", r.zone, 1);
    tzset();
    int year, month, day, hour, minute, second;
    SplitDateTime(&year, &month, &day, &hour, &minute, &second, LocalDateTimeOfUnixTime(r.t));
    EXPECT_EQ(hour, r.hour) << r.zone << " " << r.t;
    EXPECT_EQ(minute, r.minute) << r.zone << " " << r.t;
  }
  // A TZ that was not set is removed again, because an empty value is not the same as none.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Needed after restoring too, or later tests in this process would keep the last row's zone.
  tzset();
}

}  // namespace

// The module cache file: what a registry writes, what comes back, and damaged files (built raw from the
// file's tables) that must leave an empty registry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "modules/qellib.h"
#include "platform/fs.h"
#include "platform/vinstall.h"
#include "tests/support/kivo_cache_bytes.h"

namespace fs = std::filesystem;

namespace {

// inst_ is the first member and so the last destroyed: the temporary installation with the cache
// folder outlives the registry work. Registry and symbol table are real ones, and a test may swap
// registry_ as long as it releases the other.
class KivoCache : public ::testing::Test {
 protected:
  // The registry is built on the allocator and the symbol table, so both come first, and TearDown
  // takes the three apart in reverse.
  void SetUp() override {
    plat::CreateDirectoryA("C:\\CACHE", nullptr);
    a_ = NewQelAllocator(0, 0, nullptr, 0);
    ASSERT_EQ(NewQelSymbolTable(&symbols_), kQelOk);
    registry_ = NewKivoRegistry(a_, nullptr, symbols_);
    ASSERT_NE(registry_, nullptr);
  }
  void TearDown() override {
    KivoRegistryRelease(registry_);
    FreeQelSymbolTable(&symbols_);
    QelAllocatorRelease(a_);
  }
  // Without a parent the dictionary goes into the root list; otherwise the parent's list for the
  // key is created if it does not exist. New entries go to the head, so callers push in reverse of
  // the order they want.
  QelDict* Push(QelDict* parent, RegistryKey key, const char* name) {
    QelList* list = parent ? RegistryGetList(registry_, parent, key, true) : registry_->root;
    QelDict* d = NewQelDict(a_, symbols_, 0);
    QelListPush(list, d);
    // The list holds its own reference, so d stays usable after this release for the name and for
    // the caller.
    QelDictRelease(d);
    QelDictPut(d, kDictTypeText, name, 0, "Name");
    return d;
  }
  // The names of the dictionaries of a list, in order.
  std::vector<std::string> Names(QelList* list) {
    std::vector<std::string> out;
    for (QelDict* d = list ? list->head : nullptr; d; d = d->next) {
      // Zeroed for each dictionary, so one without a Name gives an empty string and not the name
      // before it.
      char name[64] = {};
      QelDictGet(d, kDictTypeText, name, sizeof name, "Name");
      out.push_back(name);
    }
    return out;
  }
  std::vector<uint8_t> FileBytes(const char* win) {
    std::ifstream in(inst_.Host(win), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // A damaged file must leave a usable registry: the root list has to exist and have no entries.
  bool Empty() { return registry_->root && !registry_->root->head; }

  plat::test::TempInstallation inst_;
  QelAllocator* a_ = nullptr;
  QelSymbolTable* symbols_ = nullptr;
  KivoRegistry* registry_ = nullptr;
};

TEST_F(KivoCache, RoundTripKeepsListOrderAndValues) {
  // Pushed at the head: each list is built in reverse.
  for (const char* f : {"F2", "F1"}) {
    QelDict* folder = Push(nullptr, kKeyDirSpec, f);
    const std::string dir = std::string("C:\\") + f + "\\";
    // The size includes the terminator, so "C:\F1\" is stored as 7 bytes.
    QelDictPut(folder, kDictTypeBytes, dir.c_str(), static_cast<int32_t>(dir.size() + 1), "DirSpec");
    for (const char* name : {"c", "b", "a"}) {
      QelDict* file = Push(folder, kKeyFileDictList, (std::string(f) + name).c_str());
      QelDict* kivo = Push(file, kKeyKivoDictList, "kivo");
      for (const char* r : {"r2", "r1"}) Push(kivo, kKeyRegDictList, r);
    }
  }
  QelDict* first = registry_->root->head;
  const int32_t four = 0x01020304;
  // Five bytes are one more than a value can have and still travel in its entry header, so Four
  // and Five cover both ways a value is written.
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  const uint8_t id[16] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBB};
  QelDictPut(first, kDictTypeInt32, &four, 4, "Four");
  QelDictPut(first, kDictTypeBytes, five, 5, "Five");
  QelDictPut(first, kDictTypeGuid, id, 16, "Id");
  QelDict* nested = nullptr;
  QelDictPutNewDict(first, &nested, "Nested");
  QelDictPut(nested, kDictTypeText, "inner text", 0, "Inner");
  RegistrySetBool(registry_, first, kKeyKeepInCache, true);  // run-time only: never written
  ASSERT_EQ(WriteKivoCache(registry_, "C:\\CACHE\\k.mch", symbols_), kQelOk);

  KivoRegistry* back = NewKivoRegistry(a_, nullptr, symbols_);
  ASSERT_EQ(ReadKivoCache(back, "C:\\CACHE\\k.mch", symbols_), kQelOk);
  // After the swap registry_ is the registry read from the file and TearDown releases it. The one
  // that was written is in back and is released at the end of the test.
  std::swap(back, registry_);
  EXPECT_EQ(Names(registry_->root), (std::vector<std::string>{"F1", "F2"}));
  QelDict* f1 = registry_->root->head;
  // The last argument is false, so a list the file did not bring back is not created by asking for
  // it.
  EXPECT_EQ(Names(RegistryGetList(registry_, f1, kKeyFileDictList, false)),
            (std::vector<std::string>{"F1a", "F1b", "F1c"}));
  QelDict* file = RegistryGetList(registry_, f1, kKeyFileDictList, false)->head;
  QelDict* kivo = RegistryGetList(registry_, file, kKeyKivoDictList, false)->head;
  EXPECT_EQ(Names(RegistryGetList(registry_, kivo, kKeyRegDictList, false)), (std::vector<std::string>{"r1", "r2"}));
  int32_t got4 = 0;
  uint8_t got5[5] = {}, got16[16] = {};
  EXPECT_EQ(QelDictGet(f1, kDictTypeInt32, &got4, 4, "Four"), kQelOk);
  EXPECT_EQ(got4, four);
  EXPECT_EQ(QelDictGet(f1, kDictTypeBytes, got5, 5, "Five"), kQelOk);
  EXPECT_EQ(std::memcmp(got5, five, 5), 0);
  EXPECT_EQ(QelDictGet(f1, kDictTypeGuid, got16, 16, "Id"), kQelOk);
  EXPECT_EQ(std::memcmp(got16, id, 16), 0);
  QelDict* inner = nullptr;
  ASSERT_EQ(QelDictGet(f1, kDictTypeDict, &inner, sizeof inner, "Nested"), kQelOk);
  char text[16] = {};
  EXPECT_EQ(QelDictGet(inner, kDictTypeText, text, sizeof text, "Inner"), kQelOk);
  EXPECT_STREQ(text, "inner text");
  // The flag was set to true before writing, so reading false shows that the file did not carry
  // it.
  EXPECT_FALSE(RegistryGetBool(registry_, f1, kKeyKeepInCache));
  KivoRegistryRelease(back);
}

// Parses the file's symbol table and gives the offset after it, with the names by id.
size_t SkipSymbols(const std::vector<uint8_t>& b, std::vector<std::string>* names) {
  // Skips the 16-byte signature. A 32-bit count follows, then for each symbol a 32-bit id, a
  // 16-bit length that includes the terminator, and the name. "Name" takes 4 + 2 + 5 = 11 bytes.
  size_t at = 16;
  const int32_t n = static_cast<int32_t>(LoadU32LE(&b[at]));
  at += 4;
  // Ids start at 1, so the vector has one place more than there are symbols and index 0 stays
  // empty.
  names->assign(static_cast<size_t>(n) + 1, "");
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t id = LoadU32LE(&b[at]);
    const uint16_t len = LoadU16LE(&b[at + 4]);
    (*names)[id] = reinterpret_cast<const char*>(&b[at + 6]);
    at += 6 + len;
  }
  return at;
}

TEST_F(KivoCache, RunTimeKeysAndObjectsAreNeverWritten) {
  // Written before anything is pushed, to show the smallest file: with no folders, the end mark of
  // the folder list follows the symbols directly.
  ASSERT_EQ(WriteKivoCache(registry_, "C:\\CACHE\\empty.mch", symbols_), kQelOk);
  std::vector<uint8_t> b = FileBytes("C:\\CACHE\\empty.mch");
  std::vector<std::string> names;
  size_t at = SkipSymbols(b, &names);
  ASSERT_EQ(b.size(), at + 4) << "signature, symbols and one -1";
  EXPECT_EQ(std::memcmp(b.data(), "QelCacheWin32_32", 16), 0);
  EXPECT_EQ(LoadU32LE(&b[at]), 0xFFFFFFFFu);

  QelDict* folder = Push(nullptr, kKeyDirSpec, "F");
  QelDictPut(folder, kDictTypeBytes, "C:\\F\\", 6, "DirSpec");
  void* object = registry_->root;  // any object: a type-2 value
  QelDictPut(folder, kDictTypeObject, &object, 0, "Object");
  RegistrySetBool(registry_, folder, kKeyKeepInCache, true);
  QelDict* file = Push(folder, kKeyFileDictList, "file");
  // With its name gone the file's dictionary holds only keys the writer skips. It must still be
  // written, as an empty one, because it is part of the list.
  QelDictRemove(file, "Name");
  RegistrySetBool(registry_, file, kKeyKeepInCache, true);
  ASSERT_EQ(WriteKivoCache(registry_, "C:\\CACHE\\k.mch", symbols_), kQelOk);
  b = FileBytes("C:\\CACHE\\k.mch");
  at = SkipSymbols(b, &names);
  // Folder: Name and DirSpec only.
  EXPECT_EQ(LoadU32LE(&b[at]), 2u);
  // Steps over the dictionary's count and capacity, four bytes each. The entry headers follow, 12
  // bytes each with the key's id first.
  const size_t headers = at + 8;
  for (int i = 0; i < 2; ++i) {
    const std::string key = names[LoadU32LE(&b[headers + 12 * i])];
    // The two keys may come in either order, so the test checks membership and not position.
    EXPECT_TRUE(key == "Name" || key == "DirSpec") << key;
  }
  // The file's dictionary holds only run-time keys: count 0 and its capacity, then the end of its Kivo list.
  size_t payloads = headers + 24 + 6;  // "F" travels in its header; "C:\F\" is a payload
  // payloads lies past two headers of 12 bytes and the 6 bytes of the folder path with its
  // terminator.
  EXPECT_EQ(LoadU32LE(&b[payloads]), 0u);
  EXPECT_EQ(LoadU32LE(&b[payloads + 4]), 4u);
  EXPECT_EQ(LoadU32LE(&b[payloads + 8]), 0xFFFFFFFFu) << "no Kivo dictionaries";
  EXPECT_EQ(LoadU32LE(&b[payloads + 12]), 0xFFFFFFFFu) << "end of the folder's files";
  EXPECT_EQ(LoadU32LE(&b[payloads + 16]), 0xFFFFFFFFu) << "end of folders";
  // Five words of four bytes are left after the payload: the empty dictionary's count and
  // capacity, and three end marks. Anything more would be a skipped value written after all.
  EXPECT_EQ(b.size(), payloads + 20);
}

TEST_F(KivoCache, AFileThatCannotBeWrittenIsNotLeftBehind) {
  EXPECT_NE(WriteKivoCache(registry_, "C:\\MISSING\\k.mch", symbols_), kQelOk);
  EXPECT_FALSE(fs::exists(inst_.Host("C:\\") + "/MISSING"));
  plat::CreateDirectoryA("C:\\CACHE\\taken.mch", nullptr);  // a folder where the file should go
  EXPECT_NE(WriteKivoCache(registry_, "C:\\CACHE\\taken.mch", symbols_), kQelOk);
  // Cleaning up after a failed write must not remove something that was already there under the
  // same name.
  EXPECT_TRUE(fs::is_directory(inst_.Host("C:\\CACHE\\taken.mch")));
  EXPECT_EQ(ReadKivoCache(registry_, "C:\\CACHE\\none.mch", symbols_), kQelFileFailed);
  EXPECT_TRUE(Empty());
}

// A valid file: symbols {DirSpec, Name, K}, one folder {DirSpec bytes, Name text}, its file list ended, the
// folder list ended. Rows below damage one field each.
KivoCacheBytes Valid() {
  KivoCacheBytes b;
  b.Symbols({"DirSpec", "Name", "K"});
  // An entry is id, inline value, size and type. The folder path needs 6 bytes, so its inline
  // value is 0 and the bytes follow as payload. The name is 2 bytes long and travels inline:
  // 0x0041 is "A" and its terminator in little-endian order.
  b.Dict(2, 4).Entry(1, 0, 6, 8).Entry(2, 0x0041, 2, 9).Raw("C:\\F\\", 6);
  // The first mark ends the folder's file list, the second the list of folders.
  b.End().End();
  return b;
}

TEST_F(KivoCache, DamagedFilesLeaveAnEmptyRegistry) {
  struct Row {
    const char* name;
    KivoCacheBytes bytes;
    QelResult result;
  };
  // The depth counts the dictionaries below the folder's own. For 8 the folder comes first, the
  // loop adds 7 and the empty one closes the chain, which is the deepest the reader accepts; 9 is
  // refused.
  auto nested = [](int depth) {
    KivoCacheBytes b;
    b.Symbols({"DirSpec", "Name", "K"});
    b.Dict(1, 4).Entry(3, 0, 4, 1);
    for (int i = 1; i < depth; ++i) b.Dict(1, 4).Entry(3, 0, 4, 1);
    b.Dict(0, 4);
    return b.End().End();
  };
  // Starts a file with a signature and the given symbols only, so that a row can append one bad
  // dictionary of its own.
  auto symbols_then = [](std::vector<std::string> names) {
    KivoCacheBytes b;
    b.Symbols(names);
    return b;
  };
  std::vector<Row> rows;
  rows.push_back({"valid", Valid(), kQelOk});
  rows.push_back({"nesting 8", nested(8), kQelOk});
  {
    KivoCacheBytes b = Valid();
    b.mutable_bytes()[0] = 'X';
    rows.push_back({"signature", b, kQelFileFailed});
  }
  {
    KivoCacheBytes b = Valid();
    // Removes the last end mark. Running out of bytes has its own result, kQelEndOfData, unlike
    // the other damaged rows.
    b.mutable_bytes().resize(b.bytes().size() - 4);
    rows.push_back({"cut short", b, kQelEndOfData});
  }
  rows.push_back({"nesting 9", nested(9), kQelNoObject});
  // One symbol is defined, so id 2 refers to nothing; the next row does the same from below with
  // id 0.
  rows.push_back({"undefined id", symbols_then({"DirSpec"}).Dict(1, 4).Entry(2, 0, 4, 3).End(), kQelNoObject});
  rows.push_back({"id 0", symbols_then({"DirSpec"}).Dict(1, 4).Entry(0, 0, 4, 3).End(), kQelNoObject});
  // No end marks are needed, because the header with 3 entries in a capacity of 2 is refused
  // already.
  rows.push_back({"count above capacity", symbols_then({"K"}).Dict(3, 2).Entry(1, 0, 4, 3), kQelNoObject});
  rows.push_back({"capacity above 32767", symbols_then({"K"}).Dict(0, 32768).End(), kQelNoObject});
  rows.push_back({"negative count", symbols_then({"K"}).Dict(-2, 4).End(), kQelNoObject});
  // Type 2 is an object pointer, which means nothing outside the process that wrote it, so the
  // reader refuses it just as the writer skips it.
  rows.push_back({"type 2", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 4, 2).End().End(), kQelNoObject});
  rows.push_back({"type 0", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 4, 0).End().End(), kQelNoObject});
  rows.push_back({"type 13", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 4, 13).End().End(), kQelNoObject});
  // The five bytes are really there, so the refusal comes from the size not fitting type 3 and not
  // from missing data.
  rows.push_back({"size by type", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 5, 3).Raw("12345", 5).End().End(),
                  kQelNoObject});
  rows.push_back({"bytes of size 0", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 0, 8).End().End(), kQelNoObject});
  rows.push_back({"text without NUL", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 6, 9).Raw("abcdef", 6).End().End(),
                  kQelNoObject});
  // The same rule for text that travels inline: a size of 1 with the byte 0x41 leaves no room for
  // a terminator.
  rows.push_back({"short text without NUL", symbols_then({"K"}).Dict(1, 4).Entry(1, 0x41, 1, 9).End().End(),
                  kQelNoObject});
  rows.push_back({"key twice", symbols_then({"K"}).Dict(2, 4).Entry(1, 0, 4, 3).Entry(1, 0, 4, 3).End().End(),
                  kQelNoObject});
  // The writer leaves run-time keys out, and the reader does not let a file bring one in.
  rows.push_back({"run-time key", symbols_then({"_rt_KeepInCache"}).Dict(1, 4).Entry(1, 0, 1, 6).End().End(),
                  kQelNoObject});
  // The entry promises a dictionary but an end mark stands where its count should be. That mark
  // can end a list, not replace a nested dictionary.
  rows.push_back({"nested none", symbols_then({"K"}).Dict(1, 4).Entry(1, 0, 4, 1).End().End().End(), kQelNoObject});
  {
    KivoCacheBytes b;
    // An empty name is allowed: its length is 1, the terminator alone. The row after it, with
    // length 0, is not.
    b.I32(1).Name(1, "").End();
    rows.push_back({"name of 1 byte", b, kQelOk});
  }
  {
    KivoCacheBytes b;
    b.I32(1).U32(1).U16(0).End();
    rows.push_back({"name length 0", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    // With the terminator this is 261 bytes, one over the longest name accepted; the 259
    // characters of the next row make exactly 260.
    b.I32(1).Name(1, std::string(260, 'n')).End();
    rows.push_back({"name of 261 bytes", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    b.I32(1).Name(1, std::string(259, 'n')).End();
    rows.push_back({"name of 260 bytes", b, kQelOk});
  }
  {
    KivoCacheBytes b;
    b.I32(1).U32(1).U16(3).Raw("abc", 3).End();
    rows.push_back({"name without NUL", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    // Two different names under one id are refused, and so is one name under two ids in the next
    // row. Ids and names have to match one to one.
    b.I32(2).Name(1, "a").Name(1, "b").End();
    rows.push_back({"id twice", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    b.I32(2).Name(1, "a").Name(2, "a").End();
    rows.push_back({"name twice", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    // The ids run from 1 to the count, so with one symbol an id of 7 is out of range although it
    // is the only one.
    b.I32(1).Name(7, "a").End();
    rows.push_back({"id beyond the count", b, kQelNoObject});
  }
  {
    KivoCacheBytes b;
    b.I32(-5).End();
    rows.push_back({"negative symbol count", b, kQelNoObject});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one registry. "signature" is read right after "nesting 8" has filled it, so
    // the empty registry expected there also shows that a failed read drops what was loaded
    // before.
    EXPECT_EQ(ReadKivoCacheBytes(registry_, row.bytes.bytes().data(), row.bytes.bytes().size(), symbols_), row.result);
    if (row.result != kQelOk) {
      EXPECT_TRUE(Empty());
    }
  }
  // The valid file's folder, read through the file stream as well.
  const std::vector<uint8_t> valid = Valid().bytes();
  // The temporary stream closes at the end of the statement, so the file is complete before
  // ReadKivoCache opens it.
  std::ofstream(inst_.Host("C:\\CACHE") + "/v.mch", std::ios::binary)
      .write(reinterpret_cast<const char*>(valid.data()), static_cast<std::streamsize>(valid.size()));
  ASSERT_EQ(ReadKivoCache(registry_, "C:\\CACHE\\v.mch", symbols_), kQelOk);
  ASSERT_NE(registry_->root->head, nullptr);
  char dir[16];
  RegistryGetText(registry_, registry_->root->head, kKeyDirSpec, dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\F\\");
}

}  // namespace

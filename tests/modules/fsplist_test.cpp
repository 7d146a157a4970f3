// File-spec lists: the stored forms of the items and the list, loading both forms, the best spec.
#include "modules/fsplist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/inetfsp.h"
#include "modules/services.h"

namespace {

// Ties the file-spec pool to a scope. Tests declare it ahead of their lists, so that the lists are
// deleted before the pool goes.
struct Pool {
  Pool() { FileSpecPoolCreate(); }
  ~Pool() { FileSpecPoolDestroy(); }
};

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v) {
  uint8_t w[4];
  StoreU32LE(w, v);
  b.insert(b.end(), w, w + 4);
}
// The terminator is stored too, so "C:\\a" adds 5 bytes.
void PutText(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t) + 1); }

// u32 size, that many bytes.
void PutEntry(Bytes& b, const Bytes& item) {
  PutU32(b, static_cast<uint32_t>(item.size()));
  b.insert(b.end(), item.begin(), item.end());
}

// Both sizes count the terminator. For a first path "C:\\a" the second size therefore sits at
// offset 4 + 5 = 9, which the damaged blocks below rely on. An empty second path is stored as size
// 1 and a zero byte.
Bytes PairForm(const char* first, const char* second) {
  Bytes b;
  PutU32(b, static_cast<uint32_t>(std::strlen(first) + 1));
  PutText(b, first);
  PutU32(b, static_cast<uint32_t>(std::strlen(second) + 1));
  PutText(b, second);
  return b;
}

// The text carries no size of its own; its length comes from the list entry around it.
Bytes TextForm(const char* t) {
  Bytes b;
  PutText(b, t);
  return b;
}

// The buffer is sized by one call and filled by another, so the two must agree on the length; a
// mismatch fails the test.
Bytes Flatten(const FileSpecList* list) {
  Bytes out(static_cast<size_t>(FileSpecListFlatSize(list)));
  EXPECT_EQ(FileSpecListFlatten(list, out.data()), static_cast<int32_t>(out.size()));
  return out;
}

// A null spec or a failing call gives an empty string. Returning through c_str cuts the full-size
// buffer at its terminator.
std::string PathOf(FileSpec* s) {
  std::string b(kUrlBufferSize, '\0');
  if (!s || FileSpecGetFullPath(s, b.data(), kUrlBufferSize) != 0) return "";
  return b.c_str();
}

// The spec taken from the list belongs to the caller, so it is freed once its path is copied.
std::string TakenPath(FileSpecList* list) {
  FileSpec* s = FileSpecListTakeSpec(list, nullptr);
  std::string p = PathOf(s);
  FileSpecFree(s);
  return p;
}

// The new item belongs to the caller, who either hands it to a list or deletes it.
SpecItem* ItemWithText(int32_t kind, const char* text) {
  SpecItem* item = MakeSpecItem(kind);
  EXPECT_EQ(HandleStringSet(item->FirstString(), text), 0);
  return item;
}

struct ListHolder {
  FileSpecList* list = FileSpecListNew();
  ~ListHolder() { FileSpecListDelete(list); }
};

TEST(FileSpecLists, PairAndInternetItemsFlattenByteExact) {
  Pool pool;
  ListHolder h;
  SpecItem* pair = MakeSpecItem(kSpecItemPair);
  ASSERT_EQ(HandleStringSet(pair->FirstString(), "C:\\a\\b.q7r"), 0);
  ASSERT_EQ(HandleStringSet(pair->ItemString(), "C:\\A~1\\B.Q7R"), 0);
  ASSERT_EQ(FileSpecListSetItem(h.list, pair, kSpecItemPair), 0);
  ASSERT_EQ(FileSpecListSetItem(h.list, ItemWithText(kSpecItemInternet, "http://h/x.q7r"), kSpecItemInternet), 0);

  // The newer form is a 1, the number of slots, then one entry a slot. The pair is in the second
  // slot and the internet item in the fourth; the two without an item are a zero size. The pair's
  // entry is 4 + 11 + 4 + 13 = 32 bytes long.
  Bytes want;
  PutU32(want, 1);
  PutU32(want, 4);
  PutU32(want, 0);
  PutEntry(want, PairForm("C:\\a\\b.q7r", "C:\\A~1\\B.Q7R"));
  PutU32(want, 0);
  PutEntry(want, TextForm("http://h/x.q7r"));
  EXPECT_EQ(Flatten(h.list), want);

  // And back: the same bytes again, neither form taken for the older one.
  ListHolder back;
  ASSERT_EQ(FileSpecListLoad(back.list, want.data(), static_cast<int32_t>(want.size())), 0);
  EXPECT_EQ(back.list->older, 0u);
  EXPECT_EQ(Flatten(back.list), want);
  char text[64];
  FileSpecListGetText(back.list, text, sizeof text);
  // The display text comes from the pair, with its second path in brackets.
  EXPECT_STREQ(text, "C:\\a\\b.q7r (C:\\A~1\\B.Q7R)");
}

TEST(FileSpecLists, ItemStoredForms) {
  struct Case {
    int32_t kind;
    const char* text;
    Bytes form;
  };
  Bytes volume_with_text = {0, 0, 0, 0, 0, 1};
  // The length 5 is given explicitly so that the terminator of "HD:f" becomes part of the expected
  // bytes, after the six leading ones.
  for (char c : std::string("HD:f", 5)) volume_with_text.push_back(static_cast<uint8_t>(c));
  const Case cases[] = {
      {kSpecItemPath, "", {}},  // an empty item stores nothing at all
      {kSpecItemPath, "C:\\x", TextForm("C:\\x")},
      {kSpecItemInternet, "http://h/", TextForm("http://h/")},
      {kSpecItemPair, "", {}},
      {kSpecItemPair, "C:\\x", PairForm("C:\\x", "")},
      {kSpecItemVolume, "HD:f", volume_with_text},
  };
  // Each item is stored, compared, then loaded into a new item of the same kind. For the empty
  // items this also checks that loading zero bytes succeeds and leaves an empty text.
  for (const auto& c : cases) {
    SpecItem* item = ItemWithText(c.kind, c.text);
    Bytes out(static_cast<size_t>(item->FlatSize()));
    item->Store(out.data());
    EXPECT_EQ(out, c.form) << c.kind << " " << c.text;
    SpecItem* back = MakeSpecItem(c.kind);
    ASSERT_EQ(back->Load(c.form.data(), static_cast<int32_t>(c.form.size())), 0);
    EXPECT_STREQ(HandleStringText(back->FirstString()), c.text);
    delete back;
    delete item;
  }
  // Without its text a volume item is its fixed 76 bytes, big-endian.
  Bytes fixed = {0x12, 0x34, 0x56, 0x78, 0, 0, 0xAB, 0xCD, 0, 0, 0x01, 0x02};
  // The rest is filled with zeros, which also ends the name written at offset 12.
  fixed.resize(76);
  std::memcpy(fixed.data() + 12, "Disk", 4);
  SpecItem* v = MakeSpecItem(kSpecItemVolume);
  ASSERT_EQ(v->Load(fixed.data(), 76), 0);
  EXPECT_EQ(v->FlatSize(), 76);
  Bytes out(76);
  v->Store(out.data());
  EXPECT_EQ(out, fixed);
  char text[16];
  v->DisplayText(text, sizeof text);
  EXPECT_STREQ(text, "Disk");
  // Only 40 of the 76 bytes are offered, so the load must refuse them.
  EXPECT_EQ(v->Load(fixed.data(), 40), kSpecNull) << "a fixed form cut short";
  delete v;
  // Kinds beyond the known ones keep their bytes as they came.
  Bytes raw = {9, 8, 7};
  // Such an item can be stored again unchanged, but it has only a placeholder as display text and
  // makes no spec.
  SpecItem* r = MakeSpecItem(6);
  ASSERT_EQ(r->Load(raw.data(), 3), 0);
  Bytes rout(3);
  r->Store(rout.data());
  EXPECT_EQ(rout, raw);
  r->DisplayText(text, sizeof text);
  EXPECT_STREQ(text, "Unknown");
  EXPECT_EQ(r->MakeSpec(), nullptr);
  delete r;
}

// A volume name turns into a path by placing it under "C:\\" and changing colons to backslashes;
// without a colon it stays as it is. The way back drops the drive or leading slashes and turns
// either kind of slash into a colon. No conversion between local and internet items is expected.
TEST(FileSpecLists, Conversions) {
  struct Case {
    int32_t from;
    const char* text;
    int32_t to;
    const char* want;  // null: no item
  };
  const Case cases[] = {
      {kSpecItemVolume, "HD:folder:file", kSpecItemPath, "C:\\HD\\folder\\file"},
      {kSpecItemVolume, "HD:folder:file", kSpecItemPair, "C:\\HD\\folder\\file"},
      {kSpecItemVolume, "plain.txt", kSpecItemPath, "plain.txt"},
      {kSpecItemPath, "C:\\HD\\folder\\file", kSpecItemVolume, "HD:folder:file"},
      {kSpecItemPath, "\\\\srv/share\\f", kSpecItemVolume, "srv:share:f"},
      {kSpecItemPath, "/usr/x", kSpecItemVolume, "usr:x"},
      {kSpecItemPath, "C:\\x", kSpecItemPair, "C:\\x"},
      {kSpecItemPath, "C:\\x", kSpecItemInternet, nullptr},
      {kSpecItemInternet, "http://h/", kSpecItemPath, nullptr},
  };
  for (const auto& c : cases) {
    SpecItem* item = ItemWithText(c.from, c.text);
    // Conversion gives a separate item and leaves the source alone, so both are deleted. Deleting
    // a null result is harmless in C++.
    SpecItem* to = item->ConvertTo(c.to);
    if (!c.want) {
      EXPECT_EQ(to, nullptr) << c.text;
    } else {
      ASSERT_NE(to, nullptr) << c.text;
      EXPECT_EQ(to->Kind(), c.to);
      EXPECT_STREQ(HandleStringText(to->FirstString()), c.want) << c.text;
    }
    delete to;
    delete item;
  }
  // A pair becomes a path from its second path when set, a volume name from its first.
  SpecItem* pair = ItemWithText(kSpecItemPair, "C:\\Long Name\\f");
  // The two paths are made different here, so each result shows which one it was built from.
  ASSERT_EQ(HandleStringSet(pair->ItemString(), "C:\\LONGNA~1\\f"), 0);
  SpecItem* path = pair->ConvertTo(kSpecItemPath);
  EXPECT_STREQ(HandleStringText(path->FirstString()), "C:\\LONGNA~1\\f");
  SpecItem* volume = pair->ConvertTo(kSpecItemVolume);
  EXPECT_STREQ(HandleStringText(volume->FirstString()), "Long Name:f");
  delete volume;
  delete path;
  delete pair;
}

// The order is internet, pair, path, volume. The test empties the preferred slot each time, by
// setting a null item, and checks that the next kind takes over.
TEST(FileSpecLists, TakeSpecPrefersInternetThenPair) {
  Pool pool;
  ListHolder h;
  FileSpecListSetItem(h.list, ItemWithText(kSpecItemPath, "C:\\local\\a.q7r"), kSpecItemPath);
  FileSpecListSetItem(h.list, ItemWithText(kSpecItemInternet, "http://h/a.q7r"), kSpecItemInternet);
  FileSpec* s = FileSpecListTakeSpec(h.list, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FileSpecType(s), kSpecTypeInternet);
  EXPECT_EQ(PathOf(s), "http://h/a.q7r");
  FileSpecFree(s);

  FileSpecListSetItem(h.list, nullptr, kSpecItemInternet);
  FileSpecListSetItem(h.list, ItemWithText(kSpecItemPair, "C:\\pair\\a.q7r"), kSpecItemPair);
  EXPECT_EQ(TakenPath(h.list), "C:\\pair\\a.q7r");
  FileSpecListSetItem(h.list, nullptr, kSpecItemPair);
  EXPECT_EQ(TakenPath(h.list), "C:\\local\\a.q7r");
  FileSpecListSetItem(h.list, nullptr, kSpecItemPath);
  // A volume item is the last resort, and its name is converted to a local path on the way.
  FileSpecListSetItem(h.list, ItemWithText(kSpecItemVolume, "HD:folder:file"), kSpecItemVolume);
  EXPECT_EQ(TakenPath(h.list), "C:\\HD\\folder\\file");
  FileSpecListSetItem(h.list, nullptr, kSpecItemVolume);
  // With every slot empty there is no spec to give.
  EXPECT_EQ(FileSpecListTakeSpec(h.list, nullptr), nullptr);
}

// A local spec is filed as a pair and a URL as an internet item. The second local spec replaces
// the first, since a kind has a single slot.
TEST(FileSpecLists, AddSpecKeepsOneItemPerKind) {
  Pool pool;
  ListHolder h;
  FileSpec* local = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\first\\a.q7r", &local), 0);
  ASSERT_EQ(FileSpecListAddSpec(h.list, local), 0);
  ASSERT_EQ(FileSpecSetPath(local, "C:\\second\\b.q7r"), 0);
  ASSERT_EQ(FileSpecListAddSpec(h.list, local), 0);
  // The spec is freed before the list is examined, so the item must hold its own text.
  FileSpecFree(local);
  FileSpec* url = nullptr;
  ASSERT_EQ(NewInternetSpecFromUrl("http://h/c.q7r", &url), 0);
  ASSERT_EQ(FileSpecListAddSpec(h.list, url), 0);
  FileSpecFree(url);
  ASSERT_NE(FileSpecListItem(h.list, kSpecItemPair), nullptr);
  EXPECT_STREQ(HandleStringText(FileSpecListItem(h.list, kSpecItemPair)->FirstString()), "C:\\second\\b.q7r");
  EXPECT_STREQ(HandleStringText(FileSpecListItem(h.list, kSpecItemInternet)->FirstString()), "http://h/c.q7r");
  EXPECT_EQ(FileSpecListItem(h.list, kSpecItemPath), nullptr);
}

TEST(FileSpecLists, OlderForm) {
  Pool pool;
  // Twelve zero bytes: three empty entries.
  {
    ListHolder h;
    // The older form has no header, only sizes and their bytes, so these are three zero sizes.
    Bytes zeros(12, 0);
    ASSERT_EQ(FileSpecListLoad(h.list, zeros.data(), 12), 0);
    EXPECT_EQ(h.list->older, 1u);
    uint32_t older = 0;
    EXPECT_EQ(FileSpecListTakeSpec(h.list, &older), nullptr);
    EXPECT_EQ(older, 1u) << "the flag is handed out once";
    // The second call must write a 0 over the 1 left in the variable, not merely leave it alone.
    FileSpecListTakeSpec(h.list, &older);
    EXPECT_EQ(older, 0u);
  }
  // The pair's entry is a plain text that becomes its first path.
  {
    ListHolder h;
    Bytes b;
    // An empty first entry, then the pair's. Here the pair has no inner sizes, just 13 bytes of
    // text, so the loader must read it differently from the newer form.
    PutU32(b, 0);
    PutEntry(b, TextForm("C:\\old\\p.q7r"));
    ASSERT_EQ(FileSpecListLoad(h.list, b.data(), static_cast<int32_t>(b.size())), 0);
    EXPECT_EQ(h.list->older, 1u);
    EXPECT_EQ(TakenPath(h.list), "C:\\old\\p.q7r");
  }
}

// Every stored size is checked against what is left of the block, item after item, so a damaged block
// gives its error and an empty list rather than reading past its end.
TEST(FileSpecLists, DamagedBlocksGiveTheirErrorAndNoList) {
  Pool pool;
  struct Case {
    const char* what;
    Bytes block;
    int32_t want;
  };
  std::vector<Case> cases;
  {
    // Two entries each within the block alone, together beyond it.
    Bytes b;
    PutU32(b, 1);
    PutU32(b, 2);
    PutEntry(b, TextForm("C:\\a"));
    // The block is 25 bytes and this size of 20 is below that, but only 4 bytes follow it.
    // Checking against the whole block instead of the remainder would let it through.
    PutU32(b, 20);
    b.resize(b.size() + 4);
    cases.push_back({"sizes beyond the block together", b, kSpecNull});
  }
  {
    Bytes b;
    // The block has 12 bytes, so the slot count must be checked before it is used to walk or
    // allocate.
    PutU32(b, 1);
    PutU32(b, 1000000);
    PutU32(b, 0);
    cases.push_back({"more slots than the block has words", b, kSpecNull});
  }
  {
    Bytes b;
    PutU32(b, 1);
    PutU32(b, 2);
    PutU32(b, 0);
    Bytes pair = PairForm("C:\\a", "C:\\b");
    StoreU32LE(pair.data() + 4 + 5, 200);  // the second size runs out of the item
    // The entry's own size is still the correct 18, so the list accepts it and the error comes
    // from the item. That is why the expected code differs from the cases above.
    PutEntry(b, pair);
    cases.push_back({"a pair's second size beyond its item", b, kSpecListBadItem});
  }
  {
    Bytes b;
    PutU32(b, 1);
    PutU32(b, 2);
    PutU32(b, 0);
    Bytes pair = PairForm("C:\\a", "C:\\b");
    // The same 18-byte item, but now the very first size runs past it.
    StoreU32LE(pair.data(), 100);
    PutEntry(b, pair);
    cases.push_back({"a pair's first size beyond its item", b, kSpecListBadItem});
  }
  {
    Bytes b;
    PutU32(b, 1);
    // Three slots are announced and two follow, so the third size would be read past the end.
    PutU32(b, 3);
    PutEntry(b, TextForm("C:\\only"));
    PutU32(b, 0);
    cases.push_back({"slots missing at the end", b, kSpecNull});
  }
  {
    Bytes b;
    PutEntry(b, TextForm("C:\\p"));  // an older block (first u16 not 1) whose entry runs past its end
    // Of the 9 bytes 7 remain, leaving 3 for a text whose size says 5.
    b.resize(b.size() - 2);
    cases.push_back({"older entry beyond the block", b, kSpecNull});
  }
  {
    Bytes b;
    PutEntry(b, TextForm("C:\\a"));
    // Read as a signed number this is -16, which a signed comparison against the remaining bytes
    // would accept.
    PutU32(b, 0xFFFFFFF0u);
    cases.push_back({"older entries beyond the block together", b, kSpecNull});
  }
  for (const auto& c : cases) {
    ListHolder h;
    EXPECT_EQ(FileSpecListLoad(h.list, c.block.data(), static_cast<int32_t>(c.block.size())), c.want) << c.what;
    // Items loaded before the damage was found must be dropped as well, so every slot is checked,
    // and the older flag must not stay set.
    for (int32_t k = 0; k < kSpecItemKinds; ++k) EXPECT_EQ(FileSpecListItem(h.list, k), nullptr) << c.what;
    EXPECT_EQ(h.list->older, 0u) << c.what;
  }
}

// Takes a list through the installed services from creation to flattening and back. The service
// table is global, so it is saved first and put back at the end for the tests that follow.
TEST(FileSpecLists, ModulesEntriesServeTheGlue) {
  Pool pool;
  ModulesServices saved = Modules();
  InstallFileSpecLists();
  FileSpecList* list = NewFileSpecList();
  ASSERT_NE(list, nullptr);
  FileSpec* s = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\m\\x.q7r", &s), 0);
  ASSERT_EQ(FileSpecListAdd(list, s), 0);
  // Freed before flattening, so the stored bytes must come from what the list kept.
  FileSpecFree(s);
  Bytes flat(static_cast<size_t>(Modules().FileSpecListFlatSize(list)));
  ASSERT_EQ(Modules().FileSpecListFlatten(list, flat.data()), static_cast<int32_t>(flat.size()));
  ReleaseObject(list);

  // The services load from a memory handle rather than a pointer, so the bytes are copied into a
  // block, which is unlocked again before the call.
  MemHandle block = MemAlloc(static_cast<int32_t>(flat.size()), kMemMovableZero);
  std::memcpy(MemLock(block), flat.data(), flat.size());
  MemUnlock(block);
  FileSpecList* back = FileSpecListFromBlock(block, static_cast<int32_t>(flat.size()));
  ASSERT_NE(back, nullptr);
  FileSpec* got = nullptr;
  ASSERT_EQ(FileSpecFromList(back, &got, 0), 0);
  EXPECT_EQ(PathOf(got), "C:\\m\\x.q7r");
  FileSpecFree(got);
  ReleaseObject(back);
  // A damaged block gives no list.
  std::memset(MemLock(block), 0xFF, 8);
  // The first word is put back to 1, so the block is still taken for the newer form; what remains
  // damaged is the slot count, now 0xFFFFFFFF.
  StoreU32LE(MemDeref(block), 1);
  MemUnlock(block);
  EXPECT_EQ(FileSpecListFromBlock(block, static_cast<int32_t>(flat.size())), nullptr);
  MemFree(block);
  Modules() = saved;
}

}  // namespace

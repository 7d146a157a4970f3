/*
 * Exercises library links end to end, together with chunk lists, closing a piece and saving a
 * world under another name. The usual path is to write a library and a piece into a temporary
 * installation, open the piece as a world, then call ResolveLibraryLinksForWorld, which opens the
 * library as a world of its own and ties the links to its nodes. Until that call a linked node
 * resolves to 0. Open worlds and the table of open libraries are shared state, so the fixture
 * closes the libraries before taking the node store down.
 */
#include "base/clib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byteio.h"
#include "base/chunk.h"
#include "base/cllibs.h"
#include "base/close.h"
#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/node.h"
#include "platform/commdlg.h"
#include "platform/vinstall.h"
#include "tests/support/file_channel_fake.h"
#include "tests/support/piece_builder.h"
#include "tests/support/services_fake.h"

using q7test::Bytes;
using q7test::PieceBuilder;

namespace {

class Libraries : public ::testing::Test {
 protected:
  void SetUp() override {
    q7test::NodeStoreUp();
    plat::test::ResetDialogs();
  }
  void TearDown() override {
    // Libraries are worlds in the node store, so they have to be closed while it is still up.
    CloseAllLibraries();
    q7test::NodeStoreDown();
  }
  // A library whose node 17 is a Display and node 18 a Calc.
  void MakeLibrary(const char* path) {
    // Places nodes at fixed indices, with 17 and 18 as children of map 2, because the pieces store
    // their link targets by index. The link names serve the test that resolves by name.
    PieceBuilder lib;
    uint16_t root = lib.Root(kNodeMap);
    lib.AddAt(2, 0, kNodeMap);
    lib.AddAt(17, 2, kNodeDisplay, "Picture");
    lib.AddAt(18, 2, kNodeCalc, "Code");
    lib.SetLinkName(17, "pic");
    lib.SetLinkName(18, "code");
    (void)root;
    ASSERT_EQ(lib.Write(path, 9, "PLIB"), 0);
  }
  // A piece whose Display (7) links to node 17 by link 3 of stored library 1.
  int OpenPiece(uint16_t slot, const char* path, const char* library_path, PieceBuilder* out = nullptr) {
    PieceBuilder b;
    uint16_t root = b.Root(kNodeMap);
    uint16_t d = b.Display(root, "Linked display");  // 7
    uint16_t w = b.Add(root, kNodeWait, "Wait");     // 8
    uint16_t c = b.Calc(root, "Linked calc");        // 9
    uint16_t bad = b.Display(root, "Wrong type");    // 10
    uint16_t lib = b.StoredLibrary(library_path);
    // Links are numbered in the order of these calls, not of the nodes, so display 7 ends up with
    // link 3. Tests read links by number; reordering the calls breaks them.
    b.LinkTo(c, lib, 18, kNodeCalc);                  // link 1
    b.LinkTo(bad, lib, 18, kNodeDisplay);             // link 2: the target is a Calc
    b.LinkTo(d, lib, 17, kNodeDisplay);               // link 3
    (void)w;
    if (out) *out = b;
    EXPECT_EQ(b.Write(path, slot), 0);
    return q7test::OpenBuiltWorld(path, slot);
  }
  static NodeId N(uint16_t world, uint16_t index) { return MakeNodeId(world, index); }

  plat::test::TempInstallation vi_;
  FileChannelFake channel_;
};

TEST_F(Libraries, LinksResolveIntoTheLibraryWorld) {
  MakeLibrary("C:\\lib.a7l");
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\lib.a7l"), 0);
  EXPECT_EQ(LibraryLinkCount(1), 3u);
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), 0u);  // not resolved yet
  EXPECT_EQ(ResolveLibraryLinksForWorld(1, 0, 0), 0);
  EXPECT_EQ(WorldIsOpen(2), 1);  // entry 1 is world 2
  EXPECT_EQ(WorldFlag8(2), 1);
  EXPECT_EQ(NodeLibraryLinkIndex(N(1, 7)), 3u);
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), N(2, 17));
  EXPECT_EQ(ResolveLibraryRef(N(1, 8)), N(1, 8));   // a Wait is never linked
  EXPECT_EQ(LibraryRefOrZero(N(1, 8)), 0u);
  EXPECT_EQ(ResolveLibraryRef(N(1, 10)), 0u);       // wrong type: unresolved
  // The word at offset 6 of a link record is the target's node index. Link 2 wanted a Display but
  // found a Calc at 18, so the word ends up as 0.
  EXPECT_EQ(LoadU16LE(LibraryLinkRecord(1, 2) + 6), 0);
  // The code passed in decides which side answers: 2999 stays with the piece's own node, 1600 goes
  // to the library's.
  EXPECT_EQ(ResolveLibraryRefForCode(N(1, 9), 2999), N(1, 9));
  EXPECT_EQ(ResolveLibraryRefForCode(N(1, 9), 1600), N(2, 18));
  // Links 1 and 3 were tied; the mistyped link 2 does not count.
  EXPECT_EQ(OpenLibraryAt(1)->link_count, 2);
  char name[64];
  EXPECT_GT(LibraryEntryName(1, name, sizeof name), 0);
  EXPECT_STRCASEEQ(name, "lib.a7l");
}

TEST_F(Libraries, TwoPiecesShareOneLibraryEntry) {
  MakeLibrary("C:\\lib.a7l");
  ASSERT_EQ(OpenPiece(1, "C:\\a.a7p", "C:\\lib.a7l"), 0);
  ASSERT_EQ(ResolveLibraryLinksForWorld(1, 0, 0), 0);
  ASSERT_EQ(OpenPiece(5, "C:\\b.a7p", "C:\\lib.a7l"), 0);
  ASSERT_EQ(ResolveLibraryLinksForWorld(5, 0, 0), 0);
  EXPECT_EQ(OpenLibraryCount(), 1);
  EXPECT_EQ(ResolveLibraryRef(N(5, 7)), N(2, 17));
  uint16_t before = OpenLibraryAt(1)->link_count;
  CloseWorld(5);
  // Closing piece 5 gives back its links, but piece 1 still has some, so the library world must
  // stay open.
  EXPECT_LT(OpenLibraryAt(1)->link_count, before);
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), N(2, 17));
}

TEST_F(Libraries, NoResolutionWhenThePieceTurnsItOff) {
  MakeLibrary("C:\\lib.a7l");
  ScopedServices<ShellServices> shell(Shell());
  shell->RuntimeFlagsA |= kRuntimeANoLibraryLinks;
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\lib.a7l"), 0);
  // Asking is allowed here (the last argument is 1), yet the runtime flag wins: no library opens,
  // no dialog appears, and the result is still 0.
  EXPECT_EQ(ResolveLibraryLinksForWorld(1, 0, 1), 0);
  EXPECT_EQ(WorldIsOpen(2), 0);
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), 0u);
  EXPECT_TRUE(plat::test::ShownDialogs().empty());
}

TEST_F(Libraries, FindLibraryDialogAsksUntilFoundOrCancelled) {
  MakeLibrary("C:\\found.a7l");
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\missing.a7l"), 0);
  // Without the ask flag the entry counts as cancelled.
  // First a file that is not a library (asked again), then the right one.
  std::vector<std::string> prompts;
  // A static can be used inside the lambda without being captured. It points at the local prompts,
  // so it is good just for this test's run.
  static std::vector<std::string>* seen;
  seen = &prompts;
  for (const char* path : {"C:\\nothing.a7l", "C:\\found.a7l"}) {
    static std::string chosen;
    chosen = path;
    // One queued answer serves one showing of the dialog. It reads the prompt before typing the
    // path, then presses OK.
    plat::test::QueueDialogAnswer([path](plat::HWND d) {
      char text[128];
      plat::GetDlgItemTextA(d, plat::stc1, text, sizeof text);
      seen->push_back(text);
      plat::SetDlgItemTextA(d, plat::edt1, path);
      plat::test::ClickDlgItem(d, plat::IDOK);
    });
  }
  EXPECT_EQ(ResolveLibraryLinksForWorld(1, 0, 1), 0);
  // No file nothing.a7l exists, so the first answer is refused and the dialog comes back; the
  // second ends the search with 0.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0], "Where is library missing.a7l:");
  EXPECT_EQ(plat::test::ShownDialogs()[0].title, "Find Library");
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), N(2, 17));
}

TEST_F(Libraries, CancelledLibraryIsNotAskedForAgain) {
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\missing.a7l"), 0);
  plat::test::QueueDialogButton(plat::IDCANCEL);
  // A cancelled search makes the resolve return 1 and marks the entry as asked; that mark keeps
  // the next call silent even with the ask flag set.
  EXPECT_EQ(ResolveLibraryLinksForWorld(1, 0, 1), 1);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
  EXPECT_TRUE(OpenLibraryAt(1)->flags2 & kLibEntryAsked);
  EXPECT_TRUE(OpenLibraryAt(1)->flags & kLibEntryLinked);
  EXPECT_EQ(ResolveLibraryRef(N(1, 7)), 0u);
  ResolveLibraryLinksForWorld(1, 0, 1);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
  // Without the ask flag a missing library counts as cancelled at once.
  CloseWorld(1);
  // The entry carries the asked mark, so it has to go; otherwise the silence below could come from
  // the mark and not from the missing ask flag.
  CloseAllLibraries();
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\missing.a7l"), 0);
  EXPECT_EQ(ResolveLibraryLinksForWorld(1, 0, 0), 1);
  EXPECT_EQ(plat::test::ShownDialogs().size(), 1u);
}

TEST_F(Libraries, InternalLibraryName) {
  uint16_t i = OpenLibraryAlloc();
  OpenLibraryAt(i)->flags2 |= kLibEntryInternal;
  char name[32];
  LibraryEntryName(i, name, sizeof name);
  EXPECT_STREQ(name, "[Internal]");
  EXPECT_EQ(LibraryEntryName(i + 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  // Released entries are reused lowest first.
  uint16_t j = OpenLibraryAlloc();
  OpenLibraryRelease(i);
  EXPECT_EQ(OpenLibraryAlloc(), i);
  EXPECT_NE(j, i);
}

TEST_F(Libraries, ChunkLists) {
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  uint16_t m = b.Add(root, kNodeMovie, "Movie");
  uint16_t r1 = b.AddRecord(65535, Bytes(100, 1));
  uint16_t r2 = b.AddRecord(65535, Bytes(30, 2));
  // A list has its count in the first 4 bytes, then 4-byte entries. Entry 1 is not a chunk, so
  // chunk n sits at 4 + 4n: chunk 1 at 8, chunk 2 at 12. Three entries make 4 + 3 * 4 = 16 bytes.
  Bytes list(16, 0);
  StoreU16LE(list.data(), 3);  // entry 1 and two chunks
  StoreU32LE(list.data() + 8, r1);
  StoreU32LE(list.data() + 12, r2);
  b.SetProp(m, kChunkListProperty, list);
  Bytes lying(8, 0);
  StoreU16LE(lying.data(), 500);  // claims far more ids than it holds
  StoreU32LE(lying.data() + 4, 77);
  uint16_t l = b.Add(root, kNodeSound, "Sound");
  b.SetProp(l, kChunkListProperty, lying);
  ASSERT_EQ(b.Write("C:\\c.a7p", 1), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\c.a7p", 1, false), 0);
  MemHandle c = NodeGetChunkList(N(1, m));
  ASSERT_NE(c, 0u);
  EXPECT_EQ(ChunkCount(c), 2u);
  // Despite its name this gives back the node id the list was read from.
  EXPECT_EQ(ChunkListFileSlot(c), N(1, m));
  EXPECT_EQ(ChunkListFileId(c), 1);
  EXPECT_EQ(ChunkListByteSize(c), 16u);
  EXPECT_EQ(ChunkSize(c, 1), 100u);
  EXPECT_EQ(ChunkSize(c, 2), 30u);
  // Chunk numbers run from 1; 0 and a number past the count have size 0.
  EXPECT_EQ(ChunkSize(c, 3), 0u);
  EXPECT_EQ(ChunkSize(c, 0), 0u);
  EXPECT_EQ(ChunkListTotalSize(c, 1), 130u);
  MemHandle h = ChunkGet(c, 2);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(static_cast<uint8_t*>(MemDeref(h))[0], 2);
  ChunkRelease(c, 2);
  ChunkListFree(c);
  EXPECT_EQ(NodeContentSize(N(1, root)), 0u);
  MemHandle bad = NodeGetChunkList(N(1, l));
  // 500 entries would need 4 + 500 * 4 = 2004 bytes, but the property has 8, so the count must be
  // bounded by the real size.
  EXPECT_EQ(ChunkCount(bad), 0u);  // only entry 1 fits in 8 bytes
  ChunkListFree(bad);
  EXPECT_EQ(ChunkCount(0), 0u);
}

TEST_F(Libraries, ClosePieceRunsItsStepsInOrder) {
  static std::vector<std::string> steps;
  ScopedServices<EngineServices> engine(Engine());
  ScopedServices<DisplayServices> display(Display());
  ScopedServices<ModulesServices> modules(Modules());
  ScopedServices<ShellServices> shell(Shell());
  engine->EndRunState = [] { steps.push_back("end run"); };
  modules->ForgetAllScriptKivoInstances = [](int32_t) { steps.push_back("kivo"); };
  display->BitmapCacheFlush = [] { steps.push_back("bitmaps"); };
  display->FreeFileCursors = [](int32_t) { steps.push_back("cursors"); };
  modules->CloseAllHostedMovies = [] { steps.push_back("movies"); };
  display->ForgetPiecePalette = [] { steps.push_back("palette"); };
  modules->AssetCacheReleaseAll = [] { steps.push_back("assets"); };
  modules->OleCloseDocument = []() -> int32_t { steps.push_back("ole"); return 1; };
  CloseHooks().free_external_libraries = [] { steps.push_back("dlls"); };
  CloseHooks().shutdown_javascript = [] { steps.push_back("js"); };
  MakeLibrary("C:\\lib.a7l");
  // Both passes run the full open and close; with keep set to 1 the kivo and js steps must be
  // skipped and the rest stay in order.
  for (int keep : {0, 1}) {
    steps.clear();
    ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\lib.a7l"), 0);
    ASSERT_EQ(ResolveLibraryLinksForWorld(1, 0, 0), 0);
    engine->CurrentPieceFile = 1;
    FileSpec* spec = nullptr;
    FileSpecFromPath("C:\\piece.a7p", &spec);
    shell->RunningPieceRecord = OpenFileRecord{spec, nullptr, 1};
    ClosePiece(keep);
    std::vector<std::string> want = {"dlls", "end run", "kivo", "bitmaps", "cursors", "movies",
                                     "palette", "assets", "end run", "js", "ole"};
    if (keep) {
      // The later element goes first; erasing index 2 first would move js from 9 to 8.
      want.erase(want.begin() + 9);  // js
      want.erase(want.begin() + 2);  // kivo
    }
    EXPECT_EQ(steps, want) << keep;
    EXPECT_EQ(WorldIsOpen(1), 0);
    EXPECT_EQ(WorldIsOpen(2), 0);  // the library closed with it
    EXPECT_EQ(OpenLibraryAt(1), nullptr);
    EXPECT_EQ(shell->RunningPieceRecord.world, 0);
    engine->CurrentPieceFile = 0;
  }
  // No ScopedServices covers the close hooks, so they are emptied by hand; left in place, they
  // would run in later tests' closes.
  CloseHooks() = ClosePieceHooks{};
}

TEST_F(Libraries, LinksFollowTheirNamesWhenThePieceAsks) {
  MakeLibrary("C:\\lib.a7l");
  PieceBuilder b;
  uint16_t root = b.Root(kNodeMap);
  b.SetSpecific(root, 1, 0x10);  // attribute 0x2010410: resolve links by name
  uint16_t d = b.Display(root, "by name");       // 7
  uint16_t c = b.Calc(root, "stale target");     // 8
  uint16_t lib = b.StoredLibrary("C:\\lib.a7l");
  b.LinkTo(d, lib, 17, kNodeDisplay, "PIC");      // right target, name matches without case
  b.LinkTo(c, lib, 17, kNodeCalc, "code");        // stale target: found again among node 2's children
  ASSERT_EQ(b.Write("C:\\n.a7p", 1), 0);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\n.a7p", 1), 0);
  char name[16];
  EXPECT_EQ(LibraryLinkName(1, 2, name, sizeof name), 4);
  EXPECT_STREQ(name, "code");
  ASSERT_EQ(ResolveLibraryLinksForWorld(1, 0, 0), 0);
  EXPECT_EQ(ResolveLibraryRef(N(1, d)), N(2, 17));
  EXPECT_EQ(ResolveLibraryRef(N(1, c)), N(2, 18));
  // Node 17 is named pic, which does not match code, so the search picks node 18 and the record
  // changes from 17 to 18.
  EXPECT_EQ(LoadU16LE(LibraryLinkRecord(1, 2) + 6), 18);
}

TEST_F(Libraries, SaveWorldFileAsWritesACopyThatOpens) {
  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\lib.a7l"), 0);
  FileSpec* spec = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\copy.a7p", &spec), 0);
  EXPECT_EQ(SaveWorldFileAs(1, spec, 0, 0), 0);
  FileSpecFree(spec);
  ASSERT_EQ(q7test::OpenBuiltWorld("C:\\copy.a7p", 3, false), 0);
  EXPECT_EQ(NodeGetType(N(3, 8)), kNodeWait);
  char title[32];
  NodeGetTitle(N(3, 7), title, sizeof title);
  EXPECT_STREQ(title, "Linked display");
  // With the skip-copy flag only an empty file is made.
  ASSERT_EQ(FileSpecFromPath("C:\\empty.a7p", &spec), 0);
  EXPECT_EQ(SaveWorldFileAs(1, spec, 0, 1), 0);
  EXPECT_EQ(FileSizeBySpec(spec), 0);
  FileSpecFree(spec);
}

// Saving over a file that is there starts the file anew: no byte of the old file stays before or after the
// copy, so the copy is what opens (a record file starts at offset 0 unless a program comes first).
TEST_F(Libraries, SaveWorldFileAsReplacesWhatTheFileHeld) {
  PieceBuilder old;
  uint16_t root = old.Root(kNodeMap);
  // Node 8 of this piece is a Calc, while in the saved piece it is a Wait, so the type check below
  // tells which of the two was opened.
  for (int i = 0; i < 40; ++i) old.Calc(root, "Old calc");
  ASSERT_EQ(old.Write("C:\\old.a7p", 1), 0);
  const std::string old_host = vi_.Host("C:\\old.a7p");
  std::ifstream in(old_host, std::ios::binary);
  const std::string old_piece((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(old_piece.empty());

  ASSERT_EQ(OpenPiece(1, "C:\\piece.a7p", "C:\\lib.a7l"), 0);
  FileSpec* spec = nullptr;
  ASSERT_EQ(FileSpecFromPath("C:\\fresh.a7p", &spec), 0);
  ASSERT_EQ(SaveWorldFileAs(1, spec, 0, 0), 0);
  // A save to a name that did not exist sets the size the other saves must match exactly.
  const int32_t copy_size = FileSizeBySpec(spec);
  FileSpecFree(spec);
  ASSERT_GT(copy_size, 0);

  struct Case {
    const char* what;
    bool present;
    std::string bytes;
  };
  // The longer row starts with a whole valid piece and has copy_size + 4096 bytes after it, so
  // stale bytes at the front would open the old piece and stale bytes at the back would show in
  // the size.
  const Case cases[] = {
      {"no file", false, ""},
      {"an older, longer piece", true, old_piece + std::string(static_cast<size_t>(copy_size) + 4096, '\xEE')},
      {"an older, shorter file", true, std::string(64, 'x')},
  };
  uint16_t slot = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened worlds stay open through the loop, so each case gets its own slot and file: 3, 4, 5.
    const std::string path = std::string("C:\\target") + std::to_string(slot) + ".a7p";
    if (c.present) std::ofstream(vi_.Host(path.c_str()), std::ios::binary | std::ios::trunc) << c.bytes;
    ASSERT_EQ(FileSpecFromPath(path.c_str(), &spec), 0);
    EXPECT_EQ(SaveWorldFileAs(1, spec, 0, 0), 0);
    EXPECT_EQ(FileSizeBySpec(spec), copy_size);
    FileSpecFree(spec);
    ASSERT_EQ(q7test::OpenBuiltWorld(path.c_str(), slot, false), 0);
    EXPECT_EQ(NodeGetType(N(slot, 8)), kNodeWait);
    char title[32];
    NodeGetTitle(N(slot, 7), title, sizeof title);
    EXPECT_STREQ(title, "Linked display");
    ++slot;
  }
}

}  // namespace

#include "base/fsp_w.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs_w.h"
#include "base/str.h"
#include "base/str_w.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/vinstall.h"
#include "tests/support/services_fake.h"
#include "tests/support/shell_link_bytes.h"

namespace {

// The status is dropped in these three helpers; tests that care about an absent part call the
// getter directly.
std::string Folder(LocalFileSpec& s) {
  char b[kPathBufferSize];
  s.GetFolder(b, sizeof b);
  return b;
}
std::string Name(PathFileSpec& s) {
  char b[kPathBufferSize];
  s.GetName(b, sizeof b);
  return b;
}
std::string Ext(PathFileSpec& s) {
  char b[kPathBufferSize];
  s.GetExtension(b, sizeof b);
  return b;
}

TEST(FileSpecParse, Table) {
  struct Case {
    const char* text;
    const char* path;
    uint8_t parts;
    uint16_t volume, folder, name_offset, name_length;
  } cases[] = {
      {"report", "report", kPartName, 0, 0, 0, 6},
      {"C:report", "C:report", kPartVolume | kPartName, 2, 0, 2, 6},
      {"C:\\", "C:\\", kPartVolume | kPartFolder, 2, 3, 3, 0},
      {"\\\\srv\\share\\docs\\", "\\\\srv\\share\\docs\\", kPartFolder, 0, 17, 17, 0},
      {"C:\\Lessons\\intro.q7r", "C:\\Lessons\\intro.q7r", kPartVolume | kPartFolder | kPartName | kPartExtension,
       2, 11, 11, 9},
      {"media/a.b/pic", "media/a.b/pic", kPartFolder | kPartName, 0, 10, 10, 3},  // a dot in a folder is no extension
      {"x\\y/z", "x\\y/z", kPartFolder | kPartName, 0, 4, 4, 1},                  // the later separator counts
      {"ab:cd.e", "cd.e", kPartName | kPartExtension, 0, 0, 0, 4},                // text before a stray colon dropped
      {"", "", 0, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    LocalFileSpec s;
    ASSERT_EQ(s.Parse(k.text), 0) << k.text;
    EXPECT_STREQ(s.Text(), k.path) << k.text;
    EXPECT_EQ(s.parts, k.parts) << k.text;
    EXPECT_EQ(s.volume_length, k.volume) << k.text;
    EXPECT_EQ(s.folder_length, k.folder) << k.text;
    EXPECT_EQ(s.name_offset, k.name_offset) << k.text;
    EXPECT_EQ(s.name_length, k.name_length) << k.text;
  }
}

TEST(FileSpecParse, DoubleByteCharactersAreNeverSplit) {
  // Under code page 932 the byte 0x83 starts a two-byte character. The code page and
  // DoubleByteFlag are both global, so both are put back at the end.
  ASSERT_TRUE(plat::test::SetActiveCodePage(932));
  uint32_t saved = DoubleByteFlag;
  DoubleByteFlag = 1;
  LocalFileSpec s;
  // 0x83 0x5C is one character whose trail byte is a backslash; 0x83 0x3A would not be a drive part either.
  ASSERT_EQ(s.Parse("\x83\x5C.txt"), 0);
  // Taken as a separator, the trail byte would produce a folder part. As one character the name is
  // 2 bytes plus ".txt", 6 in all.
  EXPECT_EQ(s.parts, kPartName | kPartExtension);
  EXPECT_EQ(s.name_length, 6);
  ASSERT_EQ(s.Parse("C:\\\x83\x5C\\a.txt"), 0);
  // Three bytes for C:\, two for the character and one for the real backslash.
  EXPECT_EQ(s.folder_length, 6);
  EXPECT_EQ(Name(s), "a.txt");
  DoubleByteFlag = saved;
  plat::test::SetActiveCodePage(1252);
}

TEST(FileSpecParts, SetPartCases) {
  // One spec is carried through the whole sequence, so each step starts from the text left by the
  // step before it and the order matters.
  LocalFileSpec s;
  s.normalise = 0;
  ASSERT_EQ(s.Parse("C:\\Lessons\\lesson.q7r"), 0);
  // An empty extension removes the dot too, not just the letters after it.
  EXPECT_EQ(s.SetExtension(""), 0);
  EXPECT_STREQ(s.Text(), "C:\\Lessons\\lesson");
  EXPECT_FALSE(s.parts & kPartExtension);
  EXPECT_EQ(s.SetExtension("q7p"), 0);
  EXPECT_STREQ(s.Text(), "C:\\Lessons\\lesson.q7p");
  EXPECT_EQ(Ext(s), "q7p");
  // The extension comes along with the name, so q7p is replaced by Q7R, while the drive and folder
  // of the argument are ignored.
  EXPECT_EQ(s.SetName("D:\\other\\intro.Q7R"), 0) << "only the last component of a text is taken";
  EXPECT_STREQ(s.Text(), "C:\\Lessons\\intro.Q7R");
  EXPECT_EQ(s.SetFolder("D:\\Pieces"), 0) << "a backslash is added";
  EXPECT_STREQ(s.Text(), "D:\\Pieces\\intro.Q7R");
  EXPECT_EQ(Folder(s), "D:\\Pieces\\");
  // A trailing forward slash already counts as a separator, so no backslash is added. The new
  // folder names no drive, which clears the old volume.
  EXPECT_EQ(s.SetFolder("media/"), 0);
  EXPECT_STREQ(s.Text(), "media/intro.Q7R");
  EXPECT_FALSE(s.parts & kPartVolume);
  EXPECT_EQ(s.SetFolder(""), 0);
  EXPECT_STREQ(s.Text(), "intro.Q7R");
  EXPECT_EQ(s.parts, kPartName | kPartExtension);
  // Clearing the name takes the extension with it, and with no folder left the spec is empty.
  EXPECT_EQ(s.SetName(""), 0);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.parts, 0);
  EXPECT_EQ(s.SetExtension("txt"), 0) << "no name: the name becomes .txt";
  EXPECT_STREQ(s.Text(), ".txt");

  // A drive part alone keeps its place in front of a new name, and SetFolder replaces it.
  ASSERT_EQ(s.Parse("C:report"), 0);
  EXPECT_EQ(s.SetName("summary.txt"), 0);
  EXPECT_STREQ(s.Text(), "C:summary.txt");
  EXPECT_EQ(s.SetFolder("E:\\x\\"), 0);
  EXPECT_STREQ(s.Text(), "E:\\x\\summary.txt");

  // Folder texts are cut at 260 characters; names with extensions stay within 260.
  ASSERT_EQ(s.Parse("a.txt"), 0);
  // The text has 303 characters; it is cut to 260 before the backslash is added.
  EXPECT_EQ(s.SetFolder(("C:\\" + std::string(300, 'f')).c_str()), 0);
  EXPECT_EQ(s.folder_length, 261) << "260 characters and the added backslash";
  ASSERT_EQ(s.Parse(std::string(258, 'n').c_str()), 0);
  // 258 + 1 + 3 would be 262 characters. The base name gives way, not the extension: 256 n's, the
  // dot and abc make 260.
  EXPECT_EQ(s.SetExtension("abc"), 0);
  EXPECT_EQ(s.name_length, 260);
  EXPECT_EQ(Ext(s), "abc");
  EXPECT_EQ(s.SetExtension(std::string(259, 'e').c_str()), 0) << "an extension of 259 or more leaves none";
  EXPECT_EQ(s.parts & kPartExtension, 0);

  char base[kPathBufferSize];
  ASSERT_EQ(s.Parse("C:\\a\\archive.tar.gz"), 0);
  // Only the last extension is cut off, so the inner .tar stays.
  EXPECT_EQ(s.GetBaseName(base, sizeof base), 0);
  EXPECT_STREQ(base, "archive.tar");
  ASSERT_EQ(s.Parse("C:\\a\\"), 0);
  EXPECT_EQ(s.GetBaseName(base, sizeof base), kSpecAbsent);
  EXPECT_EQ(s.GetExtension(base, sizeof base), kSpecAbsent);
  // The buffer held archive.tar from the call before, so this shows that an absent part still
  // writes an empty string.
  EXPECT_STREQ(base, "");
  EXPECT_EQ(s.GetName(base, sizeof base), kSpecAbsent);
}

TEST(FileSpecCompare, Table) {
  // Names and extensions are compared without regard to letter case, unlike folders. same_name
  // includes the extension, which is why A.TXT and a.doc differ there. Two absent parts count as
  // equal.
  struct Case {
    const char* a;
    const char* b;  // nullptr: compared with no spec
    int equals, same_folder, same_name, same_ext;
  } cases[] = {
      {"C:\\Data\\x", "c:\\data\\y", 0, 0, 0, 1},  // letter case counts in folders
      {"C:\\Data\\A.TXT", "C:\\Data\\a.txt", 1, 1, 1, 1},
      {"C:\\Data\\A.TXT", "C:\\Data\\a.doc", 0, 1, 0, 0},
      {"C:\\Data\\a.TXT", "D:\\Other\\b.txt", 0, 0, 0, 1},
      {"C:\\Data\\readme", "C:\\Data\\readme.", 0, 1, 0, 0},  // an extension flag without text still differs
      {"", nullptr, 1, 1, 1, 1},
      {"C:\\Data\\", nullptr, 0, 0, 1, 1},
      {"name.txt", nullptr, 0, 1, 0, 0},
  };
  for (const auto& k : cases) {
    LocalFileSpec a, b;
    a.Parse(k.a);
    LocalFileSpec* other = nullptr;
    if (k.b) {
      b.Parse(k.b);
      other = &b;
    }
    EXPECT_EQ(a.Equals(other), k.equals) << k.a << " / " << (k.b ? k.b : "null");
    EXPECT_EQ(a.SameFolder(other), k.same_folder) << k.a << " / " << (k.b ? k.b : "null");
    EXPECT_EQ(a.SameName(other), k.same_name) << k.a << " / " << (k.b ? k.b : "null");
    EXPECT_EQ(a.SameExtension(other), k.same_ext) << k.a << " / " << (k.b ? k.b : "null");
    EXPECT_EQ(a.Equals(&a), 1) << "a spec is always equal to itself";
  }
}

TEST(FileSpecRelative, ResolveTable) {
  struct Case {
    const char* spec;
    const char* base;
    const char* result;
  } cases[] = {
      {"Media\\a.pig", "D:\\Pieces\\", "D:\\Pieces\\Media\\a.pig"},
      {"\\Media\\a.pig", "D:\\Pieces\\", "D:\\Media\\a.pig"},
      {".\\Media\\a.pig", "D:\\Pieces\\", "D:\\Pieces\\Media\\a.pig"},
      {"E:\\Media\\a.pig", "D:\\Pieces\\", "E:\\Media\\a.pig"},
      {"\\\\srv\\share\\a.pig", "D:\\Pieces\\", "\\\\srv\\share\\a.pig"},
      {"a.pig", "D:\\Pieces\\", "a.pig"},                                // no folder: nothing to do
      {"\\Media\\a.pig", "\\\\srv\\share\\", "\\Media\\a.pig"},          // base without drive part
  };
  for (const auto& k : cases) {
    LocalFileSpec s, base;
    s.normalise = base.normalise = 0;
    s.Parse(k.spec);
    base.Parse(k.base);
    // Leaving the spec as it was is success too, even when the base has no drive to lend.
    EXPECT_EQ(s.ResolveAgainst(&base), 0) << k.spec;
    EXPECT_STREQ(s.Text(), k.result) << k.spec;
  }
}

TEST(FileSpecRelative, MakeRelativeTable) {
  struct Case {
    const char* spec;
    const char* base;
    int32_t result;
    const char* text;
  } cases[] = {
      {"D:\\Pieces\\Media\\a.pig", "d:\\pieces\\", 0, ".\\Media\\a.pig"},
      {"D:\\Pieces\\Media\\a.pig", "D:\\Other\\", 0, "D:\\Pieces\\Media\\a.pig"},
      {".\\Media\\a.pig", "D:\\Pieces\\", 0, ".\\Media\\a.pig"},
      {"D:\\Pieces\\a.pig", "x.txt", 0, "D:\\Pieces\\a.pig"},  // a base without folder covers nothing
  };
  for (const auto& k : cases) {
    LocalFileSpec s, base;
    s.Parse(k.spec);
    base.Parse(k.base);
    // A base that does not cover the spec leaves the text alone and returns 0, so the return value
    // does not tell whether the path became relative.
    EXPECT_EQ(s.MakeRelativeTo(&base), k.result) << k.spec;
    EXPECT_STREQ(s.Text(), k.text) << k.spec;
  }
  LocalFileSpec s;
  s.Parse("D:\\Pieces\\a.pig");
  // A null base is an error here, while the comparison methods accept one.
  EXPECT_EQ(s.MakeRelativeTo(nullptr), kSpecCannotResolve);
}

TEST(FileSpecDisplay, ShorteningAndStyles) {
  struct Case {
    const char* text;
    int32_t size;
    const char* out;
  } cases[] = {
      {"C:\\Program Files\\Tools\\Lessons\\lesson.q7r", 30, "C:\\...\\Lessons\\lesson.q7r"},
      {"C:\\Program Files\\Tools\\Lessons\\lesson.q7r", 60, "C:\\Program Files\\Tools\\Lessons\\lesson.q7r"},
      {"C:\\Program Files\\Tools\\Lessons\\lesson.q7r", 16, "lesson.q7r"},  // only one component fits
      {"C:\\Program Files\\Tools\\Lessons\\lesson.q7r", 6, "lesso"},
      {"\\\\server\\share\\a\\b\\c\\file.txt", 28, "\\\\server\\share\\...\\file.txt"},
      {"\\\\server\\share\\a\\b\\c\\file.txt", 27, "file.txt"},
      {"C:\\a\\b", 7, "C:\\a\\b"},  // shorter than the size: left alone
      {"C:\\a\\b", 6, "b"},
  };
  for (const auto& k : cases) {
    // The text is shortened in place in a buffer with no spare room, so the result must not become
    // longer than the input at any point.
    std::vector<char> buf(std::strlen(k.text) + 1);
    std::strcpy(buf.data(), k.text);
    PathShortenToFit(buf.data(), k.size, true);
    EXPECT_STREQ(buf.data(), k.out) << k.text << " @" << k.size;
    EXPECT_LT(static_cast<int32_t>(std::strlen(buf.data())), k.size) << k.text;
  }
  LocalFileSpec s;
  char out[64];
  s.Parse("C:\\R&D\\a.txt");
  // Style 1 doubles each ampersand, because Windows menus and labels treat a single one as a
  // shortcut-key marker. Style 2 below leaves it as it is.
  s.GetDisplayName(out, sizeof out, 1);
  EXPECT_STREQ(out, "C:\\R&&D\\a.txt");
  s.GetDisplayName(out, sizeof out, 0x10000);  // only the low 16 bits choose the style
  EXPECT_STREQ(out, "a.txt");
  s.GetDisplayName(out, sizeof out, 2);
  EXPECT_STREQ(out, "C:\\R&D\\a.txt");
  // A size of 5 leaves room for four characters and the terminator.
  s.GetDisplayName(out, 5, 4);
  EXPECT_STREQ(out, "C:\\R");
  LocalFileSpec empty;
  empty.GetDisplayName(out, sizeof out, 0);
  EXPECT_STREQ(out, "Unknown");
  // The old contents show that style 3 really writes an empty string for an empty spec, where
  // style 0 gives a placeholder word.
  std::strcpy(out, "junk");
  empty.GetDisplayName(out, sizeof out, 3);
  EXPECT_STREQ(out, "");
  MemoryFileSpec m;
  m.GetDisplayName(out, sizeof out, 0);
  EXPECT_STREQ(out, "Memory Based File");
}

TEST(FileSpecDisk, ByteConversions) {
  // The byte count is expressed as units * spu * bps, with units kept at or below 2147483647. 1536
  // is three blocks of 512. 5000000000 / 1024 = 4882812.5 loses its half block, so the product can
  // be less than the input. 2^62 in blocks of 1024 * 1024 would need 2^42 units and is clamped.
  struct Case {
    uint64_t bytes;
    uint32_t units, spu, bps;
  } cases[] = {
      {5000000000ull, 4882812, 1, 1024},
      {0, 0, 1, 1},
      {1, 1, 1, 1},
      {2147483647ull, 2147483647u, 1, 1},
      {2147483648ull, 2097152, 1, 1024},
      {1536, 3, 1, 512},
      {1ull << 20, 1024, 1, 1024},
      {1ull << 41, 1u << 21, 1024, 1024},
      {1ull << 62, 2147483647u, 1024, 1024},
  };
  for (const auto& k : cases) {
    uint32_t u, s, b;
    DiskSpaceFromBytes(k.bytes, &u, &s, &b);
    EXPECT_EQ(u, k.units) << k.bytes;
    EXPECT_EQ(s, k.spu) << k.bytes;
    EXPECT_EQ(b, k.bps) << k.bytes;
  }
}

TEST(FileSpecDisk, SpaceOfASpecsVolume) {
  plat::test::TempInstallation vi;
  vi.AddDrive('D');
  ASSERT_TRUE(plat::CreateDirectoryA("D:\\data", nullptr));
  // The two drives report different amounts, so the result reveals which volume was asked.
  plat::test::SetDiskSpace('C', 5000000000ull);
  plat::test::SetDiskSpace('D', 3072);
  uint32_t u, s, b;
  LocalFileSpec spec;
  spec.Parse("report.txt");  // no folder: the system folder's volume
  ASSERT_EQ(spec.GetDiskSpace(&u, &s, &b), 0);
  EXPECT_EQ(u, 4882812u);
  spec.Parse("D:\\data\\report.txt");
  ASSERT_EQ(spec.GetDiskSpace(&u, &s, &b), 0);
  // The product is compared because the split into three factors is a matter of the conversion,
  // not of the drive.
  EXPECT_EQ(u * s * b, 3072u);
  spec.Parse("D:\\missing\\report.txt");
  ASSERT_EQ(spec.GetDiskSpace(&u, &s, &b), 0) << "a missing folder falls back to its root's clusters";
  EXPECT_EQ(u, 0u) << "3072 bytes are less than one 4096-byte cluster";
  EXPECT_EQ(s * b, 4096u);
  spec.Parse("Q:\\x.txt");
  EXPECT_EQ(spec.GetDiskSpace(&u, &s, &b), kSpecAbsent);
  // The outputs are set to zero on failure, so the counts from the previous call do not linger.
  EXPECT_EQ(u, 0u);
  // A network drive that can tell nothing is taken to have 1 GiB.
  vi.AddShare("\\\\srv\\share");
  ASSERT_TRUE(plat::vinstall::MapNetworkDrive('N', "\\\\srv\\share"));
  // The error codes make the mapped drive refuse its space queries, which leads to the assumed
  // size.
  plat::test::SetDiskSpace('N', 0, plat::ERROR_NOT_SUPPORTED, plat::ERROR_NOT_SUPPORTED);
  spec.normalise = 0;
  spec.Parse("N:\\docs\\a.txt");
  ASSERT_EQ(spec.GetDiskSpace(&u, &s, &b), 0);
  EXPECT_EQ(static_cast<uint64_t>(u) * s * b, 1073741824ull);
  // The local drive now fails in the same way as the network drive did.
  plat::test::SetDiskSpace('D', 0, plat::ERROR_NOT_SUPPORTED, plat::ERROR_NOT_SUPPORTED);
  spec.Parse("D:\\x.txt");
  EXPECT_EQ(spec.GetDiskSpace(&u, &s, &b), kSpecAbsent) << "the fallback is for network drives only";
}

TEST(FileSpecTemp, MakeTempNameCreatesAFile) {
  plat::test::TempInstallation vi;
  LocalFileSpec a, b;
  ASSERT_EQ(a.MakeTempName(), 0);
  // The first file already exists at this point, so the second call has to pick another name.
  ASSERT_EQ(b.MakeTempName(), 0);
  EXPECT_EQ(std::string(a.Text()).rfind("C:\\WINDOWS\\TEMP\\unt", 0), 0u) << a.Text();
  EXPECT_FALSE(a.Equals(&b));
  // The name is reserved by a real file on disk, which is what keeps a later call from handing it
  // out again.
  EXPECT_NE(plat::GetFileAttributesA(a.Text()), plat::INVALID_FILE_ATTRIBUTES);
}

TEST(FileSpecAbsolute, CompletedAgainstThePieceFolderWithinTheBuffer) {
  plat::test::TempInstallation vi;
  ScopedServices<EngineServices> engine(Engine());
  // Stands in for the host's answer about where the current piece lies, which is the folder that
  // relative specs are completed against.
  engine->GetFileLocationText = [](char* buffer, int32_t size) -> int32_t {
    return static_cast<int32_t>(StrCopyN(buffer, "D:\\Pieces\\", size));
  };
  LocalFileSpec s;
  s.Parse("media\\..\\a.pig");
  char out[kPathBufferSize];
  ASSERT_EQ(s.GetAbsolutePath(out, sizeof out), 0);
  // The joined text is D:\Pieces\media\..\a.pig, and the .. removes media.
  EXPECT_STREQ(out, "D:\\Pieces\\a.pig");
  char small[8];
  std::memset(small, 'x', sizeof small);
  // Six bytes hold five characters and the terminator; the result is cut and the call still
  // succeeds.
  ASSERT_EQ(s.GetAbsolutePath(small, 6), 0);
  EXPECT_STREQ(small, "D:\\Pi");
  EXPECT_EQ(small[6], 'x') << "nothing is written past the caller's size";
  char cwd[plat::MAX_PATH];
  plat::GetCurrentDirectoryA(sizeof cwd, cwd);
  EXPECT_STREQ(cwd, "C:\\") << "the current folder is not changed";
}

TEST(FileSpecLinks, BoundedParserReadsTargetsAndRefusesDamage) {
  char out[kPathBufferSize];
  auto local = MakeLink("C:\\Lessons\\", "intro.q7r");
  ASSERT_EQ(ParseShellLink(local.data(), local.size(), out, sizeof out), 0);
  EXPECT_STREQ(out, "C:\\Lessons\\intro.q7r");
  // A network link stores the share and the rest of the path separately, and the parser puts the
  // backslash between them.
  auto net = MakeLink("", "docs\\a.q7r", "\\\\srv\\share", false);
  ASSERT_EQ(ParseShellLink(net.data(), net.size(), out, sizeof out), 0);
  EXPECT_STREQ(out, "\\\\srv\\share\\docs\\a.q7r");
  // Every cut of the bytes is refused, never read past.
  for (size_t n = 0; n < local.size(); ++n) {
    std::vector<uint8_t> cut(local.begin(), local.begin() + static_cast<long>(n));
    EXPECT_EQ(ParseShellLink(cut.data(), cut.size(), out, sizeof out), kSpecCannotResolve) << n;
  }
  auto bad = local;
  bad[bad.size() - 1] = 'x';  // the last text loses its terminator
  EXPECT_EQ(ParseShellLink(bad.data(), bad.size(), out, sizeof out), kSpecCannotResolve);
  bad = local;
  // The offset is read from the data itself, so it has to be checked against the length before it
  // is followed.
  bad[0x4C + 6 + 0x10] = 0xFF;  // an offset far past the link info
  EXPECT_EQ(ParseShellLink(bad.data(), bad.size(), out, sizeof out), kSpecCannotResolve);
  // The path needs 20 characters and a terminator. Unlike GetAbsolutePath, the parser refuses a
  // short buffer instead of cutting, since a shortened target would name another file.
  EXPECT_EQ(ParseShellLink(local.data(), local.size(), out, 8), kSpecCannotResolve) << "too long for the buffer";
}

TEST(FileSpecLinks, ResolveShortcutFollowsAValidLinkOnly) {
  plat::test::TempInstallation vi;
  std::string c = vi.Host("C:\\");
  auto bytes = MakeLink("C:\\Lessons\\", "intro.q7r");
  // The file is written as Intro.LNK and looked up as intro.lnk, so neither the lookup nor the
  // extension test may depend on letter case. The temporary stream closes at the end of the
  // statement, so the bytes are on disk before the link is resolved.
  std::ofstream(c + "/Intro.LNK", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
  std::ofstream(c + "/broken.lnk") << "not a link";
  LocalFileSpec s;
  s.Parse("C:\\intro.lnk");
  ASSERT_EQ(s.ResolveShortcut(), 0);
  EXPECT_STREQ(s.Text(), "C:\\Lessons\\intro.q7r");
  s.Parse("C:\\broken.lnk");
  EXPECT_EQ(s.ResolveShortcut(), kSpecCannotResolve);
  // A failed resolve keeps the spec on the link itself, so the caller still has the path it
  // started with.
  EXPECT_STREQ(s.Text(), "C:\\broken.lnk");
  s.Parse("C:\\missing.lnk");
  EXPECT_EQ(s.ResolveShortcut(), kSpecCannotResolve);
  s.Parse("C:\\intro.q7r");
  // No file of this name was created, so success here also shows that a spec without the link
  // extension is not looked up on disk.
  EXPECT_EQ(s.ResolveShortcut(), 0) << "other extensions are left alone";
  EXPECT_STREQ(s.Text(), "C:\\intro.q7r");
}

}  // namespace

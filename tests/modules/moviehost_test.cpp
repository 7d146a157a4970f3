// Movie-host modules against stand-in hosts: the scan and the fixed module, registration counting types
// down, the Open-dialog filter, choosing a host by extension, shared loads, and finding a movie file.
#include "modules/moviehost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fspglue.h"
#include "modules/hostedmovie.h"
#include "platform/module.h"
#include "shell/services.h"
#include "tests/support/fake_library_install.h"

namespace {

class MovieHosts : public ::testing::Test {
 protected:
  void TearDown() override { MovieHostShutdown(); }
  void Put(const char* built, const char* win) { install_.Put(Q7_FAKE_LIBS, built, win); }
  std::vector<std::string> TypeNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < MovieHostCount(); ++i) names.emplace_back(MovieHostAt(i)->typeName);
    return names;
  }
  // The fixture keeps the spec and frees it in its destructor, so a test must not free it.
  FileSpec* Spec(const char* path) {
    FileSpec* spec = nullptr;
    EXPECT_EQ(FileSpecFromPath(path, &spec), 0);
    specs_.push_back(spec);
    return spec;
  }
  ~MovieHosts() override {
    for (FileSpec* s : specs_) FileSpecFree(s);
  }
  FakeLibraryInstall install_;
  std::vector<FileSpec*> specs_;
};

TEST_F(MovieHosts, TypesRegisterCountingDownAndOtherVersionsAddNothing) {
  Put("moviehost.so", "C:\\APP\\fake.xmo");
  Put("moviehost_v2.so", "C:\\APP\\old.xmo");
  Put("moviehost.so", "C:\\APP\\notahost.dll");  // not "*.xmo"
  ASSERT_EQ(EnsureMovieHosts(), 1);
  // Types are registered from the highest number down, so position 0 holds type 3 and position 2
  // holds type 1; the v2 library contributes none.
  EXPECT_EQ(TypeNames(), (std::vector<std::string>{"Type 3", "Type 2", "Type 1"}));
  EXPECT_EQ(MovieHostAt(0)->typeIndex, 3);
  EXPECT_EQ(MovieHostAt(0)->typeValue, 30u);
  EXPECT_STREQ(MovieHostAt(2)->fileType, "Fake fka|*.fka|");
  EXPECT_EQ(MovieHostAt(0)->entry, nullptr) << "modules are unloaded after registration";
  EXPECT_EQ(EnsureMovieHosts(), 1);
  EXPECT_EQ(MovieHostCount(), 3) << "built once";
}

TEST_F(MovieHosts, TheFixedModuleRegistersWithNoHostInTheProgramFolder) {
  Put("moviehost_fixed.so", "C:\\APP\\Quillmar\\q7qml32.xmo");
  ASSERT_EQ(EnsureMovieHosts(), 1);
  EXPECT_EQ(TypeNames(), (std::vector<std::string>{"Type 1"}));
  EXPECT_STREQ(MovieHostAt(0)->fileType, "Fake fxa|*.fxa|");
}

TEST_F(MovieHosts, TextsAModuleLeavesUnterminatedAreCutToTheirFields) {
  Put("moviehost_unterminated.so", "C:\\APP\\long.xmo");
  ASSERT_EQ(EnsureMovieHosts(), 1);
  ASSERT_EQ(MovieHostCount(), 1);
  // Read as a C string, the field stops after 21 characters only if registration ended it itself,
  // as the module did not.
  EXPECT_EQ(std::string(MovieHostAt(0)->typeName), std::string(21, 'N'));
  EXPECT_EQ(std::string(MovieHostAt(0)->fileType), std::string(79, 'T'));
  EXPECT_EQ(MovieHostAt(0)->typeValue, 0x7F7F7F7Fu);
}

TEST_F(MovieHosts, TheFilterLeavesOutTextsNotEndedByABarButTheyStillMatchFiles) {
  Put("moviehost.so", "C:\\APP\\fake.xmo");
  // No EnsureMovieHosts call is needed first: building the filter brings the registry up.
  char filter[400] = {};
  EXPECT_NE(BuildMovieFileFilter(filter, sizeof filter), 0);
  EXPECT_STREQ(filter, "Fake fkc|*.fkc|Fake fka|*.fka|");
  char small[20] = {};
  // The first text takes 15 characters and both take 30, so with the terminator only the first
  // fits in 20 bytes. The result is still nonzero.
  EXPECT_NE(BuildMovieFileFilter(small, sizeof small), 0);
  EXPECT_STREQ(small, "Fake fkc|*.fkc|") << "a text that does not fit is left out";
  struct Case {
    const char* path;
    int32_t found;
    uint32_t host;
  };
  // Host 1 is the type whose text the filter left out, yet .fkb finds it. Letter case is ignored,
  // and a missing or unknown extension finds nothing.
  const Case cases[] = {
      {"C:\\M\\clip.fkb", 1, 1}, {"C:\\M\\CLIP.FKA", 1, 2}, {"C:\\M\\clip.fkc", 1, 0},
      {"C:\\M\\clip.mov", 0, 0}, {"C:\\M\\clip", 0, 0},
  };
  for (const Case& c : cases) {
    HostedMovieInstance instance;
    EXPECT_EQ(FindHostForFile(&instance, Spec(c.path)), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(instance.host, c.host) << c.path;
      EXPECT_NE(instance.entry, nullptr);
      UnbindMovieHost(&instance);
    }
  }
}

TEST_F(MovieHosts, TwoMoviesOfOneHostShareOneLoad) {
  Put("moviehost.so", "C:\\APP\\fake.xmo");
  ASSERT_EQ(EnsureMovieHosts(), 1);
  HostedMovieInstance first, second;
  ASSERT_EQ(FindHostForFile(&first, Spec("C:\\M\\a.fka")), 1);
  ASSERT_EQ(FindHostForFile(&second, Spec("C:\\M\\b.fka")), 1);
  MovieHostRecord* host = MovieHostAt(2);
  EXPECT_EQ(host->useCount, 2u);
  EXPECT_EQ(first.entry, second.entry);
  // Kept in a local so that the load count can still be asked for once the last unbind has let go.
  const plat::HMODULE module = host->module.module;
  EXPECT_EQ(plat::test::ModuleLoadCount(module), 1);
  UnbindMovieHost(&first);
  EXPECT_EQ(plat::test::ModuleLoadCount(module), 1) << "the second movie keeps it";
  UnbindMovieHost(&second);
  EXPECT_EQ(plat::test::ModuleLoadCount(module), 0);
  EXPECT_EQ(host->entry, nullptr);
  EXPECT_EQ(host->useCount, 0u);
}

struct ChooseScript {
  int32_t answer = 0;
  std::string chosenPath;
  std::string title, filters;
  uint32_t titleIndex = 0, folderKind = 0;
  int calls = 0;
};
// The replacement calls are lambdas without captures, so they reach the running test's script
// through this pointer.
ChooseScript* g_choose = nullptr;

TEST_F(MovieHosts, AMovieFileNotFoundIsAskedForInTheOpenDialog) {
  Put("moviehost.so", "C:\\APP\\fake.xmo");
  ShellServices saved = Shell();
  ChooseScript script;
  g_choose = &script;
  Shell().ResolveFileSpec = [](FileSpec*, FileSpec** found) -> int32_t {
    *found = nullptr;
    return 0;
  };
  // Plays the user: notes what the dialog was asked to show, then either cancels or hands back the
  // scripted path as the chosen spec.
  Shell().ChooseFile = [](FileDialogRequest* request, const char* name) -> int32_t {
    ++g_choose->calls;
    g_choose->title = name;
    g_choose->filters = request->filters ? request->filters : "";
    g_choose->titleIndex = request->titleIndex;
    g_choose->folderKind = request->folderKind;
    if (g_choose->answer != 1) return 0;
    FileSpecFromPath(g_choose->chosenPath.c_str(), &request->chosen);
    return 1;
  };
  FileSpec* spec = Spec("C:\\MOVIES\\intro.fka");
  EXPECT_EQ(LocateMovieFile(spec), 0) << "cancelled";
  EXPECT_EQ(script.title, "intro.fka");
  EXPECT_EQ(script.filters, "Fake fkc|*.fkc|Fake fka|*.fka|All files|*.*|");
  EXPECT_EQ(script.titleIndex, 4u);
  EXPECT_EQ(script.folderKind, 4u);
  script.answer = 1;
  script.chosenPath = "D:\\ELSEWHERE\\intro.fka";
  // The result tells the route: 0 for cancelled, 1 for found by the search, 2 for picked in the
  // dialog. A pick is written into the caller's own spec, as the path check below shows.
  EXPECT_EQ(LocateMovieFile(spec), 2);
  char path[261] = {};
  FileSpecGetFullPath(spec, path, sizeof path);
  EXPECT_STREQ(path, "D:\\ELSEWHERE\\intro.fka");
  // Found by the search paths: no dialog.
  Shell().ResolveFileSpec = [](FileSpec* s, FileSpec** found) -> int32_t {
    *found = FileSpecDup(s);
    return 1;
  };
  script.calls = 0;
  EXPECT_EQ(LocateMovieFile(spec), 1);
  EXPECT_EQ(script.calls, 0);
  // A long name is shortened in the middle to fit the title; a spec without a path is "Unknown".
  Shell().ResolveFileSpec = [](FileSpec*, FileSpec** found) -> int32_t {
    *found = nullptr;
    return 0;
  };
  script.answer = 0;
  EXPECT_EQ(LocateMovieFile(Spec("C:\\MOVIES\\a_very_long_movie_file_name_for_the_title.fka")), 0);
  // The 45-character name becomes 39: its first 18, three dots and its last 18, which keeps the
  // extension.
  EXPECT_EQ(script.title, "a_very_long_movie_..._for_the_title.fka");
  FileSpec* empty = NewFileSpec();
  EXPECT_EQ(LocateMovieFile(empty), 0);
  EXPECT_EQ(script.title, "Unknown");
  FileSpecFree(empty);
  Shell() = saved;
  g_choose = nullptr;
}

}  // namespace

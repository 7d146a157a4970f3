// A private installation whose program folder (C:\APP) is the one module folder, the runtime's program
// file named as lying in it, for tests of the bridges that load outside libraries from the program folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/vinstall.h"

class FakeLibraryInstall {
 public:
  // With own set, in a private installation of its own; else in the one already in force (a test rig's).
  explicit FakeLibraryInstall(bool own = true) {
    if (own) inst_.emplace();
    plat::CreateDirectoryA("C:\\APP", nullptr);
    app_ = Host("C:\\APP");
    program_ = app_ + "/RUNQ7W32.EXE";
    plat::test::SetProgramPath(program_.c_str());
    plat::test::SetModuleFolders({app_});
  }
  ~FakeLibraryInstall() {
    plat::test::SetModuleFolders({});
    plat::test::SetProgramPath(nullptr);
  }
  FakeLibraryInstall(const FakeLibraryInstall&) = delete;
  FakeLibraryInstall& operator=(const FakeLibraryInstall&) = delete;

  // Copies a built stand-in (a file in folder) to the Windows path given below C:\.
  void Put(const std::string& folder, const std::string& built, const std::string& winPath) {
    const size_t cut = winPath.find_last_of('\\');
    if (cut != std::string::npos) plat::CreateDirectoryA(winPath.substr(0, cut).c_str(), nullptr);
    const std::string host = Host(winPath.c_str());
    std::filesystem::copy_file(folder + "/" + built, host, std::filesystem::copy_options::overwrite_existing);
  }
  const std::string& app() const { return app_; }

 private:
  static std::string Host(const char* win) {
    plat::vinstall::HostPath p;
    return plat::vinstall::Resolve(win, &p) == 0 ? p.full() : std::string();
  }
  std::optional<plat::test::TempInstallation> inst_;
  std::string app_;
  std::string program_;
};

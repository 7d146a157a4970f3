/*
 * Shared set-up for fuzz targets; private folders are noted in one list, which a single exit
 * handler walks to delete them.
 */
#include "tests/fuzz/support/scratch.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdlib>
#include <vector>

#include "base/mem32_w.h"
#include "base/record.h"
#include "expr/ev_sfunc.h"
#include "expr/evrun.h"
#include "expr/listref.h"
#include "expr/symdict.h"
#include "expr/sysvar.h"

namespace fuzzsupport {

namespace {

std::vector<std::string>& Folders() {
  static std::vector<std::string> folders;
  return folders;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

}  // namespace

void PutRecord(uint16_t slot, uint16_t number, uint16_t type, const uint8_t* data, size_t size) {
  MemHandle h = MemNewCopy(data, static_cast<int32_t>(size));
  if (!h) return;
  RecordId id = MakeRecordId(slot, number);
  // After a refused write the copy still belongs to this function, which frees it; an accepted one
  // only needs releasing.
  if (WriteRecord(id, type, h, static_cast<uint32_t>(size))) MemFree(h);
  else ReleaseRecord(id, 0);
}

void ExpressionLanguageUp() {
  InitSymbolDictionary();
  BuildSysFuncTable();
  BuildSysVarTable();
  InitObjectTables();
  InstallInterpreterLinks();
}

std::string PrivateFolder(const char* what) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + what + "-XXXXXX";
  std::vector<char> b(tmpl.begin(), tmpl.end());
  b.push_back('\0');
  if (!::mkdtemp(b.data())) std::abort();
  char real[4096];
  std::string folder = ::realpath(b.data(), real) ? real : b.data();
  // This call to Folders builds the list before the handler is registered, so at exit the handler
  // runs before the list is destroyed.
  if (Folders().empty())
    std::atexit([] {
      // FTW_DEPTH visits the contents before their folder, which remove needs empty; FTW_PHYS
      // keeps links from being followed.
      for (const std::string& f : Folders()) ::nftw(f.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    });
  Folders().push_back(folder);
  return folder;
}

}  // namespace fuzzsupport

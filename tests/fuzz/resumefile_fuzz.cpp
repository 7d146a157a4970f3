// Arbitrary bytes as a "RESUME" file: ReadResumeEntry and ReplaceJumpStack agree on whether it is a whole
// stack (a file that is not is never adopted, and the stack in memory stays), and every entry of an adopted
// stack pops with its text cut to an exactly sized buffer and ended inside it, until the stack is empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/fileio_w.h"
#include "base/fspglue.h"
#include "base/mem32_w.h"
#include "engine/jump.h"
#include "modules/fsplist.h"
#include "platform/vinstall.h"
#include "tests/fuzz/support/scratch.h"

namespace {

std::string g_file;  // the host path of C:\RESUME.QK0

FileSpec* ResumeSpec() {
  FileSpec* spec = nullptr;
  if (FileSpecFromPath("C:\\x.rec", &spec) != 0) std::abort();
  SetResumeFileName(spec);
  return spec;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static bool ready = [] {
    const std::string box = fuzzsupport::PrivateFolder("q7w-resume-fuzz");
    setenv("Q7W_DRIVE_C", box.c_str(), 1);
    setenv("Q7W_VINSTALL", "/nonexistent", 1);
    plat::vinstall::Reload();
    MemInitLimits();
    FileSpecPoolCreate();
    FileLayerInit();
    InstallFileSpecLists();
    g_file = box + "/RESUME.QK0";
    return true;
  }();
  (void)ready;
  // The first byte sizes the text buffer of the pops; the rest is the file.
  const auto textSize = static_cast<int32_t>(bytes[0] % 16) + 1;
  std::ofstream(g_file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes + 1), static_cast<std::streamsize>(size - 1));

  FreeJumpStack();
  FileSpec* before = nullptr;
  Check(FileSpecFromPath("C:\\before.q7r", &before) == 0);
  PushJumpReturn(before, nullptr, "kept");
  FileSpecFree(before);
  const std::vector<uint8_t> held = JumpStackBytes();

  FileSpec* file = ResumeSpec();
  FileSpec* top = nullptr;
  const int32_t named = ReadResumeEntry(file, &top);
  Check((named == 1) == (top != nullptr));
  if (top) FileSpecFree(top);
  const int32_t adopted = ReplaceJumpStack(file);
  Check(named == 0 || adopted == 1);
  if (!adopted) Check(JumpStackBytes() == held);
  Check(JumpStackBytesAreSound(JumpStackBytes().data(), static_cast<uint32_t>(JumpStackBytes().size())) == 1);
  for (;;) {
    std::vector<char> text(static_cast<size_t>(textSize));
    FileSpec* piece = nullptr;
    FileSpec* records = nullptr;
    if (PopJumpReturn(&piece, &records, text.data(), textSize) != 1) break;
    Check(piece != nullptr && std::memchr(text.data(), 0, text.size()) != nullptr);
    FileSpecFree(piece);
    if (records) FileSpecFree(records);
  }
  Check(JumpStackIsEmpty());
  FileSpecFree(file);
  FreeJumpStack();
  return 0;
}

// Content and remote file streams under writes at offsets of the input's choice, closes and time-outs: a
// kept local file holds exactly the bytes written in order, and a content file's LENGTH is met or the file
// is gone.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fs.h"
#include "platform/vinstall.h"
#include "plugin/extfile.h"
#include "plugin/mapfile.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/remotefile.h"
#include "tests/plugin/mapfile_rig.h"

namespace {

// Runs one content file and one remote file, both under the same manager, through a script read
// from the input, and keeps for each a string of the bytes whose writes were accepted. The first
// byte sets the declared length; from the third byte on, three bytes make one step: operation,
// fill letter or offset or close status, and byte count. A stream's outcome is compared with its
// string only if it was closed and no write was refused.
std::string Contents(plat::test::TempInstallation* install, const char* win) {
  std::ifstream in(install->Host(win), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plat::test::TempInstallation* install = [] {
    auto* i = new plat::test::TempInstallation;
    plugin_test::SetPluginFolder("C:\\PLUG\\");
    for (const char* f : {"C:\\PLUG", "C:\\PLUG\\NP32QVW", "C:\\PLUG\\NP32QVW\\PV70"}) plat::CreateDirectoryA(f, nullptr);
    return i;
  }();
  if (size < 2) return 0;
  q7test::MapRig rig;
  rig.mgr.runtime_path = "C:\\PLUG\\NP32QVW\\PV70\\";
  rig.mgr.trust_mode = kTrusting;
  const int32_t length = data[0] % 32;
  MapFile* map = rig.Load("VER 0 8\nSEG WIN a.qas 0 1\nPUT f\nBIN WIN c.dat c.dat LENGTH=" + std::to_string(length) + "\n");
  if (!map) std::abort();
  NetFile* f = rig.mgr.Streams().FindByUrl("http://h/p/c.dat", 1);
  if (!f || !f->IsExtFile()) std::abort();
  auto* ext = static_cast<ExtFile*>(f);
  auto* remote = new RemoteFile(&rig.mgr);
  remote->SetBackground(true);
  if (remote->Fetch("http://s/r.bin") != kPlugPending) std::abort();
  // Taken before any stream call, so the final check can ask for the saved error by id without
  // using the pointer after the close.
  const int32_t remote_id = remote->GetNetId();
  ext->StreamOpen(ext->GetUrl(), "", 0, 0, nullptr);
  remote->StreamOpen(remote->GetUrl(), "", 0, 0, nullptr);
  std::string in_order_ext, in_order_remote;
  bool ext_ok = true, remote_ok = true, ext_closed = false, remote_closed = false;
  int32_t ext_close = 0;
  for (size_t at = 2; at + 3 <= size; at += 3) {
    const uint8_t op = data[at] % 6, x = data[at + 1], y = data[at + 2];
    // One letter repeated 0 to 15 times: x = 27 and y = 18 give "bb", and y = 16 gives an empty
    // write.
    const std::string bytes(static_cast<size_t>(y % 16), static_cast<char>('a' + x % 26));
    switch (op) {
      case 0:
      case 1:
        if (!ext_closed && ext_ok) {
          // Operation 0 continues at the end of the accepted bytes; operation 1 picks an offset
          // from -4 to 35, so x = 50 gives 6.
          const int32_t off = op == 0 ? static_cast<int32_t>(in_order_ext.size()) : x % 40 - 4;
          if (ext->StreamWrite(off, static_cast<int32_t>(bytes.size()), bytes.data()) == 0) in_order_ext += bytes;
          else ext_ok = false;
        }
        break;
      case 2:
      case 3:
        if (!remote_closed && remote_ok) {
          const int32_t off = op == 2 ? static_cast<int32_t>(in_order_remote.size()) : x % 40 - 4;
          if (remote->StreamWrite(off, static_cast<int32_t>(bytes.size()), bytes.data()) == 0) in_order_remote += bytes;
          else remote_ok = false;
        }
        break;
      case 4:
        if (!ext_closed && ext_ok) {
          ext_close = ext->StreamClose(x % 3);
          ext_closed = true;
        }
        break;
      case 5:
        if (!remote_closed && remote_ok) {
          remote->StreamClose(x % 2 == 0 ? 0 : 2);
          remote_closed = true;
        }
        break;
    }
  }
  if (ext_closed && ext_ok) {
    const bool exists = plat::GetFileAttributesA("C:\\PLUG\\NP32QVW\\PV70\\f\\c.dat") != plat::INVALID_FILE_ATTRIBUTES;
    if (ext_close == 0 && Contents(install, "C:\\PLUG\\NP32QVW\\PV70\\f\\c.dat") != in_order_ext) std::abort();
    // With a first byte of 37 the declared length is 5, so a close that returns 0 after four
    // accepted bytes aborts.
    if (ext_close == 0 && static_cast<int32_t>(in_order_ext.size()) != length) std::abort();
    if (ext_close == kPlugWrongLength && exists) std::abort();
  }
  // The file is read only when the saved error is 0. A file that can't be opened reads as empty,
  // which matches only if no bytes were accepted.
  if (remote_closed && remote_ok && RemoteSavedError(&rig.mgr, remote_id) == 0 &&
      Contents(install, "C:\\PLUG\\NP32QVW\\PV70\\DOWNLOAD\\r.bin") != in_order_remote)
    std::abort();
  delete map;
  return 0;
}

// A trusting security setting for pages of one site: PVZLVTN.INI in the layer's Windows folder trusts only
// listed sites, lists this one and asks nothing. Meant for a temporary installation, whose Windows folder it is.
#pragma once
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "platform/vinstall.h"

namespace q7test {

inline bool TrustOnlySite(const std::string& site) {
  char windows[plat::MAX_PATH] = "";
  plat::GetWindowsDirectoryA(windows, sizeof windows);
  plat::CreateDirectoryA(windows, nullptr);
  plat::vinstall::HostPath path;
  if (plat::vinstall::Resolve(windows, &path) != 0) return false;
  std::ofstream(path.full() + "/PVZLVTN.INI") << "VERSION 2\nSecurity = TrustOnlyListed\nWarnNonTrusted = ON\n"
                                                 "WarnTrusted = OFF\nTrustedSite = " << site << "\n";
  return true;
}

}  // namespace q7test

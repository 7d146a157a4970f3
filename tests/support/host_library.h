// A Kivo library with only the host's own module registered, for tests of the host classes.
#pragma once
#include <gtest/gtest.h>

#include "modules/hostclass.h"
#include "modules/qellib.h"

struct HostLibrary {
  QelLibrary* lib = nullptr;
  HostLibrary() {
    if (NewQelLibrary(nullptr, nullptr, &kClsidQelHostServices, kLibraryNoProgress, &lib) != kQelOk) return;
    BeginKivoRegistration(lib);
    AddQelHostModule(lib);
    FinishKivoRegistration(lib, nullptr, nullptr);
  }
  ~HostLibrary() {
    if (lib) FreeQelLibrary(&lib);
  }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;
  // An interface of a new object of the class, or null.
  void* Make(const QelGuid& cls, const QelGuid& iid) const {
    void* out = nullptr;
    return QelCreateInstance(lib, &cls, &iid, &out) == kQelOk ? out : nullptr;
  }
};

// The recording test plug-in: the real entry layer over a manager that logs every call it gets and makes
// the browser calls a test scripts. Tests load it into the host and reach its control record through the
// extra export recplug_control.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/npapi.h"

struct RecControl {
  // "Init n name=value...", "Window", "Open url size" (then "Date url seconds"), "Write url", "Close url reason",
  // "Notify url reason data", "Destroy"; a close or open made while a write handler runs is "nested".
  std::vector<std::string> log;
  std::function<void(NPP)> on_init;
  // Called in the write handler; a result below 0 is the manager's error.
  std::function<int32_t(NPP, NPStream*, const std::string& url, int32_t length)> on_write;
  uint64_t bytes = 0;  // every byte written
  // What each stream's writes brought, by URL, in the order written; a write whose offset is not the count
  // written so far logs "Gap url offset".
  std::map<std::string, std::string> bodies;
  // The manager's WriteReady answer (null: the base class's).
  std::function<uint32_t()> write_ready;
  // The plug-in's own requests and wrappers (the test program has no browser table of its own).
  int32_t (*open_url)(NPP, const char* url, intptr_t notify_data) = nullptr;
  int32_t (*goto_url)(NPP, const char* url, const char* target, intptr_t notify_data) = nullptr;
  int32_t (*post_url)(NPP, const char* url, const char* target, const char* buf, uint32_t len, bool is_file,
                      intptr_t notify_data) = nullptr;
  int32_t (*abort_stream)(NPP, NPStream*, NPReason) = nullptr;
  NPError (*destroy_stream)(NPP, NPStream*, NPReason) = nullptr;
  const NPBrowserFuncs* (*browser)() = nullptr;
  bool in_write = false;
  void Clear() {
    log.clear();
    on_init = nullptr;
    on_write = nullptr;
    bytes = 0;
    bodies.clear();
    write_ready = nullptr;
    in_write = false;
  }
};

extern "C" RecControl* recplug_control();
using RecControlProc = RecControl* (*)();

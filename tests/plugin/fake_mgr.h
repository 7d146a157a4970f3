// A plug-in manager for tests: a virtual clock in whole seconds, a browser that records requests, error
// boxes and text answers recorded, a configurable runtime folder and map-file content.
#pragma once
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/pluginmgr.h"
#include "plugin/dirlist.h"
#include "plugin/markov.h"
#include "plugin/textfile.h"

namespace q7test {

// Stands in for the browser and the manager's host, so files under test run without a network or
// real time. Calls that would leave the program are noted in public vectors, and the values they
// return come from public fields which a test sets beforehand. The clock moves when a test changes
// it. Text answers are recorded and, for a graph request, also passed on to the requesting graph.
// The destructor deletes the files left in the manager's lists.
class FakeMgr : public PluginMgrBase {
 public:
  struct Request {
    std::string url;
    bool post = false;
    std::string body;
    bool is_file = false;
  };
  struct Box {
    int32_t code, caption, header;
    std::string detail;
  };
  struct TextAnswer {
    int32_t status;
    std::string text;
    MarkovGraph* requester;
  };

  ~FakeMgr() override {
    // Done here rather than left to the base, because virtual calls made by a dying file still
    // reach these overrides. Default() is emptied again at the end for whatever it holds once the
    // others are gone.
    for (NetFileList* list : {&Default(), &Downloads(), &Streams(), &MapFiles(), static_cast<NetFileList*>(&Errors()),
                              &Preload(), &SegBuffers(), &Default()})
      list->DeleteAll();
    Folders().RemoveAll();
  }

  int32_t NextNetId() override { return next_net_id++; }
  int IsMapFileContent(const char* url) override { return url && map_content.count(url) ? 1 : 0; }
  void ReadTextReturn(int32_t status, const char* text, TextFile* file) override {
    answers.push_back({status, text ? text : "", file->requester()});
    // A null text is recorded as "" but passed on unchanged.
    if (file->graph_request() && file->requester()) file->requester()->ReadTextReturn(status, text, file->filled());
  }
  void RetrieveReturn(int32_t status, const char* path) override {
    returns.push_back("Retrieve " + std::to_string(status) + " " + (path ? path : ""));
  }
  void FileInfoReturn(int32_t status, uint32_t flags, uint32_t size, uint32_t date) override {
    returns.push_back("FileInfo " + std::to_string(status) + " " + std::to_string(flags) + " " + std::to_string(size) +
                      " " + std::to_string(date));
  }
  int32_t OpenURL(const char* url) override {
    // Recorded before the result is returned, so a refused request shows up too.
    requests.push_back({url ? url : "", false, "", false});
    return open_result;
  }
  int32_t PostURL(const char* url, const char*, const char* buffer, uint32_t length, bool is_file) override {
    // Built from the length, so zero bytes in the body survive.
    requests.push_back({url ? url : "", true, std::string(buffer, length), is_file});
    return open_result;
  }
  int64_t Now() override { return now; }
  int32_t GetRuntimePath(char* buffer, int32_t size) override {
    if (runtime_path.empty() || size <= 0) return 0;
    std::strncpy(buffer, runtime_path.c_str(), static_cast<size_t>(size - 1));
    // strncpy leaves no terminator when it truncates: size 4 with "C:\rt" yields "C:\" and returns
    // 3.
    buffer[size - 1] = '\0';
    return static_cast<int32_t>(std::strlen(buffer));
  }
  int DisplayError(int32_t code, int32_t caption, int32_t header, const char* detail) override {
    boxes.push_back({code, caption, header, detail ? detail : ""});
    return 1;
  }
  SecurityMgr* GetSecurityMgr() override { return nullptr; }
  int32_t GetTrustMode() override { return trust_mode; }
  void SuspendTimers() override { ++suspended; }
  void ResumeTimers() override {
    if (suspended > 0) --suspended;
  }
  int32_t IsIE() override { return ie ? 0 : -3; }

  int64_t now = 1000;
  int32_t next_net_id = 1;
  int32_t open_result = 0;
  int32_t trust_mode = 1;
  int suspended = 0;
  bool ie = false;
  std::string runtime_path;
  std::set<std::string> map_content;
  std::vector<Request> requests;
  std::vector<Box> boxes;
  std::vector<TextAnswer> answers;
  std::vector<std::string> returns;  // the channel's completions of remote files
};

}  // namespace q7test

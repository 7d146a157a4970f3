// The plug-in's side of the channel: it takes the shared block the runtime announces with itcMsgOpened
// (only from the runtime this manager started, and only a block that runtime handed over itself), answers
// each itcMsgCall by operation code at once or later with itcMsgReturn, forgets a call on itcMsgCancel and
// ends the channel on itcMsgClosed or when the plug-in window closes.
//
// Pending protocol: the dispatcher writes status 0, runs the operation and stores its result. A completion
// (the *Return methods) counts only while the block's operation word still holds its operation; it writes
// the status and results, and posts itcMsgReturn (wParam 0, lParam the operation) only when the call had
// been answered as pending (old status 1). So a completion inside the call posts nothing, and a cancelled
// call never gets its return.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"
#include "plugin/chanblock.h"
#include "plugin/mapfile.h"

class PluginMgr;
class TextFile;

class ChannelServer : public MapFileAnswers {
 public:
  explicit ChannelServer(PluginMgr* manager);
  ~ChannelServer() override;
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // The four incoming messages; wParam is the runtime's channel window. The results are the replies.
  plat::LRESULT Opened(plat::HWND channel_window);
  plat::LRESULT Closed(plat::HWND channel_window);
  plat::LRESULT Call(plat::HWND channel_window);
  plat::LRESULT Cancel(plat::HWND channel_window);
  // The plug-in window's closing step: tells the runtime's channel window itcMsgClosed, then closes.
  void SayClosed();
  // Writes 0 into the plug-in-window word, unmaps the view and closes the mapping.
  void SharedMemoryClose();

  // Completions of the map file's operations (MapFileAnswers) and of the others.
  void OpenReturn(int32_t status, int32_t handle) override;
  void CloseReturn(int32_t status) override;
  void ReadReturn(int32_t status, int32_t count) override;
  void SeekReturn(int32_t status, int32_t position) override;
  void PreloadReturn(int32_t status) override;
  void RetrieveReturn(int32_t status, const char* local_path) override;
  void SearchContentReturn(int32_t status, const char* local_path) override;
  void SearchLibraryReturn(int32_t status, const char* url) override;
  void ReadTextReturn(int32_t status, const char* text);
  // Operation 14: posts itcMsgReturn whether or not the call was pending.
  void DownloadBackgroundReturn(int32_t status, int32_t net_id);
  void FileInfoReturn(int32_t status, uint32_t flags, uint32_t size, uint32_t date);

  const chanblock::BlockView& block() const { return block_; }
  plat::HWND channel_window() const { return channel_window_; }
  // What the server did, for traces and tests: calls dispatched, returns posted, completions dropped.
  int calls() const { return calls_; }
  int returns_posted() const { return returns_posted_; }
  int dropped() const { return dropped_; }

 private:
  int32_t Dispatch(uint32_t op);
  // Writes status and results when op is still the block's operation; posts the return when it was pending.
  // false when the completion was dropped.
  template <typename Results>
  bool Complete(uint32_t op, int32_t status, Results results, bool always_post = false);
  MapFile* FindMap(uint32_t net_id);
  int32_t OpOpen();
  int32_t OpClose();
  int32_t OpRetrieve();
  int32_t OpReadText();
  int32_t OpSearch(bool library);
  int32_t OpDownloadBackground();
  int32_t OpFileInfo();
  int32_t OpBrowserInfo();

  PluginMgr* mgr_;
  plat::HANDLE mapping_ = 0;
  chanblock::BlockView block_;
  plat::HWND channel_window_ = 0;
  plat::UINT msg_return_ = 0, msg_closed_ = 0;
  int calls_ = 0, returns_posted_ = 0, dropped_ = 0;
};

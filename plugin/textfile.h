// A text request: a net file that reads the answer of a GET or POST request into a bounded text block
// (the runtime's channel operation 9, and the prediction server's requests).
#pragma once
#include <cstdint>
#include <string>

#include "platform/core.h"
#include "plugin/netfile.h"

class MarkovGraph;

// The form header that goes before a POST body for browsers other than Internet Explorer.
std::string FormPostHeader(uint32_t body_length);

class TextFile : public NetFile {
 public:
  // requester: the prediction graph that asked, or none for the runtime.
  TextFile(PluginMgrBase* manager, MarkovGraph* requester);
  ~TextFile() override;

  // Sends the request: a POST of body (a text, or with SetBodyIsFile the path of a file) when SetPost was
  // given, else a GET. The URL must be absolute; the answer keeps at most max_length - 1 characters. Gives
  // 1 while waiting; 0 when the answer came at once (the file then no longer exists); or the error, with
  // the file taken out of its lists for the caller to delete.
  int32_t ReadText(const char* url, const char* body, int32_t max_length);

  void SetPost(bool post) { post_ = post; }
  void SetBodyIsFile(bool is_file) { body_is_file_ = is_file; }
  // The form header before a POST body (on by default; never sent to Internet Explorer).
  void SetDefaultHeader(bool on) { default_header_ = on; }
  void SetTimeout(int64_t seconds) { timeout_ = seconds; }

  int32_t StreamOpen(const char* url, const char* mime_type, uint32_t total_size, uint32_t mod_date,
                     NPStream* stream) override;
  int32_t StreamClose(int32_t reason) override;
  int32_t StreamWrite(int32_t offset, int32_t length, const void* buffer) override;
  int32_t StreamTimer() override;
  int32_t UrlNotify(int32_t reason, intptr_t notify_data) override;
  int32_t GetNetId() const override { return net_id_; }
  const char* GetUrl() const override { return url_.c_str(); }
  int IsTextFile() const override { return 1; }
  int HasStream() const override { return stream_open_ ? 1 : 0; }

  MarkovGraph* requester() const { return requester_; }
  // Whether a prediction graph made the request (its answer never goes to the runtime, also once the graph
  // is gone and ForgetRequester was called).
  bool graph_request() const { return graph_request_; }
  void ForgetRequester() { requester_ = nullptr; }
  // The bytes of the answer kept so far (the answer may hold zero bytes).
  int32_t filled() const { return filled_; }
  int32_t capacity() const { return capacity_; }
  bool is_javascript() const { return javascript_; }

 private:
  int32_t Post(const char* url, const char* body, uint32_t length);
  // Hands the answer to the manager and deletes the file (after ReadText returns when it is inside it).
  void Answer(int32_t status, bool with_text);

  int32_t net_id_ = 0;
  int64_t last_activity_ = 0;
  bool stream_open_ = false;
  bool finished_ = false;
  std::string url_;
  plat::HGLOBAL text_ = 0;
  int32_t capacity_ = 0;
  int32_t filled_ = 0;  // the end of the text written so far
  MarkovGraph* requester_;
  bool graph_request_;
  bool javascript_ = false;
  int64_t timeout_ = 30;
  bool post_ = false;
  bool body_is_file_ = false;
  bool default_header_ = true;
  bool in_request_ = false;
};

#include "plugin/markov.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "platform/clock.h"
#include "platform/fs.h"
#include "plugin/mapfile.h"
#include "plugin/pluginmgr.h"
#include "plugin/pluginmgr_w.h"
#include "plugin/ptrace.h"
#include "plugin/security_w.h"
#include "plugin/segfile.h"
#include "plugin/textfile.h"

namespace {

// Little-endian fields of bytes held, never read past their end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool U16(uint16_t* v) {
    if (left() < 2) return false;
    *v = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = static_cast<uint32_t>(data_[at_]) | static_cast<uint32_t>(data_[at_ + 1]) << 8 |
         static_cast<uint32_t>(data_[at_ + 2]) << 16 | static_cast<uint32_t>(data_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string* out) {
    if (left() < n) return false;
    out->assign(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return true;
  }
  size_t left() const { return length_ - at_; }
  const uint8_t* here() const { return data_ + at_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t at_ = 0;
};

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool FileExists(const std::string& path) { return plat::GetFileAttributesA(path.c_str()) != plat::INVALID_FILE_ATTRIBUTES; }

// The whole file through the layer; false when it cannot be read.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
  plat::HANDLE h = plat::CreateFileA(path.c_str(), plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                     plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) return false;
  out->clear();
  uint8_t buffer[65536];
  for (;;) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      plat::CloseHandle(h);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), buffer, buffer + got);
  }
  plat::CloseHandle(h);
  return true;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool append) {
  plat::HANDLE h = plat::CreateFileA(path.c_str(), plat::GENERIC_WRITE, 0, nullptr,
                                     append ? plat::OPEN_ALWAYS : plat::CREATE_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, 0);
  if (h == plat::INVALID_HANDLE_VALUE || h == 0) return false;
  bool ok = !append || plat::SetFilePointer(h, 0, nullptr, plat::FILE_END) != 0xFFFFFFFFu;
  plat::DWORD done = 0;
  if (ok && !bytes.empty())
    ok = plat::WriteFile(h, bytes.data(), static_cast<plat::DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
  plat::CloseHandle(h);
  return ok;
}

bool EndsWithQab(const std::string& url, size_t* dot) {
  *dot = url.rfind('.');
  return *dot != std::string::npos && strcasecmp(url.c_str() + *dot, ".qab") == 0;
}

}  // namespace

std::string MarkovSessionFolder(PluginMgrBase* manager) {
  char folder[400];
  if (manager && manager->GetRuntimePath(folder, sizeof folder) > 0) {
    std::string f = folder;
    return f.back() == '\\' ? f : f + '\\';
  }
  if (GetPluginFolder(folder, sizeof folder) == 0) return folder;
  return "";
}

MarkovGraph::MarkovGraph() = default;

MarkovGraph::~MarkovGraph() {
  // A request still out answers nobody once the graph is gone.
  if (request_ && mgr_) {
    for (NetFileList* list : {&mgr_->Streams(), &mgr_->Default()})
      for (NetFile* f = list->Last(); f; f = list->Previous(f))
        if (f == request_) static_cast<TextFile*>(f)->ForgetRequester();
  }
}

void MarkovGraph::SetForReplay(PluginMgrBase* manager, const std::string& output_url, int32_t session_id, uint32_t id1,
                               uint32_t id2) {
  mgr_ = manager;
  map_url_ = "http://localhost/replay/replay.qam";
  read_ = write_ = fetch_ = true;
  output_url_ = output_url;
  session_id_ = session_id;
  unique_id1_ = id1;
  unique_id2_ = id2;
}

int32_t MarkovGraph::Init(MapFile* map, PluginMgrBase* manager, const char* input_url, const char* output_url,
                          int32_t buffer_size, uint32_t unique_id1, uint32_t unique_id2) {
  map_ = map;
  GraphChanged();  // what the walks know of the map's segments
  mgr_ = manager;
  map_url_ = map ? map->GetUrl() : "";
  input_url_ = input_url ? input_url : "";
  output_url_ = output_url ? output_url : "";
  unique_id1_ = unique_id1;
  unique_id2_ = unique_id2;
  char plugin[400];
  fetch_ = !(GetPluginFolder(plugin, sizeof plugin) == 0 && FileExists(std::string(plugin) + "markov.off"));
  if (!fetch_) {
    // Turned off: no probabilities file, so nothing is asked of or sent to a server either.
    TracePrint("markov.off: no fetching ahead");
    return 0;
  }
  read_ = !input_url_.empty();
  write_ = !output_url_.empty();
  if (!read_ || !mgr_) return 0;
  // The prior counts come from the prediction server, wherever the piece is from: the request is made as a
  // trusted one, and its answer is only ever read as counts.
  SecurityMgr* security = mgr_->GetSecurityMgr();
  const int32_t mode = security ? security->GetSecurityMode() : 0;
  if (security) security->SetSecurityMode(kTrusting);
  InitServerSession();
  auto* text = new (std::nothrow) TextFile(mgr_, this);
  int32_t r = kPlugOutOfMemory;
  if (text) {
    text->SetTimeout(30);
    request_ = text;
    r = text->ReadText(BuildRequestUrl(input_url_).c_str(), nullptr, buffer_size > 0 ? buffer_size : kMarkovReplyCapacity);
    if (r < 0) {
      request_ = nullptr;
      delete text;
    } else if (r == 0) {
      request_ = nullptr;
    }
  }
  if (security) security->SetSecurityMode(mode);
  return r < 0 ? r : 0;
}

void MarkovGraph::InitServerSession() {
  int32_t& counter = mgr_->graph_counter();
  if (counter > 0) {
    session_id_ = -172;
    graph_number_ = counter++;
    return;
  }
  const std::string folder = MarkovSessionFolder(mgr_);
  const std::string path = folder + "session.dat";
  std::vector<uint8_t> bytes;
  if (folder.empty() || !ReadWhole(path, &bytes)) {
    session_id_ = static_cast<int32_t>(plat::GetTickCount());
    std::vector<uint8_t> out;
    PutU32(&out, static_cast<uint32_t>(session_id_));
    if (!folder.empty()) WriteWhole(path, out, false);
    return;
  }
  uint32_t id = 0;
  Reader r(bytes.data(), bytes.size());
  if (!r.U32(&id) || id == 0) id = plat::GetTickCount();
  session_id_ = static_cast<int32_t>(id);
}

std::string MarkovGraph::BuildRequestUrl(const std::string& url) const {
  size_t dot = 0;
  const std::string stem = EndsWithQab(url, &dot) ? url.substr(0, dot) : url;
  char tail[160];
  const unsigned long tick = plat::GetTickCount();
  if (unique_id2_)
    std::snprintf(tail, sizeof tail, "%010lu_%010lu.qab&id^%ld&nocache^%lu", static_cast<unsigned long>(unique_id1_),
                  static_cast<unsigned long>(unique_id2_), static_cast<long>(session_id_), tick);
  else
    std::snprintf(tail, sizeof tail, "%010lu.qab&id^%ld&nocache^%lu", static_cast<unsigned long>(unique_id1_),
                  static_cast<long>(session_id_), tick);
  return stem + tail;
}

void MarkovGraph::ReadTextReturn(int32_t status, const char* data, int32_t length) {
  request_ = nullptr;
  if (status == 0) ReadProbsFromBuffer(reinterpret_cast<const uint8_t*>(data), length, true);
}

void MarkovGraph::ReadProbsFromBuffer(const uint8_t* data, int32_t length, bool header) {
  if (!read_ || !data || length <= 0 || data[0] == 0) return;
  if (!header) {
    ReadGraph(data, static_cast<size_t>(length));
    return;
  }
  // Each field of the reply must leave at least one byte after it.
  Reader r(data, static_cast<size_t>(length));
  uint32_t magic = 0;
  uint16_t code = 0, message_length = 0;
  std::string message;
  if (!r.U32(&magic) || magic != kReplyMagic || r.left() < 1 || !r.U16(&code) || r.left() < 1 ||
      !r.U16(&message_length) || r.left() < 1 || static_cast<int16_t>(message_length) < 0 ||
      !r.Bytes(message_length, &message) || r.left() < 1) {
    TracePrint("prediction server reply dropped (%d bytes)", length);
    return;
  }
  ++mgr_->graph_counter();
  valid_header_ = true;
  dead_end_ = true;
  if (code != 0) {
    mgr_->DisplayError(code, 0, 11, message.c_str());
    return;
  }
  ReadGraph(r.here(), r.left());
}

void MarkovGraph::ClearStates() {
  GraphChanged();
  states_.clear();
  facts_.clear();
  by_url_.clear();
  current_ = nullptr;
  being_fetched_ = nullptr;
  session_states_ = 0;
  has_prior_ = false;
}

std::string MarkovGraph::MapFolder() const {
  const size_t last = map_url_.find_last_of("/\\");
  return last == std::string::npos ? "" : map_url_.substr(0, last + 1);
}

std::string MarkovGraph::RelativeName(const std::string& url) const {
  size_t common = 0, cut = 0;
  while (common < url.size() && common < map_url_.size() && url[common] == map_url_[common]) {
    if (url[common] == '/' || url[common] == '\\') cut = common + 1;
    ++common;
  }
  return url.substr(cut);
}

void MarkovGraph::ReadGraph(const uint8_t* data, size_t length) {
  Reader r(data, length);
  uint16_t stamp = 0, version = 0, count = 0;
  if (!r.U16(&stamp) || stamp != kQabStamp || !r.U16(&version) || version != kQabVersion) return;
  ClearStates();
  if (!r.U16(&count)) return;
  const std::string folder = MapFolder();
  std::vector<MarkovState*> by_position;
  by_position.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t number = 0, name_length = 0;
    std::string name;
    if (!r.U16(&number) || !r.U16(&name_length) || !r.Bytes(name_length, &name)) {
      // A record cut short: the data is not the server's whole graph and gives no prior counts.
      ClearStates();
      return;
    }
    MarkovState* s = MakeState(folder + name);
    if (!s) {
      ClearStates();
      return;
    }
    s->file_number = number;
    by_position.push_back(s);
  }
  has_prior_ = !by_position.empty();
  bool first = true;
  for (;;) {
    uint16_t from = 0, to = 0;
    uint32_t n = 0, delay = 0;
    if (!r.U16(&from) || from == kQabEnd) break;
    if (!r.U16(&to) || !r.U32(&n) || !r.U32(&delay)) break;
    if (from >= by_position.size() || to >= by_position.size()) {
      ClearStates();
      return;
    }
    MarkovTransition* t = FindOrMakeTransition(by_position[from], by_position[to]);
    if (!t) break;
    t->count += n;
    t->total_delay += std::max<uint32_t>(delay, 1);
    GraphChanged();
    if (first) {
      first = false;
      dead_end_ = false;
      ++load_round_;
      fetched_bytes_ = 0;
    }
  }
}

MarkovState* MarkovGraph::FindState(const std::string& url) const {
  auto it = by_url_.find(url);
  return it == by_url_.end() ? nullptr : it->second;
}

MarkovState* MarkovGraph::MakeState(const std::string& url) {
  if (states_.size() >= kMarkovMaxStates) return nullptr;
  MarkovState& s = states_.emplace_back();
  facts_.emplace_back();
  GraphChanged();
  s.url = url;
  s.number = static_cast<uint16_t>(states_.size() - 1);
  by_url_.emplace(url, &s);
  return &s;
}

MarkovTransition* MarkovGraph::FindOrMakeTransition(MarkovState* from, MarkovState* to) {
  for (MarkovTransition& t : from->transitions)
    if (t.to == to) return &t;
  MarkovTransition& t = from->transitions.emplace_back();
  GraphChanged();
  t.from = from;
  t.to = to;
  return &t;
}

void MarkovGraph::CurrentChanged() {
  ++load_round_;
  dead_end_ = false;
  fetched_bytes_ = 0;
}

void MarkovGraph::NetFileRequested(NetFile* file) {
  if (!fetch_ || !file || !file->IsSegFile()) return;
  auto* seg = static_cast<SegFile*>(file);
  if (fallback()) {
    if (fetching_) return;
    PrefetchFileRequested(seg);
  }
  if (!read_ && !write_) return;
  if (current_ && facts(current_).file == seg) return;
  if (being_fetched_) {
    if (!facts(being_fetched_).file) {
      facts(being_fetched_).file = seg;
      return;
    }
    being_fetched_ = nullptr;
  }
  if (fetching_) return;
  const int64_t now = mgr_->Now();
  const std::string url = seg->GetUrl();
  if (current_) {
    MarkovState* target = nullptr;
    for (auto it = current_->transitions.rbegin(); it != current_->transitions.rend() && !target; ++it)
      if (it->to->url == url) target = it->to;
    if (!target) target = FindState(url);
    if (!target) target = MakeState(url);
    if (!target) return;
    MarkovTransition* t = FindOrMakeTransition(current_, target);
    const uint32_t delay = static_cast<uint32_t>(std::max<int64_t>(now - current_time_, 1));
    ++t->count;
    ++t->session_count;
    t->total_delay += delay;
    t->session_delay += delay;
    GraphChanged();
    current_ = target;
  } else {
    current_ = FindState(url);
    if (!current_) current_ = MakeState(url);
    if (!current_) return;
  }
  current_time_ = now;
  MarkovStateFacts& current = facts(current_);
  if (!current.file) current.file = seg;
  if (current_->session_number == 0xFFFF) current_->session_number = session_states_++;
  ++current.requests;
  CurrentChanged();
  // A segment that must still be fetched goes first: fetching ahead starts once it has come (the manager
  // checks again at every stream's end).
  if (mgr_->SegBuffers().Contains(seg)) PreloadCheck();
}

void MarkovGraph::BuildWalkIndex() {
  if (!walk_dirty_) return;
  walk_dirty_ = false;
  const size_t n = states_.size();
  walk_first_.clear();
  walk_to_.clear();
  walk_taken_first_.clear();
  walk_taken_delay_.clear();
  walk_taken_share_.clear();
  walk_taken_to_.clear();
  walk_first_.reserve(n + 1);
  walk_taken_first_.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const MarkovState& st = states_[i];
    walk_first_.push_back(static_cast<uint32_t>(walk_to_.size()));
    walk_taken_first_.push_back(static_cast<uint32_t>(walk_taken_to_.size()));
    uint64_t sum = 0;
    for (const MarkovTransition& t : st.transitions) sum += t.count;
    const float fsum = static_cast<float>(sum);
    for (const MarkovTransition& t : st.transitions) {
      walk_to_.push_back(t.to->number);
      // A transition never taken carries no probability (and would divide by zero): the urgency walk does
      // not follow it.
      if (t.count != 0 && fsum > 0.0f) {
        walk_taken_delay_.push_back(static_cast<long double>(t.total_delay) / t.count);
        walk_taken_share_.push_back(static_cast<long double>(t.count) / fsum);
        walk_taken_to_.push_back(t.to->number);
      }
    }
  }
  walk_first_.push_back(static_cast<uint32_t>(walk_to_.size()));
  walk_taken_first_.push_back(static_cast<uint32_t>(walk_taken_to_.size()));
  walk_round_.assign(n, -1);
  walk_mark_.assign(n, 0);
  // Each state is entered at most once a walk: the stacks never grow.
  walk_stack_.assign(n, {});
  walk_choice_stack_.assign(n, {});
  walk_segment_.assign(n, 0);
}

void MarkovGraph::ComputeUrgency(MarkovState* start, float delay, float probability) {
  if (!start) return;
  BuildWalkIndex();
  const int32_t round = ++round_;
  // The walk's state lives in locals and raw arrays (nothing it writes can alias them), so the loop keeps
  // the current frame in registers and touches memory only for the marks, the edges and the results.
  // One mark a state: this walk's stamp while on the stack, one less once left (older walks' are smaller).
  uint32_t* const mark = walk_mark_.data();
  const uint32_t on_stack = 2u * static_cast<uint32_t>(round) + 1u, left = on_stack - 1u;
  MarkovStateFacts* const facts = facts_.data();
  const uint32_t* const first = walk_taken_first_.data();
  const long double* const mean_delay = walk_taken_delay_.data();
  const long double* const share = walk_taken_share_.data();
  const uint16_t* const targets = walk_taken_to_.data();
  UrgencyFrame* const stack = walk_stack_.data();
  size_t depth = 0;
  // A merge of no probability gives back the old delay exactly (old probability times old delay is exact
  // in extended precision, and so is its quotient by the old probability) and leaves the probability as
  // it was: it is skipped, unless a delay that is not finite makes 0 times it a NaN.
  const bool finite = std::isfinite(delay);

  uint32_t s = start->number;
  uint32_t next = first[s + 1];  // one past the next edge to walk: newest first
  // The delay is a float's value held in extended precision: each level's sum starts from a register.
  long double d = delay;
  float p = probability;
  mark[s] = on_stack;
  facts[s].probability = p;
  facts[s].expected_delay = delay;
  for (;;) {
    if (next == first[s]) {
      mark[s] = left;
      if (depth == 0) break;
      const UrgencyFrame& back = stack[--depth];
      s = back.state;
      next = back.next;
      d = back.delay;
      p = back.probability;
      continue;
    }
    const uint32_t to = targets[--next];
    // No probability stays none (the product is 0 whatever the share): the common case far down a graph.
    float np = p == 0.0f ? 0.0f : static_cast<float>(static_cast<long double>(p) * share[next]);
    // Far down a graph the probabilities fall below the smallest normal float: they count as none (the
    // arithmetic of subnormal values is many times slower, and their urgency is nil anyway).
    if (np < std::numeric_limits<float>::min()) np = 0.0f;
    const uint32_t m = mark[to];
    if ((m | 1u) == on_stack) {
      if (m == on_stack) continue;  // a cycle back into the walk
      if (np == 0.0f && finite) continue;
      const float nd = static_cast<float>(d + mean_delay[next]);
      MarkovStateFacts& f = facts[to];
      const long double old_p = f.probability, old_d = f.expected_delay;
      // Two ways of no probability leave the delay as it was (rather than 0 / 0).
      if (old_p + np > 0)
        f.expected_delay = static_cast<float>((old_p * old_d + static_cast<long double>(np) * nd) / (old_p + np));
      f.probability = static_cast<float>(old_p + np);
      continue;
    }
    const float nd = static_cast<float>(d + mean_delay[next]);
    stack[depth++] = {s, next, static_cast<float>(d), p};
    s = to;
    next = first[to + 1];
    d = nd;
    p = np;
    mark[s] = on_stack;
    facts[s].probability = p;
    facts[s].expected_delay = nd;
  }
}

MarkovState* MarkovGraph::ChooseStateToPreload(MarkovState* start, float* best) {
  if (!start || !best) return nullptr;
  BuildWalkIndex();
  const int32_t round = ++round_;
  int32_t* const seen = walk_round_.data();
  const uint32_t* const first = walk_first_.data();
  const uint16_t* const targets = walk_to_.data();
  ChoiceFrame* const stack = walk_choice_stack_.data();
  const MarkovStateFacts* const facts = facts_.data();
  const uint32_t none = static_cast<uint32_t>(kMarkovMaxStates);  // no state has this number
  const uint32_t current = current_ ? current_->number : none;
  const int32_t load_round = load_round_;
  size_t depth = 0;
  uint32_t chosen = none;
  float top = *best;

  uint32_t s = start->number;
  uint32_t next = first[s + 1];
  seen[s] = round;
  for (;;) {
    if (next > first[s]) {
      const uint32_t to = targets[--next];
      if (seen[to] != round) {
        seen[to] = round;
        stack[depth++] = {s, next};
        s = to;
        next = first[to + 1];
      }
      continue;
    }
    // Every state is weighed once all it leads to has been (so of equal urgencies the deepest wins).
    const MarkovStateFacts& f = facts[s];
    // The segment asked for now, one fetched ahead already since the current state last changed, or
    // nothing to fetch.
    if (s != current && !((f.file || f.requests > 0) && f.load_round == load_round) &&
        (f.file || (map_ && HasSegment(s)))) {
      const float delay = f.expected_delay == 0.0f ? 1.0f : f.expected_delay;
      const float urgency = static_cast<float>(static_cast<long double>(f.probability) / delay);
      if (urgency > top) {
        top = urgency;
        chosen = s;
      }
    }
    if (depth == 0) break;
    const ChoiceFrame& back = stack[--depth];
    s = back.state;
    next = back.next;
  }
  *best = top;
  return chosen == none ? nullptr : &states_[chosen];
}

bool MarkovGraph::HasSegment(uint32_t number) {
  if (!map_) return false;
  uint8_t& known = walk_segment_[number];
  if (known != 0) return known == 1;
  const bool found = SegmentOf(states_[number].url) != nullptr;
  // While the map has no segments its index is made anew at each look-up: nothing is kept then.
  if (!segments_by_url_.empty()) known = found ? 1 : 2;
  return found;
}

SegFile* MarkovGraph::SegmentOf(const std::string& url) {
  if (!map_) return nullptr;
  if (segments_by_url_.empty()) {
    NetFileList& list = map_->Segments();
    for (NetFile* f = list.Last(); f; f = list.Previous(f))
      if (f->IsSegFile()) segments_by_url_.emplace(f->GetUrl(), static_cast<SegFile*>(f));
  }
  auto it = segments_by_url_.find(url);
  return it == segments_by_url_.end() ? nullptr : it->second;
}

int32_t MarkovGraph::LoadAhead(SegFile* seg) {
  fetching_ = true;
  const int32_t r = seg->LoadBuffer();
  fetching_ = false;
  // A segment still held costs nothing: only bytes really fetched count against the bound.
  if (r == kPlugPending) {
    fetched_bytes_ += seg->length();
    seg->set_unread_ahead(true);
  }
  if (r >= 0) seg->set_fetched_ahead(true);
  return r;
}

int32_t MarkovGraph::PreloadCheck() {
  if (fallback()) return PrefetchCheck();
  if (!current_ || !fetch_ || !has_prior_ || !mgr_ || mgr_->Streams().count() > 0 ||
      fetched_bytes_ >= kMarkovAheadBytes)
    return 0;
  ComputeUrgency(current_, 0.0f, 1.0f);
  float best = -1.0f;
  MarkovState* chosen = ChooseStateToPreload(current_, &best);
  if (!chosen) {
    dead_end_ = true;
    return PrefetchCheck();
  }
  SegFile* seg = SegmentOf(chosen->url);
  if (!seg) return 0;
  being_fetched_ = chosen;
  const int32_t r = LoadAhead(seg);
  if (r >= 0) facts(chosen).load_round = load_round_;
  return r == kPlugPending ? 1 : 0;
}

void MarkovGraph::PrefetchFileRequested(SegFile* seg) {
  if (!fallback() || !fetch_ || fetching_ || seg == last_requested_) return;
  if (last_requested_ && prefetch_position_ && seg->offset() >= last_requested_->offset() &&
      seg->offset() <= prefetch_position_->offset()) {
    last_requested_ = seg;
    return;
  }
  last_requested_ = prefetch_position_ = seg;
}

int32_t MarkovGraph::PrefetchCheck() {
  if (!fallback() || !last_requested_ || !prefetch_position_ || !fetch_ || !map_ || mgr_->Streams().count() > 0 ||
      fetched_bytes_ > kMarkovAheadBytes)
    return 0;
  NetFile* next = map_->Segments().Previous(prefetch_position_);
  if (!next || !next->IsSegFile()) return 0;
  // The fetched bytes start again at every segment the runtime asks for, so by that bound alone the
  // prefetch runs on ahead of a steady reader until the held segments' trim drops what it fetched before
  // the reader got there; what is fetched ahead and not read yet is held to the same bound.
  int64_t unread = 0;
  for (NetFile* f = map_->Segments().Last(); f; f = map_->Segments().Previous(f))
    if (f->IsSegFile() && static_cast<SegFile*>(f)->unread_ahead()) unread += static_cast<SegFile*>(f)->length();
  if (unread >= kMarkovAheadBytes) return 0;
  prefetch_position_ = static_cast<SegFile*>(next);
  return LoadAhead(prefetch_position_) == kPlugPending ? 1 : 0;
}

std::vector<uint8_t> MarkovGraph::WriteBinGraph(bool session_only) {
  std::vector<uint8_t> out;
  if (!write_ || states_.empty()) return out;
  ++round_;
  out.reserve(kMarkovReplyCapacity);
  PutU16(&out, kQabStamp);
  PutU16(&out, kQabVersion);
  PutU16(&out, session_only ? session_states_ : static_cast<uint16_t>(states_.size()));
  auto number = [&](const MarkovState* s) { return session_only ? s->session_number : s->number; };
  // Session numbers are given in the order of first requests: the records go in that order.
  std::vector<const MarkovState*> written;
  for (size_t i = 0; i < states_.size(); ++i) {
    const MarkovState& s = states_[i];
    if (!session_only || s.session_number != 0xFFFF) written.push_back(&s);
  }
  if (session_only)
    std::sort(written.begin(), written.end(),
              [](const MarkovState* a, const MarkovState* b) { return a->session_number < b->session_number; });
  for (const MarkovState* s : written) {
    std::string name = RelativeName(s->url);
    if (name.size() > 0xFFFF) name.resize(0xFFFF);
    PutU16(&out, number(s));
    PutU16(&out, static_cast<uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  // Transitions in a depth-first walk from the first state.
  struct Frame {
    MarkovState* state;
    size_t next;
  };
  std::vector<Frame> stack;
  MarkovState* first = &states_.front();
  first->visit_round = round_;
  stack.push_back({first, first->transitions.size()});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == 0) {
      stack.pop_back();
      continue;
    }
    const MarkovTransition* t = &f.state->transitions[--f.next];
    const bool skip = session_only && (t->session_count == 0 || t->from->session_number == 0xFFFF ||
                                       t->to->session_number == 0xFFFF);
    if (!skip) {
      PutU16(&out, number(t->from));
      PutU16(&out, number(t->to));
      PutU32(&out, session_only ? t->session_count : t->count);
      PutU32(&out, session_only ? t->session_delay : t->total_delay);
    }
    if (t->to->visit_round != round_) {
      t->to->visit_round = round_;
      stack.push_back({t->to, t->to->transitions.size()});
    }
  }
  PutU16(&out, kQabEnd);
  return out;
}

int32_t MarkovGraph::PostURL(const std::string& url, const std::vector<uint8_t>& data) {
  if (!mgr_) return kPlugFailed;
  const std::string request = BuildRequestUrl(url);
  std::string body;
  if (mgr_->IsIE() != 0) body = FormPostHeader(static_cast<uint32_t>(data.size()));
  body.append(reinterpret_cast<const char*>(data.data()), data.size());
  int32_t r = 0;
  if (!body.empty()) r = mgr_->PostURL(request.c_str(), nullptr, body.data(), static_cast<uint32_t>(body.size()), false);
  const std::string folder = MarkovSessionFolder(mgr_);
  if (!folder.empty()) plat::DeleteFileA((folder + "session.dat").c_str());
  session_id_ = 0;
  return r;
}

int32_t MarkovGraph::WriteGraph() {
  if (!write_ || !fetch_) return 0;
  fetch_ = false;
  const std::vector<uint8_t> data = WriteBinGraph(true);
  if (data.empty()) return 0;
  return PostURL(output_url_, data);
}

int32_t MarkovGraph::AppendSavedProbs() {
  if (output_url_.empty()) return 0;
  // Taken out first: nothing is posted when the map file goes.
  const std::string url = output_url_;
  const bool writing = write_ && fetch_;
  const std::vector<uint8_t> data = WriteBinGraph(true);
  output_url_.clear();
  write_ = false;
  const std::string folder = MarkovSessionFolder(mgr_);
  if (folder.empty()) return kPlugFailed;
  int32_t r = 0;
  if (writing && !data.empty() && url.size() <= kPrbMaxUrl) {
    std::vector<uint8_t> record;
    PutU16(&record, kPrbMagic);
    PutU32(&record, static_cast<uint32_t>(session_id_));
    PutU16(&record, static_cast<uint16_t>(url.size()));
    record.insert(record.end(), url.begin(), url.end());
    PutU32(&record, unique_id1_);
    PutU32(&record, unique_id2_);
    PutU32(&record, static_cast<uint32_t>(data.size()));
    record.insert(record.end(), data.begin(), data.end());
    if (!WriteWhole(folder + "session.prb", record, true)) {
      plat::DeleteFileA((folder + "session.prb").c_str());
      r = kPlugFailed;
    }
  }
  plat::DeleteFileA((folder + "session.dat").c_str());
  return r;
}

int32_t MarkovWriteSavedProbs(PluginMgrBase* manager) {
  const std::string folder = MarkovSessionFolder(manager);
  if (folder.empty()) return 0;
  const std::string path = folder + "session.prb";
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, &bytes)) return 0;
  int32_t result = 0;
  Reader r(bytes.data(), bytes.size());
  while (r.left() > 0) {
    uint16_t magic = 0, url_length = 0;
    uint32_t session = 0, id1 = 0, id2 = 0, length = 0;
    std::string url, data;
    if (!r.U16(&magic) || magic != kPrbMagic || !r.U32(&session) || !r.U16(&url_length) ||
        url_length > kPrbMaxUrl || !r.Bytes(url_length, &url) || !r.U32(&id1) || !r.U32(&id2) || !r.U32(&length) ||
        !r.Bytes(length, &data)) {
      result = kPlugFailed;
      break;
    }
    MarkovGraph replay;
    replay.SetForReplay(manager, url, static_cast<int32_t>(session), id1, id2);
    replay.ReadProbsFromBuffer(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()), false);
    const std::vector<uint8_t> again = replay.WriteBinGraph(false);
    if (!again.empty()) replay.PostURL(url, again);
  }
  plat::DeleteFileA(path.c_str());
  return result;
}

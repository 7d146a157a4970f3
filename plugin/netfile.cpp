/*
 * Keeps network files in circular doubly linked lists threaded through two links inside each file,
 * one for manager lists and one for map lists. A file can therefore sit in one list of each sort
 * at once, and entering another of the same sort moves it. Enter and Leave do all the linking and
 * keep the count and byte total in step; destroying a file unlinks it from both.
 */
#include "plugin/netfile.h"

#include <string>

#include "plugin/pluginmgr.h"
#include "plugin/ptrace.h"
#include "plugin/urlutil.h"

NetFile::NetFile(PluginMgrBase* manager) : manager_(manager) {
  manager_link_.file = this;
  map_link_.file = this;
  if (manager_) manager_->Default().AddHead(this);
}

NetFile::~NetFile() { NetFileUnlink(this); }

void NetFile::SetHeader(uint32_t total_size, uint32_t mod_date, NPStream* stream) {
  header_.known = true;
  header_.total_size = total_size;
  header_.mod_date = mod_date;
  header_.stream = stream;
}

void NetFileUnlink(NetFile* file) {
  if (!file) return;
  for (NetLink* link : {&file->manager_link(), &file->map_link()})
    if (link->list) link->list->Leave(*link);
}

NetFileList::NetFileList(ListKind kind) : kind_(kind) {
  sentinel_.next = &sentinel_;
  sentinel_.prev = &sentinel_;
}

NetFileList::~NetFileList() {
  // Files outlive a list only when their owner deletes them later; they must not point into it.
  while (sentinel_.next != &sentinel_) Leave(*sentinel_.next);
}

NetLink& NetFileList::LinkOf(NetFile* file) const { return UsesMapLink() ? file->map_link() : file->manager_link(); }

void NetFileList::Enter(NetFile* file, bool at_head) {
  if (!file) return;
  NetLink& link = LinkOf(file);
  // Leaving comes before the insertion point is read: a file re-added to its own tail would
  // otherwise be linked after itself.
  if (link.list) link.list->Leave(link);
  NetLink* after = at_head ? &sentinel_ : sentinel_.prev;
  link.prev = after;
  link.next = after->next;
  after->next->prev = &link;
  after->next = &link;
  link.list = this;
  // The length is stored at entry so that Leave subtracts the same amount even if the segment
  // length has changed since.
  link.counted = CountsBytes() ? file->SegmentLength() : 0;
  bytes_ += link.counted;
  ++count_;
}

void NetFileList::Leave(NetLink& link) {
  if (link.list != this) return;
  link.prev->next = link.next;
  link.next->prev = link.prev;
  link.next = link.prev = nullptr;
  link.list = nullptr;
  bytes_ -= link.counted;
  link.counted = 0;
  --count_;
}

void NetFileList::AddHead(NetFile* file) { Enter(file, true); }
void NetFileList::AddTail(NetFile* file) { Enter(file, false); }

void NetFileList::Remove(NetFile* file) {
  if (file) Leave(LinkOf(file));
}

void NetFileList::DeleteAll() {
  while (NetFile* file = First()) {
    // Unlinked first, so the destructor has only the file's other list left to leave.
    Remove(file);
    delete file;
  }
}

NetFile* NetFileList::Last() const { return sentinel_.prev == &sentinel_ ? nullptr : sentinel_.prev->file; }
NetFile* NetFileList::First() const { return sentinel_.next == &sentinel_ ? nullptr : sentinel_.next->file; }

NetFile* NetFileList::Previous(NetFile* file) const {
  // A file that has left this list has no neighbours here, so a loop that removes files must fetch
  // the next one beforehand.
  if (!Contains(file)) return nullptr;
  NetLink* p = LinkOf(file).prev;
  return p == &sentinel_ ? nullptr : p->file;
}

NetFile* NetFileList::Next(NetFile* file) const {
  if (!Contains(file)) return nullptr;
  NetLink* n = LinkOf(file).next;
  return n == &sentinel_ ? nullptr : n->file;
}

bool NetFileList::Contains(NetFile* file) const { return file && LinkOf(file).list == this; }

NetFile* NetFileList::FindById(int32_t net_id) const {
  for (NetFile* f = Last(); f; f = Previous(f))
    if (f->GetNetId() == net_id) return f;
  return nullptr;
}

namespace {
std::string Slashed(const char* url) {
  std::string s = url ? url : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
}  // namespace

// Searches from tail to head, treating backslashes as slashes. Filter 1 accepts only files without
// a stream, 2 only those with one, any other value both.
NetFile* NetFileList::FindByUrl(const char* url, int filter) const {
  const std::string wanted = Slashed(url);
  for (NetFile* f = Last(); f; f = Previous(f)) {
    if (filter == 1 && f->HasStream()) continue;
    if (filter == 2 && !f->HasStream()) continue;
    if (UrlEquals(Slashed(f->GetUrl()).c_str(), wanted.c_str())) return f;
  }
  return nullptr;
}

void ErrorList::Append(NetFile* file) {
  // New errors enter at the head, so the tail is the oldest. With a limit of 0 that is the file
  // just added, which is deleted before this returns.
  Enter(file, true);
  if (count() <= limit_) return;
  NetFile* oldest = Last();
  TracePrint("ErrorList::Append: reached limit '%d', 1st item discarded", limit_);
  // Taken off the list the file would belong nowhere and never be freed: it is deleted.
  Remove(oldest);
  delete oldest;
}

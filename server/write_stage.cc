/*
 * Passes requests between two threads through a fixed ring under one mutex: Push fills the slot
 * behind the last request, Run answers slots in order, and Take empties them from the head. The
 * counters mark which slots are answered, waiting or free, and so which thread may touch each.
 */
#include "server/write_stage.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "server/file_service.h"

namespace server {

bool WriteStage::Start(size_t stack_bytes) {
  if (started_) return true;
  ready_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ready_fd_ < 0) return false;
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    pthread_attr_setstacksize(&attr, stack_bytes);
    ok = pthread_create(
             &thread_, &attr,
             [](void* stage) -> void* {
               static_cast<WriteStage*>(stage)->Run();
               return nullptr;
             },
             this) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    close(ready_fd_);
    ready_fd_ = -1;
    return false;
  }
  started_ = true;
  return true;
}

void WriteStage::Push(uint16_t op, std::string* payload) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With head_ 2 and count_ 2 at depth 3, the request goes into slot (2 + 2) % 3 = 1.
    Item& item = ring_[(head_ + count_) % kDepth];
    item.op = op;
    item.payload.swap(*payload);
    ++count_;
  }
  cv_.notify_all();
}

size_t WriteStage::room() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kDepth - count_;
}

size_t WriteStage::in_flight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count_;
}

bool WriteStage::Take(bool wait, Answer* answer) {
  std::unique_lock<std::mutex> lock(mu_);
  if (wait) cv_.wait(lock, [this] { return done_ > 0 || count_ == 0; });
  if (done_ == 0) return false;
  Item& item = ring_[head_];
  answer->ok = item.answer.ok;
  answer->code = item.answer.code;
  answer->reply.swap(item.answer.reply);
  head_ = (head_ + 1) % kDepth;
  --count_;
  --done_;
  return true;
}

// One read resets the eventfd's counter, however many answers it held. Clear before draining with
// Take, or an answer finished in between loses its wake-up.
void WriteStage::Clear() {
  uint64_t n;
  ssize_t ignored = read(ready_fd_, &n, sizeof n);
  (void)ignored;
}

void WriteStage::Finish() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined before the close, since Run writes to ready_fd_ after its last answers.
  pthread_join(thread_, nullptr);
  close(ready_fd_);
  ready_fd_ = -1;
  started_ = false;
}

void WriteStage::Run() {
  for (;;) {
    Item* item;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || done_ < count_; });
      if (done_ == count_) return;  // stopping, and everything is answered
      item = &ring_[(head_ + done_) % kDepth];
    }
    // Worked on without the lock, so Push can go on meanwhile; Take cannot reach this slot until
    // done_ counts it.
    Answer& a = item->answer;
    a.ok = !broken_ && session_->Handle(item->op, item->payload, &a.code, &a.reply);
    // Once true it stays true, because the && above then skips Handle.
    broken_ = !a.ok;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++done_;
    }
    cv_.notify_all();
    const uint64_t one = 1;
    ssize_t ignored = write(ready_fd_, &one, sizeof one);
    (void)ignored;
  }
}

}  // namespace server

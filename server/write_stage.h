// The second stage of a connection: its write requests run on a thread of
// their own, one after the other in the order they came, while the
// connection's thread receives (and deciphers) the requests behind them.
//
//   WriteStage stage(&session);
//   if (stage.Start()) ...                // false: the connection stays serial
//   stage.Push(op, &payload);             // only while stage.room() > 0
//   WriteStage::Answer a;
//   while (stage.Take(/*wait=*/false, &a)) send a's reply ...
//
// The connection's thread hands over only writes, and calls the session
// itself only while nothing is in flight (Take until in_flight() is 0), so
// the session is never used by both threads at once and every other request
// sees the writes before it. Answers come in the order the requests went in.
// A request the session finds malformed ends the work: the requests handed
// over after it are answered "not ok" without being run, as a connection
// that ends at the malformed one would have left them. Finish (and the
// destructor) run what was handed over before returning.
#ifndef KX_SERVER_WRITE_STAGE_H_
#define KX_SERVER_WRITE_STAGE_H_

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace server {

class Session;

class WriteStage {
 public:
  // Requests handed over and not yet taken back, at most.
  static constexpr size_t kDepth = 3;

  struct Answer {
    bool ok = false;  // false: the request was malformed (or came after one)
    uint16_t code = 0;
    std::string reply;
  };

  explicit WriteStage(Session* session) : session_(session) {}
  ~WriteStage() { Finish(); }
  WriteStage(const WriteStage&) = delete;
  WriteStage& operator=(const WriteStage&) = delete;

  // Starts the thread (with a stack of `stack_bytes`) and the descriptor
  // that tells of answers. False when either cannot be had.
  bool Start(size_t stack_bytes);
  bool started() const { return started_; }

  // Hands over a request; *payload is taken (and given the room of an
  // earlier one in exchange). Only while room() > 0.
  void Push(uint16_t op, std::string* payload);
  size_t room() const;
  size_t in_flight() const;

  // The answer of the oldest request handed over, into *answer (its reply
  // swapped in); with `wait` once it is done, else false when it is not yet
  // done or nothing is in flight.
  bool Take(bool wait, Answer* answer);

  // Readable whenever an answer was done since the last Clear().
  int ready_fd() const { return ready_fd_; }
  void Clear();

  // Runs what was handed over, then ends the thread.
  void Finish();

 private:
  struct Item {
    uint16_t op = 0;
    std::string payload;
    Answer answer;
  };
  void Run();

  Session* session_;
  bool started_ = false;
  pthread_t thread_{};
  int ready_fd_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::array<Item, kDepth> ring_;
  size_t head_ = 0;   // the oldest request not taken back
  size_t count_ = 0;  // handed over and not taken back
  size_t done_ = 0;   // of those, answered (the first done_ from head_)
  bool stopping_ = false;
  bool broken_ = false;  // a malformed request was met (the stage's own)
};

}  // namespace server

#endif  // KX_SERVER_WRITE_STAGE_H_

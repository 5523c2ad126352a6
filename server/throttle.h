// Log-in throttling, shared by the file service and the KVRQ: a delay that
// grows with the refused log-ins of a user name and of a source address,
// and a lock-out once either has too many refusals in a row.
//
//   LoginThrottle::Ticket t = throttle.Admit(user, address);
//   if (t.locked) refuse at once (no password is checked)
//   else wait t.wait_ms, check the password, then
//   throttle.Refused(user, address) or throttle.Accepted(user, address)
//
// Each name and each address has its own record: its count of refusals in
// a row, the earliest time of its next attempt and the end of its
// lock-out. The first refusal delays the next attempt by
// Settings::delay_ms, each further one doubles that up to delay_max_ms;
// Admit gives each caller its turn, so attempts on many connections at
// once are spread out as one after the other. An attempt whose turn is
// further away than delay_max_ms is refused as locked. After
// lockout_failures refusals in a row the name or address is locked out for
// lockout_seconds; then its count starts again at 0. A successful log-in
// clears the records of its name and address. Records are bounded
// (kMaxRecords): the oldest clean ones go first.
#ifndef KX_SERVER_THROTTLE_H_
#define KX_SERVER_THROTTLE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace server {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    int delay_ms = 250;
    int delay_max_ms = 8000;
    int lockout_failures = 10;
    int lockout_seconds = 300;
  };
  struct Ticket {
    bool locked = false;
    int wait_ms = 0;       // to wait before checking the password
    int seconds_left = 0;  // of the lock-out, when locked
  };
  struct Counters {
    uint64_t admitted = 0;  // attempts whose password was checked
    uint64_t locked = 0;    // attempts refused without a check
    uint64_t waited_ms = 0; // delays handed out in total
  };

  static constexpr size_t kMaxRecords = 65536;

  LoginThrottle() = default;
  void Configure(const Settings& settings);
  // Tests: the time source.
  void SetClockForTesting(std::function<Clock::time_point()> now);

  Ticket Admit(const std::string& user, uint32_t address);
  void Refused(const std::string& user, uint32_t address);
  void Accepted(const std::string& user, uint32_t address);
  Counters counters();

 private:
  struct Record {
    int failures = 0;
    Clock::time_point next{};         // earliest next attempt
    Clock::time_point locked_until{};
    Clock::time_point touched{};
  };
  Record& Find(const std::string& key, Clock::time_point now);
  int DelayAfter(int failures) const;
  void Fail(Record& r, Clock::time_point now);
  Clock::time_point Now() const;

  std::mutex mu_;
  Settings settings_;
  std::function<Clock::time_point()> now_;
  std::map<std::string, Record> records_;
  Counters counters_;
};

// The dotted text of a host-order IPv4 address.
std::string AddressText(uint32_t address);

}  // namespace server

#endif  // KX_SERVER_THROTTLE_H_

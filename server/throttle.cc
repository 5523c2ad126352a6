/*
 * Turns the recent history of a user name and of a source address into a wait or a refusal for
 * each log-in attempt. Admit looks up both records, takes the later of their two turns and books
 * the next one; it only returns the wait, and the caller sits it out and then reports through
 * Refused or Accepted. The private helpers take no lock and count on the public method holding
 * mu_.
 */
#include "server/throttle.h"

#include <algorithm>

namespace server {

std::string AddressText(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

void LoginThrottle::Configure(const Settings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  settings_ = settings;
}

void LoginThrottle::SetClockForTesting(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = std::move(now);
}

LoginThrottle::Clock::time_point LoginThrottle::Now() const {
  return now_ ? now_() : Clock::now();
}

// The doubling stops at the cap, so a long run of refusals cannot overflow d. With 100 and 800 ms,
// 1, 2, 3 and 4 failures give 100, 200, 400 and 800, and 5 still gives 800.
int LoginThrottle::DelayAfter(int failures) const {
  if (failures <= 0) return 0;
  long long d = settings_.delay_ms;
  for (int i = 1; i < failures && d < settings_.delay_max_ms; ++i) d *= 2;
  return static_cast<int>(std::min<long long>(d, settings_.delay_max_ms));
}

LoginThrottle::Record& LoginThrottle::Find(const std::string& key, Clock::time_point now) {
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= kMaxRecords) {
      // Room for the new one: the oldest record that holds no lock-out.
      auto oldest = records_.end();
      for (auto r = records_.begin(); r != records_.end(); ++r) {
        // A record touched at `now` is passed over because Admit may hold a pointer to it from the
        // Find just before.
        if (r->second.locked_until > now || r->second.touched >= now) continue;
        if (oldest == records_.end() || r->second.touched < oldest->second.touched) oldest = r;
      }
      if (oldest == records_.end()) oldest = records_.begin();
      records_.erase(oldest);
    }
    it = records_.emplace(key, Record{}).first;
  }
  Record& r = it->second;
  // A default locked_until means no lock-out was set. Without that test each lookup would reset
  // the record and no count could grow.
  if (r.locked_until != Clock::time_point{} && r.locked_until <= now) {
    // The lock-out is over: the count starts again.
    r = Record{};
  }
  r.touched = now;
  return r;
}

LoginThrottle::Ticket LoginThrottle::Admit(const std::string& user, uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Now();
  Record* records[2] = {&Find("u:" + user, now), &Find("a:" + AddressText(address), now)};
  Ticket t;
  Clock::time_point start = now;
  for (Record* r : records) {
    if (r->locked_until > now) {
      t.locked = true;
      t.seconds_left = std::max<int>(
          t.seconds_left, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                               r->locked_until - now)
                                               .count()) +
                              1);
    }
    start = std::max(start, r->next);
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(start - now);
  // Returning before the booking below means a refused attempt takes no turn and does not push
  // later ones further back.
  if (!t.locked && wait.count() > settings_.delay_max_ms) {
    t.locked = true;  // too many attempts waiting their turn
    t.seconds_left = static_cast<int>(wait.count() / 1000) + 1;
  }
  if (t.locked) {
    ++counters_.locked;
    return t;
  }
  t.wait_ms = static_cast<int>(wait.count());
  // The turn is taken: the next attempt on a name or address with
  // refusals comes after this one's delay.
  for (Record* r : records) {
    // With one refusal and a 100 ms delay, four attempts at once get 100, 200, 300 and 400 ms.
    if (r->failures > 0) r->next = start + std::chrono::milliseconds(DelayAfter(r->failures));
  }
  ++counters_.admitted;
  counters_.waited_ms += static_cast<uint64_t>(t.wait_ms);
  return t;
}

void LoginThrottle::Fail(Record& r, Clock::time_point now) {
  ++r.failures;
  // The later time is kept, so turns already booked by Admit are not pulled forward.
  r.next = std::max(r.next, now + std::chrono::milliseconds(DelayAfter(r.failures)));
  if (r.failures >= settings_.lockout_failures) {
    r.locked_until = now + std::chrono::seconds(settings_.lockout_seconds);
  }
}

void LoginThrottle::Refused(const std::string& user, uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Now();
  Fail(Find("u:" + user, now), now);
  Fail(Find("a:" + AddressText(address), now), now);
}

void LoginThrottle::Accepted(const std::string& user, uint32_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.erase("u:" + user);
  records_.erase("a:" + AddressText(address));
}

LoginThrottle::Counters LoginThrottle::counters() {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

}  // namespace server

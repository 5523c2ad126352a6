// A drive double for tests: wraps another backend (usually a local drive on a
// temporary directory) and makes chosen calls fail with a chosen DOS error,
// e.g. "fail the 3rd write with error 5". Handle I/O on it is not buffered,
// so every DOS read and write reaches it as one call.
//
//   auto drive = std::make_unique<dos::FaultDrive>(dos::MakeLocalBackend(dir));
//   dos::FaultDrive* faults = drive.get();
//   dos::MountDrive(3, std::move(drive));        // D:
//   faults->FailNth(dos::FaultDrive::Op::kWrite, 3, dos::kAccessDenied);
#ifndef KX_DOS_FAULT_DRIVE_H_
#define KX_DOS_FAULT_DRIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/forwarding_drive.h"

namespace dos {

class FaultDrive : public ForwardingDrive {
 public:
  enum class Op {
    kOpen, kRead, kWrite, kSeek, kClose, kFlush, kSetDateTime, kGetEntry, kSetAttributes,
    kDelete, kRemoveName, kRename, kMakeDirectory, kRemoveDirectory, kList, kFreeSpace, kCount
  };

  explicit FaultDrive(std::unique_ptr<DriveBackend> inner);

  // The nth call of `op` from now on (1 = the next) fails with `error`.
  void FailNth(Op op, int n, uint16_t error);
  // Every call of `op` from the nth from now on fails with `error`.
  void FailFrom(Op op, int n, uint16_t error);
  // Forgets every planned failure.
  void Clear();
  // Calls of `op` so far (failed ones included).
  int Calls(Op op) const;
  // Reports this free space instead of the inner drive's.
  void SetFreeSpace(const DiskFree& free) { free_ = free; }
  // Turns the DOS layer's handle buffering back on (off by default).
  void SetBuffered(bool buffered) { buffered_ = buffered; }
  // Lets only `bytes` more bytes be written (all files together): a write
  // that does not fit writes the part that fits and reports it (short
  // writes), or writes nothing and fails with DOS error 39 (disk full).
  void LimitWrites(uint64_t bytes, bool short_writes);
  // Reports the drive as a network drive (or not).
  void SetNetwork(bool network) { network_ = network; }

  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<BackendFile>* file) override;
  uint16_t GetEntry(const std::string& path, DirEntry* entry) override;
  uint16_t SetAttributes(const std::string& path, uint8_t attributes) override;
  uint16_t Delete(const std::string& path) override;
  uint16_t RemoveName(const std::string& path) override;
  uint16_t Rename(const std::string& from, const std::string& to) override;
  uint16_t MakeDirectory(const std::string& path) override;
  uint16_t RemoveDirectory(const std::string& path) override;
  uint16_t List(const std::string& dir, std::vector<DirEntry>* out) override;
  uint16_t FreeSpace(DiskFree* out) override;
  bool Buffered() const override { return buffered_; }
  bool IsNetwork() const override { return network_; }

  // The planned failures, the call counts and the write limit, shared with
  // the files this drive opens (which may outlive it, as handles outlive a
  // drive that is mounted over).
  struct Faults {
    struct Plan {
      Op op;
      int at;        // call number that fails (absolute)
      bool onwards;  // and every later one
      uint16_t error;
    };
    std::vector<Plan> plans;
    int calls[static_cast<int>(Op::kCount)] = {};
    std::optional<uint64_t> write_budget;
    bool short_writes = false;

    // Counts a call of `op`; returns the planned error or 0.
    uint16_t Hit(Op op);
    // Of a write of `n` bytes, how many the write limit lets through (all
    // without a limit); *short_write tells whether the rest is cut off
    // silently (a short write) rather than refused with disk full.
    uint32_t TakeWriteBudget(uint32_t n, bool* short_write);
  };

 private:
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
  std::optional<DiskFree> free_;
  bool buffered_ = false;
  bool network_ = false;
};

}  // namespace dos

#endif  // KX_DOS_FAULT_DRIVE_H_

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
    kDelete, kRename, kMakeDirectory, kRemoveDirectory, kList, kFreeSpace, kCount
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

  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<BackendFile>* file) override;
  uint16_t GetEntry(const std::string& path, DirEntry* entry) override;
  uint16_t SetAttributes(const std::string& path, uint8_t attributes) override;
  uint16_t Delete(const std::string& path) override;
  uint16_t Rename(const std::string& from, const std::string& to) override;
  uint16_t MakeDirectory(const std::string& path) override;
  uint16_t RemoveDirectory(const std::string& path) override;
  uint16_t List(const std::string& dir, std::vector<DirEntry>* out) override;
  uint16_t FreeSpace(DiskFree* out) override;
  bool Buffered() const override { return buffered_; }

  // Counts a call of `op`; returns the planned error or 0. Used by the files
  // this drive opens.
  uint16_t Hit(Op op);

 private:
  struct Plan {
    Op op;
    int at;        // call number that fails (absolute)
    bool onwards;  // and every later one
    uint16_t error;
  };
  std::vector<Plan> plans_;
  int calls_[static_cast<int>(Op::kCount)] = {};
  std::optional<DiskFree> free_;
  bool buffered_ = false;
};

}  // namespace dos

#endif  // KX_DOS_FAULT_DRIVE_H_

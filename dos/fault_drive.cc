/*
 * Puts planned failures in front of a real backend. Each intercepted call, on the drive or on a
 * file it opened, first goes through Faults::Hit, which counts it and may return an error; only
 * otherwise does it reach the inner object. Open wraps the inner file in a FaultFile holding the
 * same Faults, so counts, plans and the write limit span all files of the drive.
 */
#include "dos/fault_drive.h"

namespace dos {
namespace {

class FaultFile : public ForwardingFile {
 public:
  FaultFile(std::shared_ptr<FaultDrive::Faults> faults, std::unique_ptr<BackendFile> inner)
      : ForwardingFile(std::move(inner)), faults_(std::move(faults)) {}

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    uint16_t e = faults_->Hit(FaultDrive::Op::kRead);
    return e ? e : inner_->Read(buf, n, got);
  }
  uint16_t Write(const void* buf, uint32_t n, uint32_t* put) override {
    // A planned failure is checked before the limit, so it uses up none of the write budget.
    uint16_t e = faults_->Hit(FaultDrive::Op::kWrite);
    if (e) {
      *put = 0;
      return e;
    }
    bool short_write = false;
    const uint32_t fits = faults_->TakeWriteBudget(n, &short_write);
    // Too little budget without short writes refuses the whole write; with short writes the part
    // that fits goes on to the inner file, even if it is 0 bytes.
    if (fits < n && !short_write) {
      *put = 0;
      return kHandleDiskFull;
    }
    return inner_->Write(buf, fits, put);
  }
  uint16_t Seek(int64_t offset, SeekOrigin origin, uint32_t* pos) override {
    uint16_t e = faults_->Hit(FaultDrive::Op::kSeek);
    return e ? e : inner_->Seek(offset, origin, pos);
  }
  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    uint16_t e = faults_->Hit(FaultDrive::Op::kSetDateTime);
    return e ? e : inner_->SetDateTime(date, time);
  }
  uint16_t Flush() override {
    uint16_t e = faults_->Hit(FaultDrive::Op::kFlush);
    return e ? e : inner_->Flush();
  }
  uint16_t Close() override {
    uint16_t e = faults_->Hit(FaultDrive::Op::kClose);
    uint16_t c = inner_->Close();  // the file is released either way
    return e ? e : c;
  }

 private:
  std::shared_ptr<FaultDrive::Faults> faults_;
};

}  // namespace

// Reads the member inner_, which the base class has already filled; the parameter `inner` has been
// moved from by then.
FaultDrive::FaultDrive(std::unique_ptr<DriveBackend> inner)
    : ForwardingDrive(std::move(inner)), network_(inner_->IsNetwork()) {}

void FaultDrive::LimitWrites(uint64_t bytes, bool short_writes) {
  faults_->write_budget = bytes;
  faults_->short_writes = short_writes;
}

// The plan stores an absolute call number: after 5 calls, n = 3 plans call 8. Plans are added to
// earlier ones, not put in their place.
void FaultDrive::FailNth(Op op, int n, uint16_t error) {
  faults_->plans.push_back({op, faults_->calls[static_cast<int>(op)] + n, false, error});
}

void FaultDrive::FailFrom(Op op, int n, uint16_t error) {
  faults_->plans.push_back({op, faults_->calls[static_cast<int>(op)] + n, true, error});
}

// Drops the plans only: call counts, the write limit and a set free space stay.
void FaultDrive::Clear() { faults_->plans.clear(); }

int FaultDrive::Calls(Op op) const { return faults_->calls[static_cast<int>(op)]; }

// Counts before matching, so the first call is number 1. If several plans match, the earliest
// added decides. A one-time plan stays in the list but cannot match again, as the count only
// grows.
uint16_t FaultDrive::Faults::Hit(Op op) {
  int n = ++calls[static_cast<int>(op)];
  for (const Plan& p : plans) {
    if (p.op == op && (n == p.at || (p.onwards && n > p.at))) return p.error;
  }
  return kOk;
}

// A write that passes the limit empties the budget even if the caller then refuses it. With 188
// bytes left, a refused write of 512 leaves 0, and a later write of 1 byte is refused too.
uint32_t FaultDrive::Faults::TakeWriteBudget(uint32_t n, bool* short_write) {
  *short_write = short_writes;
  if (!write_budget) return n;
  if (n <= *write_budget) {
    *write_budget -= n;
    return n;
  }
  // The cast loses nothing: the budget is below `n` here, and `n` has 32 bits.
  const uint32_t fits = static_cast<uint32_t>(*write_budget);
  *write_budget = 0;
  return fits;
}

uint16_t FaultDrive::Open(const std::string& path, uint8_t mode, Disposition disp,
                          uint8_t attributes, std::unique_ptr<BackendFile>* file) {
  // A failure planned here comes before the inner open, so no file is created or truncated.
  uint16_t e = faults_->Hit(Op::kOpen);
  if (e) return e;
  std::unique_ptr<BackendFile> inner;
  if ((e = inner_->Open(path, mode, disp, attributes, &inner)) != kOk) return e;
  *file = std::make_unique<FaultFile>(faults_, std::move(inner));
  return kOk;
}

uint16_t FaultDrive::GetEntry(const std::string& path, DirEntry* entry) {
  uint16_t e = faults_->Hit(Op::kGetEntry);
  return e ? e : inner_->GetEntry(path, entry);
}

uint16_t FaultDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  uint16_t e = faults_->Hit(Op::kSetAttributes);
  return e ? e : inner_->SetAttributes(path, attributes);
}

uint16_t FaultDrive::Delete(const std::string& path) {
  uint16_t e = faults_->Hit(Op::kDelete);
  return e ? e : inner_->Delete(path);
}

uint16_t FaultDrive::RemoveName(const std::string& path) {
  uint16_t e = faults_->Hit(Op::kRemoveName);
  return e ? e : inner_->RemoveName(path);
}

uint16_t FaultDrive::Rename(const std::string& from, const std::string& to) {
  uint16_t e = faults_->Hit(Op::kRename);
  return e ? e : inner_->Rename(from, to);
}

uint16_t FaultDrive::MakeDirectory(const std::string& path) {
  uint16_t e = faults_->Hit(Op::kMakeDirectory);
  return e ? e : inner_->MakeDirectory(path);
}

uint16_t FaultDrive::RemoveDirectory(const std::string& path) {
  uint16_t e = faults_->Hit(Op::kRemoveDirectory);
  return e ? e : inner_->RemoveDirectory(path);
}

uint16_t FaultDrive::List(const std::string& dir, std::vector<DirEntry>* out) {
  uint16_t e = faults_->Hit(Op::kList);
  return e ? e : inner_->List(dir, out);
}

// A planned error wins over a free space set by the test, which in turn wins over the inner
// drive's.
uint16_t FaultDrive::FreeSpace(DiskFree* out) {
  uint16_t e = faults_->Hit(Op::kFreeSpace);
  if (e) return e;
  if (free_) {
    *out = *free_;
    return kOk;
  }
  return inner_->FreeSpace(out);
}

}  // namespace dos

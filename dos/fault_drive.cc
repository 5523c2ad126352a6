#include "dos/fault_drive.h"

namespace dos {
namespace {

class FaultFile : public ForwardingFile {
 public:
  FaultFile(FaultDrive* drive, std::unique_ptr<BackendFile> inner)
      : ForwardingFile(std::move(inner)), drive_(drive) {}

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kRead);
    return e ? e : inner_->Read(buf, n, got);
  }
  uint16_t Write(const void* buf, uint32_t n, uint32_t* put) override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kWrite);
    if (e) {
      *put = 0;
      return e;
    }
    return inner_->Write(buf, n, put);
  }
  uint16_t Seek(int64_t offset, SeekOrigin origin, uint32_t* pos) override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kSeek);
    return e ? e : inner_->Seek(offset, origin, pos);
  }
  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kSetDateTime);
    return e ? e : inner_->SetDateTime(date, time);
  }
  uint16_t Flush() override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kFlush);
    return e ? e : inner_->Flush();
  }
  uint16_t Close() override {
    uint16_t e = drive_->Hit(FaultDrive::Op::kClose);
    uint16_t c = inner_->Close();  // the file is released either way
    return e ? e : c;
  }

 private:
  FaultDrive* drive_;
};

}  // namespace

FaultDrive::FaultDrive(std::unique_ptr<DriveBackend> inner) : ForwardingDrive(std::move(inner)) {}

void FaultDrive::FailNth(Op op, int n, uint16_t error) {
  plans_.push_back({op, calls_[static_cast<int>(op)] + n, false, error});
}

void FaultDrive::FailFrom(Op op, int n, uint16_t error) {
  plans_.push_back({op, calls_[static_cast<int>(op)] + n, true, error});
}

void FaultDrive::Clear() { plans_.clear(); }

int FaultDrive::Calls(Op op) const { return calls_[static_cast<int>(op)]; }

uint16_t FaultDrive::Hit(Op op) {
  int n = ++calls_[static_cast<int>(op)];
  for (const Plan& p : plans_) {
    if (p.op == op && (n == p.at || (p.onwards && n > p.at))) return p.error;
  }
  return kOk;
}

uint16_t FaultDrive::Open(const std::string& path, uint8_t mode, Disposition disp,
                          uint8_t attributes, std::unique_ptr<BackendFile>* file) {
  uint16_t e = Hit(Op::kOpen);
  if (e) return e;
  std::unique_ptr<BackendFile> inner;
  if ((e = inner_->Open(path, mode, disp, attributes, &inner)) != kOk) return e;
  *file = std::make_unique<FaultFile>(this, std::move(inner));
  return kOk;
}

uint16_t FaultDrive::GetEntry(const std::string& path, DirEntry* entry) {
  uint16_t e = Hit(Op::kGetEntry);
  return e ? e : inner_->GetEntry(path, entry);
}

uint16_t FaultDrive::SetAttributes(const std::string& path, uint8_t attributes) {
  uint16_t e = Hit(Op::kSetAttributes);
  return e ? e : inner_->SetAttributes(path, attributes);
}

uint16_t FaultDrive::Delete(const std::string& path) {
  uint16_t e = Hit(Op::kDelete);
  return e ? e : inner_->Delete(path);
}

uint16_t FaultDrive::Rename(const std::string& from, const std::string& to) {
  uint16_t e = Hit(Op::kRename);
  return e ? e : inner_->Rename(from, to);
}

uint16_t FaultDrive::MakeDirectory(const std::string& path) {
  uint16_t e = Hit(Op::kMakeDirectory);
  return e ? e : inner_->MakeDirectory(path);
}

uint16_t FaultDrive::RemoveDirectory(const std::string& path) {
  uint16_t e = Hit(Op::kRemoveDirectory);
  return e ? e : inner_->RemoveDirectory(path);
}

uint16_t FaultDrive::List(const std::string& dir, std::vector<DirEntry>* out) {
  uint16_t e = Hit(Op::kList);
  return e ? e : inner_->List(dir, out);
}

uint16_t FaultDrive::FreeSpace(DiskFree* out) {
  uint16_t e = Hit(Op::kFreeSpace);
  if (e) return e;
  if (free_) {
    *out = *free_;
    return kOk;
  }
  return inner_->FreeSpace(out);
}

}  // namespace dos

// Base classes for drive doubles: a drive (and the files it opens) that hands
// every call to an inner backend. A double derives from them and overrides
// only the calls it changes.
#ifndef KX_DOS_FORWARDING_DRIVE_H_
#define KX_DOS_FORWARDING_DRIVE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace dos {

// Owns the inner file and passes its error codes and results on unchanged. Finish is not among the
// overrides, so that call gets the base class's version.
class ForwardingFile : public BackendFile {
 public:
  // `inner` must not be null: calls are passed on without a check.
  explicit ForwardingFile(std::unique_ptr<BackendFile> inner) : inner_(std::move(inner)) {}

  uint16_t Read(void* buf, uint32_t n, uint32_t* got) override { return inner_->Read(buf, n, got); }
  uint16_t Write(const void* buf, uint32_t n, uint32_t* put) override {
    return inner_->Write(buf, n, put);
  }
  uint16_t Seek(int64_t offset, SeekOrigin origin, uint32_t* pos) override {
    return inner_->Seek(offset, origin, pos);
  }
  uint16_t GetDateTime(uint16_t* date, uint16_t* time) override {
    return inner_->GetDateTime(date, time);
  }
  uint16_t SetDateTime(uint16_t date, uint16_t time) override {
    return inner_->SetDateTime(date, time);
  }
  uint16_t Flush() override { return inner_->Flush(); }
  // Closing does not release the inner object; that happens when the wrapper is destroyed.
  uint16_t Close() override { return inner_->Close(); }
  uint16_t Identity(std::string* key) override { return inner_->Identity(key); }

 protected:
  std::unique_ptr<BackendFile> inner_;
};

// DeleteUnlessHeld is left to the base class, whose version calls GetEntry, FileKey, Delete and
// RemoveName on the wrapper, so a double's overrides of these take part in it. ReadAtOnce and
// CreateAtOnce are not overridden here either.
class ForwardingDrive : public DriveBackend {
 public:
  explicit ForwardingDrive(std::unique_ptr<DriveBackend> inner) : inner_(std::move(inner)) {}

  uint16_t Open(const std::string& path, uint8_t mode, Disposition disp, uint8_t attributes,
                std::unique_ptr<BackendFile>* file) override {
    // The file handed back is the inner drive's own, not wrapped. A double that wants to change
    // reads or writes overrides Open and puts a ForwardingFile subclass around `*file`.
    return inner_->Open(path, mode, disp, attributes, file);
  }
  // Keys from here are compared with those of BackendFile::Identity, so a double that changes one
  // has to keep the other in step.
  uint16_t FileKey(const std::string& path, std::string* key) override {
    return inner_->FileKey(path, key);
  }
  uint16_t GetEntry(const std::string& path, DirEntry* entry) override {
    return inner_->GetEntry(path, entry);
  }
  uint16_t SetAttributes(const std::string& path, uint8_t attributes) override {
    return inner_->SetAttributes(path, attributes);
  }
  uint16_t Delete(const std::string& path) override { return inner_->Delete(path); }
  uint16_t RemoveName(const std::string& path) override { return inner_->RemoveName(path); }
  uint16_t Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  uint16_t MakeDirectory(const std::string& path) override { return inner_->MakeDirectory(path); }
  uint16_t RemoveDirectory(const std::string& path) override {
    return inner_->RemoveDirectory(path);
  }
  uint16_t List(const std::string& dir, std::vector<DirEntry>* out) override {
    return inner_->List(dir, out);
  }
  uint16_t ListUnnamed(const std::string& dir, std::vector<std::string>* out) override {
    return inner_->ListUnnamed(dir, out);
  }
  uint16_t ListSubdirectories(const std::string& dir, std::vector<std::string>* out) override {
    return inner_->ListSubdirectories(dir, out);
  }
  uint16_t Resolve(const std::string& path, std::string* stored) override {
    return inner_->Resolve(path, stored);
  }
  uint16_t FreeSpace(DiskFree* out) override { return inner_->FreeSpace(out); }
  // Decides who guards open files: when true, HeldKeys returns an empty list and IsFileOpen
  // returns false, which leaves conflicts to the drive.
  bool EnforcesSharing() const override { return inner_->EnforcesSharing(); }
  bool IsNetwork() const override { return inner_->IsNetwork(); }
  std::string HostRoot() const override { return inner_->HostRoot(); }
  // Read once for each handle, when it is entered, so a later change affects only new opens.
  bool Buffered() const override { return inner_->Buffered(); }

 protected:
  std::unique_ptr<DriveBackend> inner_;
};

}  // namespace dos

#endif  // KX_DOS_FORWARDING_DRIVE_H_

// Whatever a server answers, the client neither crashes nor reads past a
// reply: the input is the byte stream of a server's replies, and every
// operation of the client and of a network drive takes its reply from it.
// (The log-in is left out: its replies are checked before any key is
// derived, and the derivation's cost is the server's to choose.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "fsclient/network_drive.h"
#include "fsclient/remote_client.h"
#include "fsclient/session.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  int sv[2];  // the replies end where the input does
  if (!fuzzsupport::SentStream(data, size, 4 * 1024 * 1024, &sv[0], &sv[1])) return 0;

  auto session = std::make_shared<fsclient::Session>();
  session->AdoptForTesting(sv[0], "FS1");
  fsclient::RemoteFileServerClient client;
  client.AdoptForTesting(1, "FS1", session);

  fsproto::ServerDescription description;
  client.GetServerDescription(1, &description);
  fsproto::ConnectionInfo info;
  client.GetConnectionInfo(1, fsproto::kConnectionInfoSize, &info);
  uint32_t id = 0;
  fsproto::BinderyObject object;
  client.ScanBinderyObject(1, "*", fsproto::kKvrqObjectType, &id, &object);
  fsproto::PropertyValue value;
  client.ReadPropertyValue(1, "FS1", fsproto::kKvrqObjectType, fsproto::kNetAddressProperty, 1,
                           &value);
  uint16_t handle = 0;
  client.AllocateDirHandle(1, 0, "SYS:", &handle);
  uint32_t sequence = 0xFFFFFFFF;
  fsproto::EntryInfo entry;
  client.ScanEntry(1, handle, fsproto::kSearchAnySubdirectory, &sequence, "*", &entry);
  client.SetEntryInfo(1, handle, 0xFF, sequence, fsproto::kChangeAttributes, entry);
  uint16_t file_sequence = 0xFFFF;
  fsproto::FileInfo file;
  client.ScanFileInfo(1, handle, "*", fsproto::kSearchFilesHiddenSystem, &file_sequence, &file);
  client.SetFileInfo(1, 0, "SYS:F", fsproto::kSearchFilesHiddenSystem, file);
  client.EraseFiles(1, handle, "*", fsproto::kSearchPlainFiles);
  client.DeleteDirectory(1, 0, "SYS:D");
  client.ReleaseDirHandle(1, handle);

  fsclient::NetworkDrive drive(session, 1, "SYS:DIR");
  std::unique_ptr<dos::BackendFile> f;
  if (drive.Open("\\F", dos::kAccessRead, dos::DriveBackend::Disposition::kOpenExisting, 0, &f) ==
      dos::kOk) {
    std::vector<char> buf(3 * 1024 * 1024);
    uint32_t got = 0, pos = 0;
    f->Read(buf.data(), static_cast<uint32_t>(buf.size()), &got);
    f->Seek(0, dos::kSeekEnd, &pos);
    uint16_t date = 0, time = 0;
    f->GetDateTime(&date, &time);
    f->Close();
  }
  std::vector<dos::DirEntry> list;
  drive.List("\\", &list);
  std::string text;
  drive.Resolve("\\A", &text);
  drive.FileKey("\\A", &text);
  dos::DirEntry e;
  drive.GetEntry("\\A", &e);
  dos::DiskFree free_space;
  drive.FreeSpace(&free_space);
  dos::FileAtOnce read;
  drive.ReadAtOnce("\\A", 4096, &read);
  dos::CreatedAtOnce made;
  std::unique_ptr<dos::BackendFile> created;
  if (drive.CreateAtOnce("\\N", dos::kAccessReadWrite, dos::kAttrArchive, 10, &made, &created) ==
          dos::kOk &&
      created) {
    uint32_t put = 0;
    created->Write("abc", 3, &put);
    dos::FinishedAtOnce finished;
    created->Finish("de", 2, 3, 0x5A21, 0x6000, "\\N", 0, &finished);
  }

  close(sv[1]);
  return 0;
}

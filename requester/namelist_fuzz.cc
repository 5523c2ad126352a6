// Name lists from outside: TXSMGetOneName on arbitrary list bytes must stay
// inside the block its size word claims; TXSMPutOneName with arbitrary texts
// must give back the name it was given.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "requester/internal.h"
#include "requester/requester.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  requester::Initialise();
  // 1. The bytes as a received list block (its size word is the real size).
  if (size >= 2 && size <= 0xFFFF) {
    std::vector<uint8_t> block(data, data + size);
    requester::SetBlockSize(block.data(), size);
    requester::TXSMName name;
    if (requester::TXSMGetOneName(block.data(), &name) == requester::kTxOk) {
      const uint8_t* lo = block.data();
      const uint8_t* hi = lo + size;
      auto inside = [&](const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        return b >= lo && b + n <= hi;
      };
      if (!inside(name.name, name.name_length + 1u) || name.name[name.name_length] != 0)
        std::abort();
      if (name.count && (!inside(name.name_positions, 2u * name.count) ||
                         !inside(name.separator_positions, 2u * name.count)))
        std::abort();
    }
  }
  // 2. The bytes as arguments: flags, two separators, the name.
  if (size >= 1) {
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string parts[3];
    size_t k = 0;
    for (char c : rest) {
      if (c == '\0' && k < 2) {
        ++k;
        continue;
      }
      parts[k].push_back(c == '\0' ? 'z' : c);
    }
    uint8_t* list = nullptr;
    for (int round = 0; round < 2; ++round) {
      int32_t rc = requester::TXSMPutOneName(&list, 1, 2, data[0] & 1, parts[0].c_str(),
                                             parts[1].c_str(), parts[2].c_str());
      if (rc != requester::kTxOk) {
        if (list) std::abort();  // a failed put releases the list
        continue;
      }
      requester::TXSMName name;
      if (requester::TXSMGetOneName(list, &name) != requester::kTxOk) std::abort();
      if (std::string(name.name, name.name_length) != parts[2]) std::abort();
      for (uint16_t i = 0; i < name.count; ++i) {
        uint16_t pos = requester::TXSMPosition(name.name_positions, i);
        if (!(data[0] & 1) && pos > parts[2].size()) std::abort();
      }
    }
    requester::TXSMFree(&list);
  }
  return 0;
}

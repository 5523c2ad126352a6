// Fuzz target: any text as the server's configuration file or its user
// database is parsed without crashing, and a configuration that parses
// keeps its limits inside the ranges the parser promises.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/config.h"
#include "server/userdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  server::Config config;
  std::string error;
  if (server::ParseConfig(text, "f.ini", "/cfg", &config, &error)) {
    if (config.max_connections < 1 || config.max_connections > 4000) abort();
    if (config.max_dir_handles < 1 || config.max_dir_handles > 255) abort();
    if (config.volumes.empty() || config.users_file.empty()) abort();
  } else if (error.rfind("f.ini:", 0) != 0) {
    abort();  // every refusal names the file and the line
  }
  server::UserDatabase users;
  users.Parse(text, &error);
  return 0;
}

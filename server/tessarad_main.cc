// tessarad: the emulated Tessara file server.
//
//   tessarad CONFIG                  serve until SIGINT or SIGTERM
//   tessarad CONFIG user add NAME    set NAME's password (first line of stdin)
//   tessarad CONFIG user remove NAME
//   tessarad CONFIG user list
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/server.h"
#include "server/userdb.h"
#include "tools/command_line.h"

namespace {

constexpr char kUsage[] =
    "usage: tessarad CONFIG                 serve the configured volumes\n"
    "       tessarad CONFIG user add NAME   add NAME or change its password\n"
    "                                       (the password is the first line\n"
    "                                       of standard input)\n"
    "       tessarad CONFIG user remove NAME\n"
    "       tessarad CONFIG user list\n"
    "       tessarad --help | --version\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return cli::kUsageStatus;
}

void Log(const std::string& line) { std::fprintf(stderr, "tessarad: %s\n", line.c_str()); }

// True when the database has a user of this name (names are upper-cased).
bool HasUser(const server::UserDatabase& db, const std::string& name) {
  const std::string upper = server::UpperCase(name);
  for (const server::User& u : db.users()) {
    if (u.name == upper) return true;
  }
  return false;
}

int UserCommand(const server::Config& config, const std::vector<std::string>& args) {
  const size_t argc = args.size() + 1;
  const std::string& verb = args[2];
  server::UserDatabase db;
  std::string error;
  if (!db.Load(config.users_file, true, &error)) {
    Log(error);
    return 1;
  }
  if (verb == "list" && argc == 4) {
    for (const server::User& u : db.users()) std::printf("%08X %s\n", u.id, u.name.c_str());
    return 0;
  }
  if (argc != 5) return Usage();
  const std::string& name = args[3];
  std::string done;
  if (verb == "add") {
    done = HasUser(db, name) ? "changed the password of user " : "added user ";
    std::string password;
    if (!std::getline(std::cin, password)) {
      Log("no password on standard input");
      return 1;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
      Log("the password is empty");
      return 1;
    }
    bool ok = db.SetPassword(name, password, &error);
    // The password is not needed past this point.
    password.assign(password.size(), '\0');
    if (!ok) {
      Log(error);
      return 1;
    }
  } else if (verb == "remove") {
    if (!db.Remove(name)) {
      Log("no user " + server::UpperCase(name));
      return 1;
    }
    done = "removed user ";
  } else {
    return Usage();
  }
  if (!db.Save(config.users_file, &error)) {
    Log(error);
    return 1;
  }
  std::printf("tessarad: %s%s in %s\n", done.c_str(), server::UpperCase(name).c_str(),
              config.users_file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "tessarad", kUsage, &args, &status)) return status;
  if (const std::string option = cli::FirstOption(args); !option.empty()) {
    return cli::RefuseOption("tessarad", option);
  }
  if (args.empty() || (args.size() > 1 && (args.size() < 3 || args[1] != "user"))) return Usage();
  server::Config config;
  std::string error;
  if (!server::LoadConfig(args[0], &config, &error)) {
    std::fprintf(stderr, "tessarad: %s\n", error.c_str());
    return 2;
  }
  if (args.size() > 1) return UserCommand(config, args);

  server::UserDatabase users;
  if (!users.Load(config.users_file, false, &error)) {
    Log(error);
    return 1;
  }
  // SIGINT and SIGTERM are taken by sigwait below, in every thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  server::Server srv(config, std::move(users));
  srv.SetLog(Log);
  if (!srv.Start(&error)) {
    Log(error);
    return 1;
  }
  int sig = 0;
  sigwait(&stop, &sig);
  srv.Stop();
  return 0;
}

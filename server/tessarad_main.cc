// tessarad: the emulated Tessara file server.
//
//   tessarad CONFIG                  serve until SIGINT or SIGTERM
//   tessarad CONFIG user add NAME    set NAME's password (first line of stdin)
//   tessarad CONFIG user remove NAME
//   tessarad CONFIG user list
//   tessarad CONFIG trustee add USER PATH RIGHTS | remove USER PATH | list [USER]
//   tessarad CONFIG cert init        make the server's key and certificate
//   tessarad CONFIG cert show        print the pin for the workstation file
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/rights.h"
#include "server/server.h"
#include "server/trustees.h"
#include "server/userdb.h"
#include "tls/tls.h"
#include "tools/command_line.h"

namespace {

// Checks the command line, loads the configuration it names, then either runs one administration
// command and exits or serves until a signal. The argument counts are checked in main first, so
// the handlers can read args[2] without a check of their own. The user and trustee commands work
// on a user database loaded afresh from the users file, and the serving path hands its own loaded
// copy to the Server. Results go to standard output and errors to standard error; status 1 means a
// failed operation, 2 a bad command line or configuration.
constexpr char kUsage[] =
    "usage: tessarad CONFIG                 serve the configured volumes\n"
    "       tessarad CONFIG user add NAME   add NAME or change its password\n"
    "                                       (the password is the first line\n"
    "                                       of standard input)\n"
    "       tessarad CONFIG user remove NAME\n"
    "       tessarad CONFIG user list\n"
    "       tessarad CONFIG trustee add USER PATH RIGHTS\n"
    "                                       give USER the RIGHTS (letters of\n"
    "                                       RWCEAFMS, or ALL) on the file or\n"
    "                                       directory PATH (SYS:, SYS:\\DIR)\n"
    "       tessarad CONFIG trustee remove USER PATH\n"
    "       tessarad CONFIG trustee list [USER]\n"
    "       tessarad CONFIG cert init       make the TLS key and certificate\n"
    "       tessarad CONFIG cert show       print the workstation file's pin\n"
    "       tessarad --help | --version\n";

// Returns the status so that a caller can print the text and leave in one step with "return
// Usage()".
int Usage() {
  std::fputs(kUsage, stderr);
  return cli::kUsageStatus;
}

// One fprintf call writes the whole line, and stdio locks the stream during it, so lines logged
// from several threads do not mix.
void Log(const std::string& line) { std::fprintf(stderr, "tessarad: %s\n", line.c_str()); }

// The object id of the user of this name (names are upper-cased); 0 when
// there is none.
uint32_t IdOf(const server::UserDatabase& db, const std::string& name) {
  // The stored names are in upper case, so "alice" and "Alice" both find ALICE.
  const std::string upper = server::UpperCase(name);
  for (const server::User& u : db.users()) {
    if (u.name == upper) return u.id;
  }
  // HasUser and the trustee commands rely on 0 not being a real user's id.
  return 0;
}

// True when the database has a user of this name.
bool HasUser(const server::UserDatabase& db, const std::string& name) {
  return IdOf(db, name) != 0;
}

// Changes are made to the copy in memory and reach the users file at the Save near the end, so an
// earlier return leaves that file as it was.
int UserCommand(const server::Config& config, const std::vector<std::string>& args) {
  // Counts the program's name too: "tessarad CONFIG user add bob" has four entries in args, so
  // argc is 5 and args[3] is bob.
  const size_t argc = args.size() + 1;
  const std::string& verb = args[2];
  server::UserDatabase db;
  std::string error;
  // With true a users file that does not exist yet is accepted, which the first "user add" needs.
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
    // Must be decided before SetPassword, after which a new user would be found as well. The text
    // also serves as the flag for the grant below.
    done = HasUser(db, name) ? "changed the password of user " : "added user ";
    std::string password;
    // Fails on empty input, but a last line without a newline is still read.
    if (!std::getline(std::cin, password)) {
      Log("no password on standard input");
      return 1;
    }
    // Input with CRLF line ends leaves a carriage return: "pw\r" becomes "pw", and a lone "\r"
    // becomes empty and is refused next.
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
    // The id is looked up while the user is still in the database; after Remove the name would
    // give 0.
    const uint32_t id = IdOf(db, name);
    if (!db.Remove(name)) {
      Log("no user " + server::UpperCase(name));
      return 1;
    }
    // Its id may be given to a later user: its assignments go with it.
    if (!server::RemoveUserTrustees(config, id, &error)) {
      Log(error);
      return 1;
    }
    done = "removed user ";
  } else {
    return Usage();
  }
  // On removal this comes after the assignments are gone: if taking them away fails, the user
  // stays in the file and keeps its id.
  if (!db.Save(config.users_file, &error)) {
    Log(error);
    return 1;
  }
  std::printf("tessarad: %s%s in %s\n", done.c_str(), server::UpperCase(name).c_str(),
              config.users_file.c_str());
  // A new user may use every volume until its rights are narrowed.
  if (done == "added user ") {
    // The lookup works now because SetPassword has entered the user. Changing a password skips
    // this step, so rights that were narrowed are not widened again.
    if (!server::GrantVolumeRoots(config, IdOf(db, name), &error)) {
      Log(error);
      return 1;
    }
    std::printf("tessarad: gave %s every right on the root of every volume\n",
                server::UpperCase(name).c_str());
  }
  return 0;
}

int TrusteeCommand(const server::Config& config, const std::vector<std::string>& args) {
  const std::string& verb = args[2];
  server::UserDatabase db;
  std::string error;
  if (!db.Load(config.users_file, true, &error)) {
    Log(error);
    return 1;
  }
  // Fills in the id and logs an unknown name itself, so callers just return 1.
  auto user = [&](const std::string& name, uint32_t* id) {
    *id = IdOf(db, name);
    if (*id == 0) Log("no user " + server::UpperCase(name));
    return *id != 0;
  };
  // Stays 0 for a plain "list", which ListTrustees takes as all users.
  uint32_t id = 0;
  if (verb == "list" && args.size() <= 4) {
    if (args.size() == 4 && !user(args[3], &id)) return 1;
    std::vector<server::Assignment> all;
    if (!server::ListTrustees(config, id, &all, &error)) {
      Log(error);
      return 1;
    }
    for (const server::Assignment& a : all) {
      // Stays "?" for an assignment whose id belongs to no user in the database.
      std::string name = "?";
      for (const server::User& u : db.users()) {
        if (u.id == a.user_id) name = u.name;
      }
      std::printf("%s %s [%s]\n", a.path.c_str(), name.c_str(),
                  server::RightsLetters(a.rights).c_str());
    }
    return 0;
  }
  // Left at 0 by "remove": SetTrusteeAt takes an assignment away when given no rights.
  uint16_t rights = 0;
  if (verb == "add" && args.size() == 6) {
    if (!server::ParseRights(args[5], &rights)) {
      Log("the rights " + args[5] + " are not letters of RWCEAFMS (or ALL)");
      return 1;
    }
  } else if (verb != "remove" || args.size() != 5) {
    return Usage();
  }
  if (!user(args[3], &id)) return 1;
  if (!server::SetTrusteeAt(config, args[4], id, rights, &error)) {
    Log(error);
    return 1;
  }
  if (rights != 0) {
    std::printf("tessarad: gave %s [%s] on %s\n", server::UpperCase(args[3]).c_str(),
                server::RightsLetters(rights).c_str(), args[4].c_str());
  } else {
    std::printf("tessarad: took the rights of %s on %s away\n", server::UpperCase(args[3]).c_str(),
                args[4].c_str());
  }
  return 0;
}

// The workstation file's line that pins this server.
int ShowPin(const server::Config& config) {
  std::string fingerprint, error;
  // Reads the certificate file, so the pin can be shown whether or not a server is running.
  if (!tls::CertificateFingerprint(config.certificate_file, &fingerprint, &error)) {
    Log(error + " (tessarad CONFIG cert init makes it)");
    return 1;
  }
  std::printf("tls-fingerprint %s = %s\n", config.name.c_str(), fingerprint.c_str());
  return 0;
}

int CertCommand(const server::Config& config, const std::string& verb) {
  if (verb == "show") return ShowPin(config);
  if (verb != "init") return Usage();
  tls::IdentityRequest request;
  request.key_file = config.key_file;
  request.cert_file = config.certificate_file;
  request.name = config.name;
  std::string error;
  if (!tls::MakeIdentity(request, &error)) {
    Log(error);
    return 1;
  }
  // Goes to standard error while the pin line goes to standard output, so the output can be
  // redirected into a file by itself.
  Log("key " + config.key_file + " (mode 600) and certificate " + config.certificate_file +
      " made; put this line in the [requester] section of each workstation file:");
  return ShowPin(config);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  int status = 0;
  if (cli::AnswerHelpAndVersion(argc, argv, "tessarad", kUsage, &args, &status)) return status;
  if (const std::string option = cli::FirstOption(args); !option.empty()) {
    return cli::RefuseOption("tessarad", option);
  }
  const std::string command = args.size() > 1 ? args[1] : "";
  // One argument means serve, so "CONFIG user" with two is refused and a command has at least
  // three. For cert exactly three are allowed; the other handlers check their own counts.
  if (args.empty() ||
      (args.size() > 1 && (args.size() < 3 || (command != "user" && command != "trustee" &&
                                                command != "cert"))) ||
      (command == "cert" && args.size() != 3)) {
    return Usage();
  }
  server::Config config;
  std::string error;
  if (!server::LoadConfig(args[0], &config, &error)) {
    std::fprintf(stderr, "tessarad: %s\n", error.c_str());
    return 2;
  }
  if (command == "cert") return CertCommand(config, args[2]);
  // The command is user or trustee here: cert has returned above and other words were refused.
  if (args.size() > 1) {
    return args[1] == "user" ? UserCommand(config, args) : TrusteeCommand(config, args);
  }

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
  // Must come before Start, since new threads inherit the mask. A thread with the signals
  // unblocked could take one by its default action and end the process without Stop.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A write to a connection the client has closed then fails with EPIPE instead of killing the
  // server.
  signal(SIGPIPE, SIG_IGN);

  server::Server srv(config, std::move(users));
  // Set before Start so that start-up messages are logged as well.
  srv.SetLog(Log);
  if (!srv.Start(&error)) {
    Log(error);
    return 1;
  }
  int sig = 0;
  // The main thread sleeps here while the server works in its own threads.
  sigwait(&stop, &sig);
  srv.Stop();
  return 0;
}

// Stand-in for the macOS "security" tool's generic-password commands, backed by the
// per-user store of the platform layer (FETCHKIT_KEYCHAIN_FILE).
//
//   security [-i] [-q] [-v] [-p prompt] command [options]
//   add-generic-password    [-a account] [-s service] [-w password] [-l label] [-D kind]
//                           [-j comment] [-c creator] [-C type] [-G value] [-T app]... [-A]
//                           [-U] [keychain]
//   find-generic-password   [-a account] [-s service] [-l label] [-D kind] [-j comment]
//                           [-c creator] [-C type] [-G value] [-g] [-w] [keychain...]
//   delete-generic-password [-a account] [-s service] [-l label] [-D kind] [-j comment]
//                           [-c creator] [-C type] [-G value] [keychain...]
//
// Exit statuses follow the real tool: 0 success, 44 item not found, 45 item exists (add
// without -U), 1 for other failures, 2 for wrong usage. The secret is printed only where the
// real tool prints it: alone on standard output with find -w, and as the "password:" line
// on standard error with find -g.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/enroll_keychain_store.h"
#include "platform/paths.h"

namespace {

using platform::KeychainItem;
using platform::KeychainQuery;
using platform::KeychainStore;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotFound = 44;
constexpr int kExitExists = 45;

constexpr char kNotFoundText[] =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
    "keychain.\n";
constexpr char kExistsText[] =
    "security: SecKeychainItemCreateFromContent (<default>): The specified item already exists "
    "in the keychain.\n";

bool IsPrintable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A value as the tool prints it: "text" when printable, else hex digits and an escaped copy.
std::string Quoted(const std::string& value) {
  if (IsPrintable(value)) return "\"" + value + "\"";
  std::string hex = "0x";
  std::string escaped;
  char piece[8];
  for (unsigned char c : value) {
    std::snprintf(piece, sizeof piece, "%02X", c);
    hex += piece;
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      escaped += static_cast<char>(c);
    } else {
      std::snprintf(piece, sizeof piece, "\\%03o", c);
      escaped += piece;
    }
  }
  return hex + "  \"" + escaped + "\"";
}

std::string BlobValue(const std::string& value) { return value.empty() ? "<NULL>" : Quoted(value); }

std::string DateValue(const std::string& date) {
  if (date.empty()) return "<NULL>";
  return Quoted(date + std::string(1, '\0'));
}

void PrintItem(const std::string& keychain, const KeychainItem& item) {
  std::printf("keychain: \"%s\"\nversion: 512\nclass: \"genp\"\nattributes:\n", keychain.c_str());
  const std::pair<const char*, std::string> lines[] = {
      {"0x00000007 <blob>", BlobValue(item.label)},
      {"0x00000008 <blob>", "<NULL>"},
      {"\"acct\"<blob>", BlobValue(item.account)},
      {"\"cdat\"<timedate>", DateValue(item.created)},
      {"\"crtr\"<uint32>", BlobValue(item.creator)},
      {"\"cusi\"<sint32>", "<NULL>"},
      {"\"desc\"<blob>", BlobValue(item.kind)},
      {"\"gena\"<blob>", BlobValue(item.generic)},
      {"\"icmt\"<blob>", BlobValue(item.comment)},
      {"\"invi\"<sint32>", "<NULL>"},
      {"\"mdat\"<timedate>", DateValue(item.modified)},
      {"\"nega\"<sint32>", "<NULL>"},
      {"\"prot\"<blob>", "<NULL>"},
      {"\"scrp\"<sint32>", "<NULL>"},
      {"\"svce\"<blob>", BlobValue(item.service)},
      {"\"type\"<uint32>", BlobValue(item.type)},
  };
  for (const auto& [name, value] : lines) std::printf("    %s=%s\n", name, value.c_str());
}

int StoreFailure(const char* what, KeychainStore::Status status, const std::string& path) {
  const char* reason = status == KeychainStore::Status::kUnreadable
                           ? "The keychain file is damaged"
                           : "The keychain file cannot be read or written";
  std::fprintf(stderr, "security: %s: %s (%s).\n", what, reason, path.c_str());
  return kExitFailure;
}

void Usage(const char* command) {
  std::fprintf(stderr, "Usage: security %s [options...] (see the tool's header comment)\n",
               command);
}

struct Arguments {
  KeychainQuery query;
  std::optional<std::string> password;
  bool password_from_input = false;
  bool update = false;
  bool print_password = false;  // -w of find
  bool show_password = false;   // -g of find
  std::vector<std::string> trusted_apps;
};

// Parses the options shared by the three commands plus those `extra` allows ("wUTA" for add,
// "gw" for find). Returns false on wrong usage.
bool ParseArguments(const std::vector<std::string>& args, const std::string& extra,
                    bool add_command, Arguments* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() != 2 || arg[0] != '-') {
      if (i + 1 == args.size()) return true;  // a trailing keychain name: the one store here
      return false;
    }
    const char flag = arg[1];
    const bool has_next = i + 1 < args.size();
    auto value = [&]() -> std::optional<std::string> {
      if (!has_next) return std::nullopt;
      return args[++i];
    };
    std::optional<std::string>* attribute = nullptr;
    switch (flag) {
      case 'a':
        attribute = &out->query.account;
        break;
      case 's':
        attribute = &out->query.service;
        break;
      case 'l':
        attribute = &out->query.label;
        break;
      case 'D':
        attribute = &out->query.kind;
        break;
      case 'j':
        attribute = &out->query.comment;
        break;
      case 'c':
        attribute = &out->query.creator;
        break;
      case 'C':
        attribute = &out->query.type;
        break;
      case 'G':
        attribute = &out->query.generic;
        break;
      default:
        break;
    }
    if (attribute != nullptr) {
      *attribute = value();
      if (!attribute->has_value()) return false;
      continue;
    }
    if (extra.find(flag) == std::string::npos) return false;
    switch (flag) {
      case 'w':
        if (!add_command) {
          out->print_password = true;
        } else if (!has_next) {
          out->password_from_input = true;  // -w last: the password is asked for
        } else {
          out->password = value();
        }
        break;
      case 'g':
        out->show_password = true;
        break;
      case 'U':
        out->update = true;
        break;
      case 'A':
        break;  // any application may read: nothing is checked here
      case 'T': {
        auto app = value();
        if (!app) return false;
        if (!app->empty()) out->trusted_apps.push_back(*app);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

int AddGenericPassword(const std::vector<std::string>& args, KeychainStore& store) {
  Arguments parsed;
  if (!ParseArguments(args, "wUTA", true, &parsed)) {
    Usage("add-generic-password");
    return kExitUsage;
  }
  KeychainItem item;
  item.service = parsed.query.service.value_or("");
  item.account = parsed.query.account.value_or("");
  item.label = parsed.query.label.value_or("");
  item.kind = parsed.query.kind.value_or("");
  item.comment = parsed.query.comment.value_or("");
  item.creator = parsed.query.creator.value_or("");
  item.type = parsed.query.type.value_or("");
  item.generic = parsed.query.generic.value_or("");
  item.trusted_apps = parsed.trusted_apps;
  if (parsed.password_from_input) {
    if (isatty(STDIN_FILENO)) std::fprintf(stderr, "password data for new item: ");
    std::string line;
    std::getline(std::cin, line);
    item.password = line;
  } else {
    item.password = parsed.password.value_or("");
  }
  const KeychainStore::Status status = store.Add(item, parsed.update);
  if (status == KeychainStore::Status::kExists) {
    std::fputs(kExistsText, stderr);
    return kExitExists;
  }
  if (status != KeychainStore::Status::kOk) {
    return StoreFailure("SecKeychainItemCreateFromContent (<default>)", status, store.path());
  }
  return 0;
}

int FindGenericPassword(const std::vector<std::string>& args, const KeychainStore& store) {
  Arguments parsed;
  if (!ParseArguments(args, "gw", false, &parsed)) {
    Usage("find-generic-password");
    return kExitUsage;
  }
  KeychainItem item;
  const KeychainStore::Status status = store.Find(parsed.query, &item);
  if (status == KeychainStore::Status::kNotFound) {
    std::fputs(kNotFoundText, stderr);
    return kExitNotFound;
  }
  if (status != KeychainStore::Status::kOk) {
    return StoreFailure("SecKeychainSearchCopyNext", status, store.path());
  }
  if (parsed.print_password) {
    std::fwrite(item.password.data(), 1, item.password.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  PrintItem(store.path(), item);
  if (parsed.show_password) {
    std::fflush(stdout);
    std::fprintf(stderr, "password: %s\n", Quoted(item.password).c_str());
  }
  return 0;
}

int DeleteGenericPassword(const std::vector<std::string>& args, KeychainStore& store) {
  Arguments parsed;
  if (!ParseArguments(args, "", false, &parsed)) {
    Usage("delete-generic-password");
    return kExitUsage;
  }
  KeychainItem item;
  const KeychainStore::Status status = store.Delete(parsed.query, &item);
  if (status == KeychainStore::Status::kNotFound) {
    std::fputs(kNotFoundText, stderr);
    return kExitNotFound;
  }
  if (status != KeychainStore::Status::kOk) {
    return StoreFailure("SecKeychainItemDelete", status, store.path());
  }
  PrintItem(store.path(), item);
  std::printf("password has been deleted.\n");
  return 0;
}

int RunCommand(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  KeychainStore store(platform::KeychainFile());
  const std::vector<std::string> args(words.begin() + 1, words.end());
  const std::string& command = words[0];
  if (command == "add-generic-password") return AddGenericPassword(args, store);
  if (command == "find-generic-password") return FindGenericPassword(args, store);
  if (command == "delete-generic-password") return DeleteGenericPassword(args, store);
  std::fprintf(stderr, "security: unknown command \"%s\"\n", command.c_str());
  return kExitUsage;
}

// Splits an interactive line into words; double quotes group words with spaces.
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool in_word = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

int Interactive(const std::string& prompt) {
  const bool show_prompt = isatty(STDIN_FILENO) != 0;
  int status = 0;
  std::string line;
  for (;;) {
    if (show_prompt) {
      std::printf("%s", prompt.c_str());
      std::fflush(stdout);
    }
    if (!std::getline(std::cin, line)) break;
    const std::vector<std::string> words = SplitWords(line);
    if (!words.empty() && (words[0] == "quit" || words[0] == "exit")) break;
    status = RunCommand(words);
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool interactive = false;
  std::string prompt = "security> ";
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "-i") {
      interactive = true;
    } else if (option == "-p" && first + 1 < argc) {
      interactive = true;
      prompt = argv[++first];
    } else if (option == "-q" || option == "-v" || option == "-l") {
      // quiet, verbose and the leak check change nothing here
    } else {
      std::fprintf(stderr, "usage: security [-h] [-i] [-l] [-p prompt] [-q] [-v] [command]\n");
      return kExitUsage;
    }
  }
  // With a command on the line it runs once, interactive mode or not.
  if (first < argc) return RunCommand(std::vector<std::string>(argv + first, argv + argc));
  if (interactive) return Interactive(prompt);
  std::fprintf(stderr, "usage: security [-h] [-i] [-l] [-p prompt] [-q] [-v] [command]\n");
  return kExitUsage;
}

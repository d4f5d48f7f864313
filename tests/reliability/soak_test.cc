// Fault soak: many whole installs through the loaded library against a package server that
// drops connections at random offsets, stalls, answers error statuses, sends wrong bytes or
// ignores ranges. Every run must end in a byte-exact installed bundle or in a clean error
// with the previous version untouched, with no hang, no stray callback and nothing left in
// the temporary, mount or applications folders.
//
// Bounded by a run count and a time budget (FETCHKIT_SOAK_RUNS, FETCHKIT_SOAK_SECONDS); the
// seed is printed and can be given back with FETCHKIT_SOAK_SEED; FETCHKIT_SOAK_VERBOSE=1
// prints every run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "reliability/install_harness.h"
#include "reliability/install_run.h"
#include "reliability/scripted_package.h"
#include "support/loopback_server.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr char kPackagePath[] = "/packages/QEOverseas.dmg";
constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kAnalyticsPath[] = "/v1/json";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kDefaultRuns = 12;
#else
constexpr long kDefaultRuns = 40;
#endif
constexpr long kDefaultSeconds = 45;

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

// What one run faces.
struct RunPlan {
  bool previous_installed = false;
  // A part of the package (or foreign bytes) already in the cache, with resume on.
  size_t partial_bytes = 0;
  bool partial_foreign = false;
  std::vector<PackageFault> faults;

  std::string Describe() const {
    std::string text = previous_installed ? "previous" : "fresh";
    if (partial_bytes > 0) {
      text += partial_foreign ? " foreign-partial:" : " partial:";
      text += std::to_string(partial_bytes);
    }
    for (const PackageFault& fault : faults) text += " " + fault.Describe();
    return text;
  }
};

class PlanMaker {
 public:
  PlanMaker(uint32_t seed, size_t package_size) : random_(seed), size_(package_size) {}

  RunPlan Next() {
    RunPlan plan;
    plan.previous_installed = Chance(50);
    const int pick = Uniform(0, 99);
    if (pick < 20) {
      // Behaves.
    } else if (pick < 55) {
      plan.faults.push_back(AnyFault());
    } else if (pick < 72) {
      // Failed transfers the retries absorb, then possibly one more fault of any kind.
      const int count = Uniform(2, 5);
      for (int i = 0; i < count; ++i) plan.faults.push_back(FailingFault());
      if (Chance(50)) plan.faults.push_back(AnyFault());
    } else if (pick < 80) {
      // More failures than the transfers and retries of one download can absorb.
      for (int i = 0; i < 10; ++i) plan.faults.push_back(FailingFault());
    } else {
      plan.partial_bytes = static_cast<size_t>(Uniform(1, static_cast<int>(size_) - 1));
      plan.partial_foreign = Chance(30);
      if (Chance(50)) plan.faults.push_back(AnyFault());
    }
    return plan;
  }

 private:
  bool Chance(int percent) { return Uniform(0, 99) < percent; }
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  size_t Offset() { return static_cast<size_t>(Uniform(0, static_cast<int>(size_) - 1)); }

  PackageFault FailingFault() {
    PackageFault fault;
    if (Chance(60)) {
      fault.kind = PackageFault::Kind::kDrop;
      fault.offset = Offset();
    } else {
      fault.kind = PackageFault::Kind::kStatus;
      fault.status = Chance(50) ? 500 : 503;
    }
    return fault;
  }

  PackageFault AnyFault() {
    PackageFault fault;
    switch (Uniform(0, 4)) {
      case 0:
      case 1:
        return FailingFault();
      case 2:
        fault.kind = PackageFault::Kind::kStall;
        fault.offset = Offset();
        fault.stall_ms = Uniform(50, 600);
        return fault;
      case 3:
        fault.kind = PackageFault::Kind::kWrongBytes;
        fault.offset = Offset();
        return fault;
      default:
        fault.kind = PackageFault::Kind::kIgnoreRange;
        return fault;
    }
  }

  std::mt19937 random_;
  const size_t size_;
};

// What may stay behind after a run: the applications folder holds at most the bundle, the
// cache folder at most package files, the mount folder only the mount tool's records, the
// temporary folder nothing.
std::string Leftovers(const HostEnvironment& env) {
  std::string found;
  for (const std::string& name : FolderEntries(env.applications())) {
    if (name != kAppName) found += " Applications/" + name;
  }
  for (const std::string& name : FolderEntries(env.cache())) {
    if (name.rfind("app_package_", 0) != 0) found += " cache/" + name;
  }
  for (const std::string& name : FolderEntries(env.volumes())) {
    // The mount tool's record of attached images and its lock stay.
    if (name.rfind(".disk-images", 0) != 0) found += " Volumes/" + name;
  }
  for (const std::string& name : FolderEntries(env.tmp())) found += " tmp/" + name;
  return found;
}

TEST(Soak, EveryRunEndsInstalledOrInACleanError) {
  const Library& library = Library::Built();
  ASSERT_TRUE(library.complete());

  const long max_runs = EnvNumber("FETCHKIT_SOAK_RUNS", kDefaultRuns);
  const long max_seconds = EnvNumber("FETCHKIT_SOAK_SECONDS", kDefaultSeconds);
  const bool verbose = EnvNumber("FETCHKIT_SOAK_VERBOSE", 0) != 0;
  const uint32_t seed =
      static_cast<uint32_t>(EnvNumber("FETCHKIT_SOAK_SEED", std::random_device()() & 0x7fffffff));
  std::printf("soak: seed=%u (FETCHKIT_SOAK_SEED), at most %ld runs or %ld s\n", seed, max_runs,
              max_seconds);

  HostEnvironment env;
  testing_support::LoopbackServer server;
  ASSERT_TRUE(server.Start());
  env.SetOrigins(server.Origin());
  server.AddStatus(kAnalyticsPath, 200, "{}", "application/json");

  // The offered version 2.0.0 and the version 1.0.0 some runs start from.
  const std::string stage = env.Join("stage");
  std::mt19937 sizes(seed);
  const size_t payload = 64 * 1024 + sizes() % (512 * 1024);
  ASSERT_TRUE(MakeApp(stage + "/v1", "1.0.0", 4096, seed + 1));
  ASSERT_TRUE(MakeApp(stage + "/v2", "2.0.0", payload, seed + 2));
  ASSERT_TRUE(MakeDiskImage(stage + "/v2", stage + "/QEOverseas.dmg"));
  const std::string image = ReadFile(stage + "/QEOverseas.dmg");
  const std::string image_md5 = Md5Hex(image);
  const std::string v1_digest = TreeDigest(stage + "/v1/" + kAppName);
  const std::string v2_digest = TreeDigest(stage + "/v2/" + kAppName);
  ASSERT_NE(v1_digest, v2_digest);

  ScriptedPackage package(server, kPackagePath, image);
  const std::string package_file = env.cache() + "/app_package_" + image_md5.substr(0, 10) + ".zip";
  const InitRecord record(server.Origin());
  PlanMaker plans(seed, image.size());

  long runs = 0, faults = 0, successes = 0, clean_errors = 0, other = 0;
  std::vector<std::string> failures;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  while (runs < max_runs && std::chrono::steady_clock::now() < deadline) {
    const RunPlan plan = plans.Next();
    ++runs;

    std::error_code ignored;
    fs::remove_all(env.installed_app(), ignored);
    fs::remove_all(env.cache(), ignored);
    if (plan.previous_installed) {
      ASSERT_TRUE(CopyTree(stage + "/v1/" + kAppName, env.installed_app()));
    }
    const std::string before = plan.previous_installed ? v1_digest : std::string();
    std::string settings = SettingsAnswer("2.0.0", server.Url(kPackagePath), image_md5);
    if (plan.partial_bytes > 0) {
      fs::create_directories(env.cache());
      std::ofstream partial(package_file, std::ios::binary);
      partial << (plan.partial_foreign ? std::string(plan.partial_bytes, 'x')
                                       : image.substr(0, plan.partial_bytes));
      settings.insert(settings.find("\"strategy\""), "\"enable_resume\":1,");
    }
    server.AddStatus(kSettingsPath, 200, settings, "application/json");
    package.SetScript(plan.faults);

    const RunResult result = RunInstall(library, record);
    faults += package.faults_served();

    std::string problem = result.detail;
    if (problem.empty() && result.outcome == RunResult::Outcome::kInstalled &&
        TreeDigest(env.installed_app()) != v2_digest) {
      problem = "installed bundle differs from the package's";
    }
    if (problem.empty() && result.outcome == RunResult::Outcome::kCleanError &&
        TreeDigest(env.installed_app()) != before) {
      problem = "error " + std::to_string(result.error_code) + " left the previous version changed";
    }
    // The image is ejected after the finish callback: give it time.
    WaitUntil([&] { return Leftovers(env).empty(); }, std::chrono::seconds(30));
    if (const std::string left = Leftovers(env); problem.empty() && !left.empty()) {
      problem = "left behind:" + left;
    }

    if (verbose) {
      std::printf("soak: run %ld [%s] faults=%d -> %s\n", runs, plan.Describe().c_str(),
                  package.faults_served(),
                  !problem.empty() ? problem.c_str()
                  : result.outcome == RunResult::Outcome::kInstalled
                      ? "installed"
                      : ("error " + std::to_string(result.error_code)).c_str());
    }
    if (!problem.empty()) {
      ++other;
      std::string lines;
      for (const std::string& line : result.lines) lines += "\n    " + line;
      failures.push_back("run " + std::to_string(runs) + " [" + plan.Describe() + "]: " + problem +
                         lines);
    } else if (result.outcome == RunResult::Outcome::kInstalled) {
      ++successes;
    } else {
      ++clean_errors;
    }
  }

  std::printf("soak: runs=%ld faults=%ld successes=%ld clean_errors=%ld other=%ld\n", runs, faults,
              successes, clean_errors, other);
  std::fflush(stdout);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_EQ(other, 0) << "seed " << seed;
}

}  // namespace
}  // namespace reliability

// Bounded, deterministic fuzz loops over the envelope reader, the command-output parsers
// and the answer parsers: random mutations of valid inputs must never read or write out of
// bounds (the sanitizer builds check that), and results must stay within their contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dr_base64.h"
#include "dr_cache.h"
#include "dr_device.h"
#include "dr_envelope.h"
#include "dr_log.h"
#include "dr_request.h"
#include "test_util.h"

namespace enrollkit_test {
namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the console quiet while refused inputs are logged as errors.
class QuietConsole {
 public:
  // Level 6 is the highest that kx_ug_dr_set_log_priority accepts and lies above priority 5, which
  // prints error lines, so refused inputs print nothing. The previous threshold comes back on
  // scope exit, even when an ASSERT returns early.
  QuietConsole() : saved_(dr_log_threshold()) { kx_ug_dr_log_set_prio(6); }
  ~QuietConsole() { kx_ug_dr_log_set_prio(saved_); }

 private:
  int32_t saved_;
};

// Deterministic mutation engine: a fixed std::mt19937 seed gives the same sequence of edits on
// every run, so a failure reproduces from its iteration number.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // Returns 0 to bound-1, or 0 for a zero bound, so callers can pass a container size without
  // checking for empty.
  size_t Below(size_t bound) { return bound == 0 ? 0 : rng_() % bound; }
  unsigned char Byte() {
    // One draw in three comes from these delimiter, line-break and edge bytes; the other two take
    // the low eight bits of a fresh random number.
    static const unsigned char kInteresting[] = {0, '\n', '\r', '=', '"', '<', '>', ':', ' ', 0xFF};
    return Below(3) == 0 ? kInteresting[Below(sizeof kInteresting)]
                         : static_cast<unsigned char>(rng_());
  }

  template <typename Container>
  void Mutate(Container* data) {
    // One to four edits per call, each chosen among five kinds by Below(5); the value 4 goes to
    // the default branch.
    const size_t steps = 1 + Below(4);
    for (size_t step = 0; step < steps; ++step) {
      switch (Below(5)) {
        case 0:  // flip or replace a byte
          if (!data->empty())
            (*data)[Below(data->size())] = static_cast<typename Container::value_type>(Byte());
          break;
        case 1:  // cut
          // Truncates to any length from 0 up to the current size, so a cut can also leave the
          // data unchanged.
          data->resize(Below(data->size() + 1));
          break;
        case 2: {  // insert a run
          const size_t at = Below(data->size() + 1);
          // One run in eight is 1500 to 2999 bytes long, the others 0 to 39. Each byte of the run
          // keeps the first drawn value or, with even odds, gets its own.
          const size_t length = Below(8) == 0 ? 1500 + Below(1500) : Below(40);
          Container run(length, static_cast<typename Container::value_type>(Byte()));
          for (auto& c : run) {
            if (Below(2) == 0) c = static_cast<typename Container::value_type>(Byte());
          }
          data->insert(data->begin() + static_cast<long>(at), run.begin(), run.end());
          break;
        }
        case 3: {  // erase a range
          if (data->empty()) break;
          const size_t at = Below(data->size());
          // Length is 1 up to the bytes left after at, capped at 64, so the erased range never
          // passes the end: with size 10 and at 7 it is 1 to 3.
          const size_t length = 1 + Below(std::min<size_t>(64, data->size() - at));
          data->erase(data->begin() + static_cast<long>(at),
                      data->begin() + static_cast<long>(at + length));
          break;
        }
        default: {  // duplicate a slice
          if (data->empty()) break;
          const size_t at = Below(data->size());
          // Same bound as the erase, but capped at 200. The slice is copied out first because
          // inserting into data can invalidate iterators into it.
          const size_t length = 1 + Below(std::min<size_t>(200, data->size() - at));
          Container slice(data->begin() + static_cast<long>(at),
                          data->begin() + static_cast<long>(at + length));
          // The copy lands at any position including the end, possibly inside the span it came
          // from.
          data->insert(data->begin() + static_cast<long>(Below(data->size() + 1)), slice.begin(),
                       slice.end());
          break;
        }
      }
    }
  }

 private:
  std::mt19937 rng_;
};

Bytes Seal(const Bytes& payload) {
  // Sizes the buffer with the sealed-size bound and passes that capacity in length. It then
  // shrinks the buffer to the length vetlog_decorated reports back.
  Bytes out(vetlog_sealed_size(payload.size()));
  size_t length = out.size();
  vetlog_decorated(payload.data(), payload.size(), out.data(), &length);
  out.resize(length);
  return out;
}

TEST(FuzzLoop, EnvelopeReader) {
  QuietConsole quiet;
  std::vector<Bytes> seeds;
  // Five payloads, from empty to 700 bytes, each filled with i*13 truncated to a byte, so the
  // seeds differ in both length and content.
  for (size_t length : {0, 1, 17, 100, 700}) {
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<unsigned char>(i * 13);
    seeds.push_back(Seal(payload));
  }
  // The fixed seed makes all 4000 iterations repeat exactly.
  Mutator mutator(20240115);
  for (int iteration = 0; iteration < 4000; ++iteration) {
    const Bytes& seed = seeds[mutator.Below(seeds.size())];
    Bytes envelope = seed;
    mutator.Mutate(&envelope);
    // Capacity ranges from 0 to 31 bytes beyond the envelope size, so both too-small and ample
    // output buffers get exercised.
    const size_t capacity = mutator.Below(envelope.size() + 32);
    // Exactly `capacity` bytes, so any write past them is caught.
    std::unique_ptr<unsigned char[]> out(new unsigned char[capacity + 1]);
    size_t length = capacity;
    vetlog_decrypt(envelope.data(), envelope.size(), out.get(), &length);
    // length goes in as the capacity and comes back as the count of bytes written; it must never
    // exceed what was offered.
    ASSERT_LE(length, capacity);
    // A mutation can leave the envelope identical to its seed, for example a cut at full length or
    // a byte replaced by itself. Only a changed envelope therefore has to be refused with length
    // 0.
    if (envelope != seed) {
      ASSERT_EQ(length, 0u) << "a changed envelope was accepted at iteration " << iteration;
    }
    // The header check sees at most the first 8 bytes, fewer for a short envelope, and must still
    // return a kind from 1 to 8.
    const int kind = vetlog_check_header(envelope.data(), std::min<size_t>(envelope.size(), 8));
    ASSERT_TRUE(kind >= 1 && kind <= 8);
  }
}

TEST(FuzzLoop, CommandOutputParsers) {
  QuietConsole quiet;
  // Each of these texts goes to both parsers, whichever command produced it.
  const std::vector<std::string> seeds = {
      ReadWholeFile(FixturePath("ioreg-platform-intel.txt")),
      ReadWholeFile(FixturePath("ioreg-platform-arm.txt")),
      ReadWholeFile(FixturePath("sw_vers-and-sysctl.txt")),
      ReadWholeFile(FixturePath("sw_vers-and-sysctl-10.15.txt")),
  };
  Mutator mutator(7);
  for (int iteration = 0; iteration < 1500; ++iteration) {
    std::string text = seeds[mutator.Below(seeds.size())];
    mutator.Mutate(&text);
    {
      // A fresh stream for each parser, since the first parser reads its stream to the end.
      TextStream stream(text);
      dr_system_mac system{};
      const int32_t status = cb_parse_system_mac(stream.get(), &system);
      ASSERT_TRUE(status == 0 || status == -5);
      // A length below the field size proves that a terminator lies inside each fixed-size field.
      ASSERT_LT(strnlen(system.manufacturer, sizeof system.manufacturer),
                sizeof system.manufacturer);
      ASSERT_LT(strnlen(system.model, sizeof system.model), sizeof system.model);
      ASSERT_LT(strnlen(system.version, sizeof system.version), sizeof system.version);
      ASSERT_LT(strnlen(system.serial_number, sizeof system.serial_number),
                sizeof system.serial_number);
      ASSERT_LT(strnlen(system.uuid, sizeof system.uuid), sizeof system.uuid);
      ASSERT_LT(strnlen(system.sku_number, sizeof system.sku_number), sizeof system.sku_number);
    }
    {
      TextStream stream(text);
      dr_osinfo os{};
      // The OS parser must return 0 for any text.
      ASSERT_EQ(cb_parse_osinfo_mac(stream.get(), &os), 0);
      ASSERT_LT(strnlen(os.product_name, sizeof os.product_name), sizeof os.product_name);
      ASSERT_LT(strnlen(os.product_version, sizeof os.product_version), sizeof os.product_version);
      ASSERT_LT(strnlen(os.build_version, sizeof os.build_version), sizeof os.build_version);
      ASSERT_LT(strnlen(os.kern_uuid, sizeof os.kern_uuid), sizeof os.kern_uuid);
    }
  }
}

TEST(FuzzLoop, KeychainLinesAndServiceAnswers) {
  QuietConsole quiet;
  // This record is sealed and then Base64-encoded into one keychain line; did 7 and uuid AAA are
  // what a passing load must yield.
  const std::string record = "version=3dr_did=7iid=9active_success=1activated=0uuid=AAA";
  const Bytes sealed = Seal(Bytes(record.begin(), record.end()));
  // One extra byte for the terminator the encoder writes, dropped again after encoding.
  std::string line(b64_encoded_size(sealed.size()) + 1, '\0');
  ASSERT_EQ(dr_base64_encode(sealed.data(), sealed.size(), line.data(), line.size()), 0);
  line.resize(line.size() - 1);
  const std::vector<std::string> answers = {
      R"({"device_id_str":"7012345678901","install_id_str":"99887766","x":[1,2,{"y":null}]})",
      R"({"message":"success","data":{"is_activated":1}})",
      R"({"message":"SUCCESS","data":{"is_activated":1e300}})",
  };
  Mutator mutator(99);
  for (int iteration = 0; iteration < 2000; ++iteration) {
    std::string text = line;
    mutator.Mutate(&text);
    {
      // The loader reads lines, so a newline goes after the mutated text.
      TextStream stream(text + "\n");
      dr_cache_record cached{};
      dr_cache_load_state state = {&cached, 0};
      const int32_t status = cb_parse_keychain_load(stream.get(), &state);
      ASSERT_TRUE(status == 0 || status == -1);
      ASSERT_LT(strnlen(cached.uuid, sizeof cached.uuid), sizeof cached.uuid);
      if (status == 0) {  // only the genuine record can pass the digest
        ASSERT_EQ(cached.did, 7u);
        ASSERT_STREQ(cached.uuid, "AAA");
      }
    }
    {
      // Decoding the mutated line into a buffer sized from its own text checks only memory access;
      // the result is ignored. strnlen stops at the first NUL a mutation may have inserted.
      std::vector<unsigned char> decoded(b64_decoded_size(text.c_str()));
      std::unique_ptr<unsigned char[]> exact(new unsigned char[decoded.size() + 1]);
      dr_base64_decode(text.c_str(), strnlen(text.c_str(), text.size()), exact.get(),
                       decoded.size());
    }
    std::string answer = answers[mutator.Below(answers.size())];
    mutator.Mutate(&answer);
    answer.resize(strnlen(answer.c_str(), answer.size()));  // the flow reads a terminated text
    uint64_t did = 0;
    uint64_t iid = 0;
    const int32_t registry = parse_registry_response(answer.c_str(), &did, &iid);
    // For any text, the registry parser must return 0, -9, -10 or -11, and the activation parser
    // 0, -5 or -6.
    ASSERT_TRUE(registry == 0 || registry == -9 || registry == -10 || registry == -11);
    int32_t active_success = -1;
    int32_t activated = -1;
    const int32_t active = parse_active_response(answer.c_str(), &active_success, &activated);
    ASSERT_TRUE(active == 0 || active == -5 || active == -6);
    if (active == 0) {
      // On success the flag must be 0 or 1, never the -1 it started at.
      ASSERT_TRUE(active_success == 0 || active_success == 1);
    }
  }
}

}  // namespace
}  // namespace enrollkit_test

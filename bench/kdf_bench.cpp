// One key derivation (262,144 rounds of SHA-1 over password, salt and round counter) by our
// key setup, next to the same loop written with OpenSSL's SHA1_Init/Update/Final. The OpenSSL
// loop also checks our key and IV for the keep_input true scheme.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_util.h"
#include "crypt/key_setup.h"
#include "crypt/sha1.h"

#ifdef KIV_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/sha.h>
#endif

using kiv_bench::best_seconds;

namespace {

const uint8_t kSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

struct KeyIv {
  uint8_t key[16];
  uint8_t iv[16];
};

KeyIv ours(const char* password, bool keep_input) {
  KeyIv r;
  kiv::wipe_key_cache();  // every run derives
  kiv::derive_key(password, kSalt, keep_input, r.key, r.iv);
  return r;
}

#ifdef KIV_HAVE_OPENSSL
// ASCII passwords only: their UTF-16 form is each byte followed by a zero.
KeyIv openssl_loop(const char* password) {
  std::vector<uint8_t> input;
  for (const char* p = password; *p; p++) {
    input.push_back(uint8_t(*p));
    input.push_back(0);
  }
  input.insert(input.end(), kSalt, kSalt + 8);
  KeyIv r;
  SHA_CTX c;
  SHA1_Init(&c);
  for (uint32_t i = 0; i < 0x40000; i++) {
    SHA1_Update(&c, input.data(), input.size());
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&c, counter, 3);
    if (i % 16384 == 0) {
      SHA_CTX t = c;
      uint8_t d[20];
      SHA1_Final(d, &t);
      r.iv[i / 16384] = d[19];
    }
  }
  uint8_t d[20];
  SHA1_Final(d, &c);
  for (int k = 0; k < 16; k++) r.key[k] = d[4 * (k / 4) + 3 - k % 4];
  return r;
}
#endif

}  // namespace

int main() {
  std::printf("key derivation: 262,144 SHA-1 rounds, best of several runs\n");
  std::printf("SHA extensions available: %s\n", kiv::sha1_has_shani() ? "yes" : "no");
  int status = 0;
  struct Case {
    const char* name;
    const char* password;
  };
  const Case cases[] = {
      {"pw12", "Install2024!"},
      {"pw40", "a rather long pass phrase of forty chars"},
  };
  for (const Case& c : cases) {
    auto row = [&](const char* variant, double ms, double openssl_ms) {
      std::printf("ROW kdf_%s_%s %.2f ms", c.name, variant, ms);
      // A ratio above 1 means ours is faster (the inverse of the time ratio).
      if (openssl_ms > 0) std::printf(" vs_openssl=%.2f", openssl_ms / ms);
      std::printf("\n");
    };
    kiv::sha1_use_shani(true);
    std::vector<std::function<void()>> contenders = {
        [&] { ours(c.password, true); },
        [&] { ours(c.password, false); },
    };
#ifdef KIV_HAVE_OPENSSL
    const KeyIv mine = ours(c.password, true);
    const KeyIv theirs = openssl_loop(c.password);
    if (std::memcmp(&mine, &theirs, sizeof(mine)) != 0) {
      std::printf("MISMATCH: %s key or IV differs from the OpenSSL loop\n", c.name);
      status = 1;
    }
    contenders.push_back([&] { openssl_loop(c.password); });
#endif
    const std::vector<double> best = kiv_bench::race(9, contenders);
    const double keep = best[0] * 1e3;
    const double in_place = best[1] * 1e3;
    const double openssl_ms = best.size() > 2 ? best[2] * 1e3 : 0;
    kiv::sha1_use_shani(false);
    const double portable = best_seconds(3, [&] { ours(c.password, true); }) * 1e3;
    kiv::sha1_use_shani(true);
    row("ours_keep_input", keep, openssl_ms);
    row("ours_in_place", in_place, openssl_ms);
    row("ours_portable", portable, openssl_ms);
    if (openssl_ms > 0) row("openssl_sha1", openssl_ms, openssl_ms);
    if (openssl_ms > 0) {
      std::printf("%s: ours is %.2fx the OpenSSL loop's speed (target >= 0.8x)\n", c.name,
                  openssl_ms / keep);
    }
  }
  return status;
}

// AES-128-CBC decryption of 64 MB in memory: our AES-NI and table paths next to OpenSSL's
// EVP interface in the same process (and, when the tool is there, `openssl speed`).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_util.h"
#include "crypt/aes.h"

#ifdef KIV_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using kiv_bench::best_seconds;

namespace {

constexpr size_t kSize = size_t(64) << 20;
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

}  // namespace

int main() {
  std::vector<uint8_t> plain(kSize);
  for (size_t i = 0; i < kSize; i++) plain[i] = uint8_t(i * 131 + (i >> 9));
  std::vector<uint8_t> cipher = plain;
  kiv::AesEncryptor enc;
  enc.aes_init(kKey, kIv);
  enc.aes_encrypt_cbc(cipher.data(), int32_t(kSize));
  std::vector<uint8_t> buf(kSize);

  std::printf("AES-128-CBC decryption of %zu MB in memory (best of several runs)\n", kSize >> 20);
  std::printf("AES instructions available: %s\n", kiv::aes_has_ni() ? "yes" : "no");
  int status = 0;
  auto check = [&](const char* name) {
    if (std::memcmp(buf.data(), plain.data(), kSize) != 0) {
      std::printf("MISMATCH: %s did not give the plaintext\n", name);
      status = 1;
    }
  };
  // Decryption is in place: the timed runs decrypt whatever the buffer holds by then (the
  // cost does not depend on the bytes); one untimed run on a fresh copy checks each result.
  kiv::AesDecryptor ni_path, table_path;
  ni_path.use_ni = kiv::aes_has_ni();
  table_path.use_ni = false;
  for (kiv::AesDecryptor* d : {&ni_path, &table_path}) {
    d->aes_init(kKey, kIv);
    std::memcpy(buf.data(), cipher.data(), kSize);
    d->aes_decrypt_cbc(buf.data(), int32_t(kSize));
    check(d->use_ni ? "ours_aesni" : "ours_table");
  }
  std::vector<std::function<void()>> contenders;
  contenders.push_back([&] { ni_path.aes_decrypt_cbc(buf.data(), int32_t(kSize)); });
#ifdef KIV_HAVE_OPENSSL
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::memcpy(buf.data(), cipher.data(), kSize);
  EVP_DecryptUpdate(ctx, buf.data(), &out, buf.data(), int(kSize));
  check("openssl_evp");
  contenders.push_back([&] { EVP_DecryptUpdate(ctx, buf.data(), &out, buf.data(), int(kSize)); });
#endif
  const std::vector<double> best = kiv_bench::race(15, contenders);
  const double ni = kiv::aes_has_ni() ? double(kSize) / best[0] / 1e9 : 0;
  const double evp = best.size() > 1 ? double(kSize) / best[1] / 1e9 : 0;
  const double table =
      double(kSize) / best_seconds(2, [&] { table_path.aes_decrypt_cbc(buf.data(), int32_t(kSize)); }) / 1e9;
#ifdef KIV_HAVE_OPENSSL
  EVP_CIPHER_CTX_free(ctx);
#endif
  auto row = [&](const char* name, double gbps) {
    std::printf("ROW aes128cbc_decrypt_%s %.2f GB/s", name, gbps);
    if (evp > 0) std::printf(" vs_openssl=%.2f", gbps / evp);
    std::printf("\n");
  };
  if (ni > 0) row("ours_aesni", ni);
  row("ours_table", table);
  if (evp > 0) row("openssl_evp", evp);
#if defined(KIV_HAVE_OPENSSL) && !defined(_WIN32)
  // The command-line tool's own figure, for 16 KB buffers (in 1000s of bytes per second).
  if (FILE* p = popen("openssl speed -seconds 1 -bytes 16384 -evp aes-128-cbc -decrypt 2>/dev/null", "r")) {
    char line[256];
    double kbps = 0;
    while (std::fgets(line, sizeof(line), p)) {
      if (std::strncmp(line, "AES-128-CBC", 11) == 0 || std::strncmp(line, "aes-128-cbc", 11) == 0) {
        std::sscanf(line + 11, "%lfk", &kbps);
      }
    }
    pclose(p);
    if (kbps > 0) row("openssl_speed_16k", kbps * 1000 / 1e9);
  }
#endif
  if (evp > 0 && ni > 0) std::printf("ours (AES-NI) is %.2fx OpenSSL EVP (target >= 0.7x)\n", ni / evp);
  return status;
}

#include "base/crc32.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DOROZOV_CRC32_CLMUL 1
#endif

namespace dorozov {

namespace {

// Eight tables for taking eight bytes a step: table k holds the CRC of a
// byte followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      const std::uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = MakeTables();

#ifdef DOROZOV_CRC32_CLMUL

// The register `crc` (inverted, as the tables use it) after `size` bytes at
// `at`, by folding with the CPU's carry-less multiply: four 128-bit lanes
// folded 512 bits at a time, then into one lane, reduced to 64 bits and by
// Barrett's method to 32. `size` is a multiple of 16 and at least 64. The
// constants are powers of x modulo the reflected polynomial (x^(4*128+32),
// x^(4*128-32), x^(128+32), x^(128-32), x^64), and that polynomial with its
// Barrett quotient, all bit-reflected.
#define DOROZOV_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

DOROZOV_CLMUL_TARGET inline __m128i Load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// high(a) * high(k) ^ low(a) * low(k) ^ next: lane `a` carried forward by
// the span `k` stands for, with the 128 bits found there added.
DOROZOV_CLMUL_TARGET inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

DOROZOV_CLMUL_TARGET std::uint32_t FoldByClmul(std::uint32_t crc, const unsigned char* at,
                                               std::size_t size) {
  const __m128i by_four = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i by_one = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i to_64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low_32 = _mm_set_epi32(0, -1, 0, -1);

  __m128i x1 = _mm_xor_si128(Load(at), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(at + 16);
  __m128i x3 = Load(at + 32);
  __m128i x4 = Load(at + 48);
  at += 64;
  size -= 64;
  for (; size >= 64; size -= 64, at += 64) {
    x1 = Fold(x1, by_four, Load(at));
    x2 = Fold(x2, by_four, Load(at + 16));
    x3 = Fold(x3, by_four, Load(at + 32));
    x4 = Fold(x4, by_four, Load(at + 48));
  }
  x1 = Fold(x1, by_one, x2);
  x1 = Fold(x1, by_one, x3);
  x1 = Fold(x1, by_one, x4);
  for (; size >= 16; size -= 16, at += 16) x1 = Fold(x1, by_one, Load(at));

  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by_one, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low_32), to_64, 0x00));
  // Barrett's reduction to 32 bits.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low_32), barrett, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low_32), barrett, 0x00);
  x = _mm_xor_si128(x, q);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool HasClmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes) {
  crc = ~crc;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
#ifdef DOROZOV_CRC32_CLMUL
  if (left >= 64 && HasClmul()) {
    const std::size_t folded = left & ~std::size_t{15};
    crc = FoldByClmul(crc, at, folded);
    at += folded;
    left -= folded;
  }
#endif
  for (; left >= 8; left -= 8, at += 8) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      low = __builtin_bswap32(low);
      high = __builtin_bswap32(high);
    }
    low ^= crc;
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; left > 0; --left, ++at) crc = kTables[0][(crc ^ *at) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace dorozov

// The intrinsics the emulated kernels run on, held to scalar models (what
// simde_extras.h writes or mends, and every operation of the AVX-512 kernel,
// which few machines can run) and to the processor's own instructions (every
// one the kernels compute with, where the processor has them), over random
// operands: a wrong emulation would hide a wrong kernel. The NEON kernel's
// operations likewise: every one held to a scalar model, and on arm64 to the
// processor's own instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>

#include "intrinsic_ops.h"

namespace jolly::emulation {

const char* name_of(op_needs needs) {
  switch (needs) {
    case op_needs::avx2:
      return "avx2";
    case op_needs::bmi2:
      return "bmi2";
    case op_needs::avx512:
      return "avx512";
    case op_needs::neon:
      return "neon";
  }
  return "unknown";
}

// How GoogleTest names a parameter in its messages.
void PrintTo(op_needs needs, std::ostream* out) { *out << name_of(needs); }

namespace {

using bytes = std::uint8_t[64];

constexpr int rounds = 20000;

// Operands of several shapes, each with a mask: uniform bytes; mostly zero
// bytes, so that whole lanes are zero and masks sparse; the bytes of the
// kernels' input (digits, white space, signs); small lanes of 64 bits, for
// shift counts and indices.
struct operands {
  bytes a, b;
  std::uint64_t k;
};

operands random_operands(std::mt19937_64& random) {
  operands o;
  const auto shape = random() % 4;
  const std::uint64_t lane_mask = random();
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint8_t x = static_cast<std::uint8_t>(random()), y = static_cast<std::uint8_t>(random());
    if (shape == 1) {
      if (lane_mask >> (i / 8) & 1) x = 0;
      if (lane_mask >> (8 + i / 8) & 1) y = 0;
      if (random() % 4 != 0) x = 0, y &= 0x0f;
    } else if (shape == 2) {
      static constexpr char text[] = "0123456789 \t\n\r-+x";
      x = static_cast<std::uint8_t>(text[x % (sizeof text - 1)]);
    } else if (shape == 3 && i % 8 != 0) {
      x = 0, y = 0;
    } else if (shape == 3) {
      y %= 72;
    }
    o.a[i] = x;
    o.b[i] = y;
  }
  o.k = shape == 1 ? random() & random() : random();
  return o;
}

template <typename T>
T lane(const bytes& v, std::size_t i) {
  T x;
  std::memcpy(&x, v + i * sizeof x, sizeof x);
  return x;
}

template <typename T>
void set_lane(bytes& v, std::size_t i, T x) {
  std::memcpy(v + i * sizeof x, &x, sizeof x);
}

// The scalar models, as the processors' manuals define each operation.
void compress_model(const operands& o, bytes& out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (o.k >> i & 1) out[n++] = o.a[i];
}

void cmpgt_epu64_model(const operands& o, bytes& out) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < 8; ++i) m |= std::uint64_t{lane<std::uint64_t>(o.a, i) > lane<std::uint64_t>(o.b, i)} << i;
  set_lane(out, 0, m);
}

void pext_model(const operands& o, bytes& out) {
  const auto x = lane<std::uint64_t>(o.a, 0), mask = lane<std::uint64_t>(o.b, 0);
  std::uint64_t r = 0;
  unsigned n = 0;
  for (unsigned i = 0; i < 64; ++i)
    if (mask >> i & 1) r |= (x >> i & 1) << n++;
  set_lane(out, 0, r);
}

void tzcnt_model(const operands& o, bytes& out) {
  const auto x = lane<std::uint64_t>(o.a, 0) & 0xff;
  std::uint64_t n = 0;
  while (n < 64 && (x >> n & 1) == 0) ++n;
  set_lane(out, 0, n);
}

void blsr_model(const operands& o, bytes& out) {
  const auto x = lane<std::uint64_t>(o.a, 0);
  std::uint64_t lowest = 1;
  while (x != 0 && (x & lowest) == 0) lowest <<= 1;
  set_lane(out, 0, x == 0 ? 0 : x - lowest);
}

void madd_epi16_512_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    // Two products of -2^15 would make 2^31, which the instruction wraps;
    // the operands here never reach it (SIMDe's portable code would overflow
    // a signed int), and neither do the kernels'.
    const std::int64_t sum = std::int64_t{lane<std::int16_t>(o.a, 2 * i)} * lane<std::int16_t>(o.b, 2 * i) +
                             std::int64_t{lane<std::int16_t>(o.a, 2 * i + 1)} * lane<std::int16_t>(o.b, 2 * i + 1);
    set_lane(out, i, static_cast<std::uint32_t>(sum));
  }
}

void testz_256_model(const operands& o, bytes& out) {
  bool common = false;
  for (std::size_t i = 0; i < 32; ++i) common |= (o.a[i] & o.b[i]) != 0;
  set_lane(out, 0, int{!common});
}

// Byte by byte, into bytes or into a mask; 64-bit lane by lane.
template <typename F>
constexpr auto byte_model(F) {
  return [](const operands& o, bytes& out) {
    for (std::size_t i = 0; i < 64; ++i) out[i] = F{}(o.a[i], o.b[i]);
  };
}

template <typename F>
constexpr auto byte_mask_model(F) {
  return [](const operands& o, bytes& out) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < 64; ++i) m |= std::uint64_t{F{}(o.a[i], o.b[i])} << i;
    set_lane(out, 0, m);
  };
}

template <typename F>
constexpr auto lane_model(F) {
  return [](const operands& o, bytes& out) {
    for (std::size_t i = 0; i < 8; ++i) set_lane(out, i, F{}(lane<std::uint64_t>(o.a, i), lane<std::uint64_t>(o.b, i)));
  };
}

// Unsigned bytes of a times signed bytes of b, pairs summed with signed
// 16-bit saturation.
void maddubs_epi16_512_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 32; ++i) {
    const int sum = o.a[2 * i] * int{static_cast<std::int8_t>(o.b[2 * i])} +
                    o.a[2 * i + 1] * int{static_cast<std::int8_t>(o.b[2 * i + 1])};
    set_lane(out, i, static_cast<std::int16_t>(std::clamp(sum, -32768, 32767)));
  }
}

void maskz_sub_epi8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 64; ++i) out[i] = o.k >> i & 1 ? static_cast<std::uint8_t>(o.a[i] - o.b[i]) : 0;
}

void mask_set1_epi8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 64; ++i) out[i] = o.k >> i & 1 ? o.b[0] : o.a[i];
}

// Byte i of a at the index in byte i of b.
void permutexvar_epi8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 64; ++i) out[i] = o.a[o.b[i] & 63];
}

// From the tables a and a ^ b (as intrinsic_ops.inc gives them) at the index
// in b: bit 6 picks the second table, bits 0 to 5 the byte.
void permutex2var_epi8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 64; ++i) {
    const unsigned at = o.b[i] & 63;
    out[i] = o.b[i] & 64 ? static_cast<std::uint8_t>(o.a[at] ^ o.b[at]) : o.a[at];
  }
}

// Lane i: b + a, or b - a, where bit i of k is set, else a.
template <bool subtract>
void mask_lane_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) {
    const auto x = lane<std::uint64_t>(o.a, i), y = lane<std::uint64_t>(o.b, i);
    set_lane(out, i, o.k >> i & 1 ? (subtract ? y - x : y + x) : x);
  }
}

// The low 32 bits of each 64-bit lane, packed.
void cvtepi64_epi32_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) set_lane(out, i, static_cast<std::uint32_t>(lane<std::uint64_t>(o.a, i)));
}

// Bytes 0 to 7 of a, each widened to 64 bits with its sign.
void cvtepi8_epi64_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) set_lane(out, i, static_cast<std::int64_t>(static_cast<std::int8_t>(o.a[i])));
}

// 32-bit lanes 0 to 7 of a, each widened to 64 bits with zeros.
void cvtepu32_epi64_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) set_lane(out, i, std::uint64_t{lane<std::uint32_t>(o.a, i)});
}

// All ones in byte i where bit i of k is set.
void movm_epi8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 64; ++i) out[i] = o.k >> i & 1 ? 0xff : 0;
}

// Each signed 32-bit lane of a, then of b, saturated to unsigned 16 bits,
// 128 bits of each at a time.
void packus_epi32_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 32; ++i) {
    const std::size_t part = i / 8, j = i % 8;
    const auto x = lane<std::int32_t>(j < 4 ? o.a : o.b, 4 * part + j % 4);
    set_lane(out, i, static_cast<std::uint16_t>(std::clamp(x, 0, 65535)));
  }
}

// 32-bit lane i of a at the index in lane i of b.
void permutexvar_epi32_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) set_lane(out, i, lane<std::uint32_t>(o.a, lane<std::uint32_t>(o.b, i) & 15));
}

// The high bits of bytes 0 to 15 of a.
void movepi8_mask_model(const operands& o, bytes& out) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < 16; ++i) m |= std::uint64_t{o.a[i]} >> 7 << i;
  set_lane(out, 0, m);
}

// 32-bit lane i: b - a where bit i of k is set, else a.
void mask_sub_epi32_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    const auto x = lane<std::uint32_t>(o.a, i), y = lane<std::uint32_t>(o.b, i);
    set_lane(out, i, o.k >> i & 1 ? y - x : x);
  }
}

const intrinsic_op* find(op_table table, const std::string& name) {
  for (std::size_t i = 0; i < table.size; ++i)
    if (table.ops[i].name == name) return &table.ops[i];
  return nullptr;
}

std::string hex(const bytes& v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t x : v) s += {digits[x >> 4], digits[x & 15]};
  return s;
}

std::string describe(const operands& o) {
  return "a " + hex(o.a) + "\nb " + hex(o.b) + "\nk " + std::to_string(o.k);
}

// An emulated operation, by its name, and the scalar model it must agree
// with.
struct model_row {
  const char* op;
  void (*model)(const operands&, bytes&);
};

// Every row's operation of ops held to its model over random operands.
void hold_to_models(const op_table& ops, std::span<const model_row> rows, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (const model_row& r : rows) {
    const intrinsic_op* op = find(ops, r.op);
    ASSERT_NE(op, nullptr) << r.op;
    for (int round = 0; round < rounds; ++round) {
      const operands o = random_operands(random);
      bytes want = {}, got = {};
      r.model(o, want);
      op->run(o.a, o.b, o.k, got);
      ASSERT_EQ(hex(got), hex(want)) << op->expression << "\n" << describe(o);
    }
  }
}

TEST(ScalarModels, HoldTheEmulatedIntrinsics) {
  const model_row rows[] = {
      // What simde_extras.h writes or mends.
      {"maskz_compress_epi8_512", compress_model},
      {"cmpgt_epu64_mask_512", cmpgt_epu64_model},
      {"pext_u64", pext_model},
      {"tzcnt_u64", tzcnt_model},
      {"blsr_u64", blsr_model},
      {"madd_epi16_512", madd_epi16_512_model},
      {"cvtepi8_epi64_512", cvtepi8_epi64_model},
      {"cvtepu32_epi64_512", cvtepu32_epi64_model},
      {"testz_256", testz_256_model},
      // The AVX-512 kernel's other operations, SIMDe's own: no processor this
      // project is tested on so far has them all, to compare with.
      {"add_epi8_512", byte_model([](std::uint8_t x, std::uint8_t y) { return std::uint8_t(x + y); })},
      {"sub_epi8_512", byte_model([](std::uint8_t x, std::uint8_t y) { return std::uint8_t(x - y); })},
      {"cmplt_epu8_mask_512", byte_mask_model([](std::uint8_t x, std::uint8_t y) { return x < y; })},
      {"cmple_epu8_mask_512", byte_mask_model([](std::uint8_t x, std::uint8_t y) { return x <= y; })},
      {"cmpge_epu8_mask_512", byte_mask_model([](std::uint8_t x, std::uint8_t y) { return x >= y; })},
      {"cmpgt_epu8_mask_512", byte_mask_model([](std::uint8_t x, std::uint8_t y) { return x > y; })},
      {"cmpeq_epi8_mask_512", byte_mask_model([](std::uint8_t x, std::uint8_t y) { return x == y; })},
      {"maddubs_epi16_512", maddubs_epi16_512_model},
      {"mul_epu32_512", lane_model([](std::uint64_t x, std::uint64_t y) { return (x & 0xffffffff) * (y & 0xffffffff); })},
      {"add_epi64_512", lane_model([](std::uint64_t x, std::uint64_t y) { return x + y; })},
      {"srli_epi64_32_512", lane_model([](std::uint64_t x, std::uint64_t) { return x >> 32; })},
      {"maskz_sub_epi8_512", maskz_sub_epi8_model},
      {"mask_set1_epi8_512", mask_set1_epi8_model},
      {"permutexvar_epi8_512", permutexvar_epi8_model},
      {"permutex2var_epi8_512", permutex2var_epi8_model},
      {"mask_add_epi64_512", mask_lane_model<false>},
      {"mask_sub_epi64_512", mask_lane_model<true>},
      {"cvtepi64_epi32_512", cvtepi64_epi32_model},
      {"movm_epi8_512", movm_epi8_model},
      {"slli_epi64_32_512", lane_model([](std::uint64_t x, std::uint64_t) { return x << 32; })},
      {"sub_epi64_512", lane_model([](std::uint64_t x, std::uint64_t y) { return x - y; })},
      {"packus_epi32_512", packus_epi32_model},
      {"permutexvar_epi32_512", permutexvar_epi32_model},
      {"movepi8_mask_128", movepi8_mask_model},
      {"mask_sub_epi32_512", mask_sub_epi32_model},
      {"xor_512", lane_model([](std::uint64_t x, std::uint64_t y) { return x ^ y; })},
  };
  hold_to_models(emulated_ops(), rows, 19);
}

// Every operation, emulated and native, where this processor has what the
// native one needs; the others are skipped by name.
class EmulatedIntrinsics : public ::testing::TestWithParam<op_needs> {};

bool processor_has(op_needs needs) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  switch (needs) {
    case op_needs::avx2:
      return __builtin_cpu_supports("avx2");
    case op_needs::bmi2:
      return __builtin_cpu_supports("bmi2");
    case op_needs::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vbmi2");
    case op_needs::neon:
      return false;
  }
#endif
  (void)needs;
  return false;
}

// Every operation of emulated that needs what needs names, held to the same
// operation of native over random operands.
void agree(const op_table& emulated, const op_table& native, op_needs needs, std::uint64_t seed) {
  ASSERT_EQ(emulated.size, native.size);
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < emulated.size; ++i) {
    if (emulated.ops[i].needs != needs) continue;
    ASSERT_STREQ(emulated.ops[i].name, native.ops[i].name);
    for (int round = 0; round < rounds; ++round) {
      const operands o = random_operands(random);
      bytes want = {}, got = {};
      native.ops[i].run(o.a, o.b, o.k, want);
      emulated.ops[i].run(o.a, o.b, o.k, got);
      ASSERT_EQ(hex(got), hex(want)) << emulated.ops[i].expression << "\n" << describe(o);
    }
  }
}

TEST_P(EmulatedIntrinsics, AgreeWithTheProcessor) {
  if (!processor_has(GetParam())) GTEST_SKIP() << "this processor lacks the instructions: nothing to compare with";
#if defined(__x86_64__)
  agree(emulated_ops(), native_ops(), GetParam(), 23);
#endif
}

INSTANTIATE_TEST_SUITE_P(, EmulatedIntrinsics, ::testing::Values(op_needs::avx2, op_needs::bmi2, op_needs::avx512),
                         [](const ::testing::TestParamInfo<op_needs>& param) { return name_of(param.param); });

// The NEON operations of the arm64 kernel, on the first 16 bytes of a and b
// (a whole 64 for the four-register load and table): lane by lane, as the
// Arm architecture's manual defines each.
template <typename T, typename F>
constexpr auto neon_lanes(F) {
  return [](const operands& o, bytes& out) {
    for (std::size_t i = 0; i < 16 / sizeof(T); ++i) set_lane(out, i, static_cast<T>(F{}(lane<T>(o.a, i), lane<T>(o.b, i))));
  };
}

void ld1q_u8_x4_model(const operands& o, bytes& out) { std::copy(o.a, o.a + 64, out); }

void ld4q_u8_model(const operands& o, bytes& out) {
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t j = 0; j < 16; ++j) out[16 * r + j] = o.a[4 * j + r];
}

// Byte i of b indexes the 64 bytes of a; from 64 on, 0.
void qtbl4q_u8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) out[i] = o.b[i] < 64 ? o.a[o.b[i]] : 0;
}

template <unsigned n>
void sriq_n_u8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>((o.a[i] & ~(0xffu >> n)) | (o.b[i] >> n));
}

void shrn_n_u16_4_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(lane<std::uint16_t>(o.a, i) >> 4);
}

void get_lane_u64_model(const operands& o, bytes& out) { set_lane(out, 0, lane<std::uint64_t>(o.a, 0)); }

void cvtq_f64_u64_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 2; ++i) set_lane(out, i, std::bit_cast<std::uint64_t>(static_cast<double>(lane<std::uint64_t>(o.a, i))));
}

void minvq_u8_model(const operands& o, bytes& out) { out[0] = *std::min_element(o.a, o.a + 16); }

// A 16-byte table, a's first 16 bytes: an index from 16 on gives 0.
void qtbl1q_u8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) out[i] = o.b[i] < 16 ? o.a[o.b[i]] : 0;
}

// The table a's bytes 16 to 31, looked up into a's first 16, which an index
// from 16 on leaves as they are.
void qtbx1q_u8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 16; ++i) out[i] = o.b[i] < 16 ? o.a[16 + o.b[i]] : o.a[i];
}

void zip1q_u64_model(const operands& o, bytes& out) {
  set_lane(out, 0, lane<std::uint64_t>(o.a, 0));
  set_lane(out, 1, lane<std::uint64_t>(o.b, 0));
}

// The even 32-bit lanes of a, then those of b.
void uzp1q_u32_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 2; ++i) {
    set_lane(out, i, lane<std::uint32_t>(o.a, 2 * i));
    set_lane(out, 2 + i, lane<std::uint32_t>(o.b, 2 * i));
  }
}

void maxvq_u32_model(const operands& o, bytes& out) {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < 4; ++i) m = std::max(m, lane<std::uint32_t>(o.a, i));
  set_lane(out, 0, m);
}

// The shift of each lane is the signed low byte of b's: left when positive,
// right when negative, 0 from 64 places on either way.
void shlq_u64_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint64_t x = lane<std::uint64_t>(o.a, i);
    const int shift = static_cast<std::int8_t>(o.b[8 * i]);
    std::uint64_t r = 0;
    if (shift >= 0 && shift < 64) r = x << shift;
    if (shift < 0 && shift > -64) r = x >> -shift;
    set_lane(out, i, r);
  }
}

// Neighbouring bytes summed: a's into bytes 0 to 7, b's into 8 to 15.
void paddq_u8_model(const operands& o, bytes& out) {
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(o.a[2 * i] + o.a[2 * i + 1]);
    out[8 + i] = static_cast<std::uint8_t>(o.b[2 * i] + o.b[2 * i + 1]);
  }
}

// The last lane of a, then the first three of b.
void extq_s32_3_model(const operands& o, bytes& out) {
  set_lane(out, 0, lane<std::int32_t>(o.a, 3));
  for (std::size_t i = 1; i < 4; ++i) set_lane(out, i, lane<std::int32_t>(o.b, i - 1));
}

TEST(NeonScalarModels, HoldTheEmulatedIntrinsics) {
  using s32 = std::int32_t;
  using u8 = std::uint8_t;
  using u16 = std::uint16_t;
  using u32 = std::uint32_t;
  using u64 = std::uint64_t;
  const model_row rows[] = {
      {"ld1q_u8_x4", ld1q_u8_x4_model},
      {"ld4q_u8", ld4q_u8_model},
      {"qtbl4q_u8", qtbl4q_u8_model},
      {"sraq_n_u8_1", neon_lanes<u8>([](u8 x, u8 y) { return x + (y >> 1); })},
      {"sraq_n_u8_2", neon_lanes<u8>([](u8 x, u8 y) { return x + (y >> 2); })},
      {"sraq_n_u8_3", neon_lanes<u8>([](u8 x, u8 y) { return x + (y >> 3); })},
      {"shlq_n_u8_4", neon_lanes<u8>([](u8 x, u8) { return x << 4; })},
      {"sriq_n_u8_1", sriq_n_u8_model<1>},
      {"sriq_n_u8_2", sriq_n_u8_model<2>},
      {"sriq_n_u8_4", sriq_n_u8_model<4>},
      {"shrn_n_u16_4", shrn_n_u16_4_model},
      {"get_lane_u64", get_lane_u64_model},
      {"andq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x & y; })},
      {"minq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x < y ? x : y; })},
      {"minvq_u8", minvq_u8_model},
      {"tstq_u8", neon_lanes<u8>([](u8 x, u8 y) { return (x & y) != 0 ? 0xff : 0; })},
      {"ceqq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x == y ? 0xff : 0; })},
      {"qtbl1q_u8", qtbl1q_u8_model},
      {"qtbx1q_u8", qtbx1q_u8_model},
      {"zip1q_u64", zip1q_u64_model},
      {"uzp1q_u32", uzp1q_u32_model},
      {"shlq_n_u32_24", neon_lanes<u32>([](u32 x, u32) { return x << 24; })},
      {"subq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x - y; })},
      {"cgtq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x > y ? 0xff : 0; })},
      {"andq_u64", neon_lanes<u64>([](u64 x, u64 y) { return x & y; })},
      {"negq_s64", neon_lanes<u64>([](u64 x, u64) { return 0 - x; })},
      {"cvtq_f64_u64", cvtq_f64_u64_model},
      {"shrq_n_u64_52", neon_lanes<u64>([](u64 x, u64) { return x >> 52; })},
      {"subq_u64", neon_lanes<u64>([](u64 x, u64 y) { return x - y; })},
      {"maxq_u32", neon_lanes<u32>([](u32 x, u32 y) { return std::max(x, y); })},
      {"maxvq_u32", maxvq_u32_model},
      {"shlq_u64", shlq_u64_model},
      {"mulq_u8", neon_lanes<u8>([](u8 x, u8 y) { return x * y; })},
      {"paddq_u8", paddq_u8_model},
      {"mulq_n_u16_100", neon_lanes<u16>([](u16 x, u16) { return x * 100u; })},
      {"shrq_n_u16_8", neon_lanes<u16>([](u16 x, u16) { return x >> 8; })},
      {"mlsq_n_u16_25599", neon_lanes<u16>([](u16 x, u16 y) { return x - y * 25599u; })},
      {"mulq_n_u32_10000", neon_lanes<u32>([](u32 x, u32) { return x * 10000u; })},
      {"shrq_n_u32_16", neon_lanes<u32>([](u32 x, u32) { return x >> 16; })},
      {"mlsq_n_u32_655359999", neon_lanes<u32>([](u32 x, u32 y) { return x - y * 655359999u; })},
      {"ceqq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x == y ? 0xffffffffu : 0u; })},
      {"eorq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x ^ y; })},
      {"subq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x - y; })},
      {"extq_s32_3", extq_s32_3_model},
      {"maxq_s32", neon_lanes<s32>([](s32 x, s32 y) { return x > y ? x : y; })},
      {"minq_s32", neon_lanes<s32>([](s32 x, s32 y) { return x < y ? x : y; })},
      {"cgeq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x >= y ? 0xffffffffu : 0u; })},
      {"cltq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x < y ? 0xffffffffu : 0u; })},
      {"andq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x & y; })},
      {"orrq_u32", neon_lanes<u32>([](u32 x, u32 y) { return x | y; })},
  };
  const op_table ops = emulated_neon_ops();
  // Every operation of neon_ops.inc has its model here.
  ASSERT_EQ(ops.size, std::size(rows));
  hold_to_models(ops, rows, 29);
}

// SIMDe's NEON against the processor's own, on arm64 (natively or under
// qemu); elsewhere there is nothing to compare with.
TEST(NeonIntrinsics, AgreeWithTheProcessor) {
#if defined(__aarch64__)
  agree(emulated_neon_ops(), native_neon_ops(), op_needs::neon, 31);
#else
  GTEST_SKIP() << "not an arm64 processor: nothing to compare with";
#endif
}

}  // namespace
}  // namespace jolly::emulation

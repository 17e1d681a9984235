// Processor feature test for choosing the GF(2^8) kernels: CPUID for the instructions and XGETBV for
// whether the operating system saves the registers they use.
#include <cstdint>
#include <cstring>

#include "core/reed_solomon.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool gfni = false;
};

uint64_t read_xcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatures detect() {
  CpuFeatures f;
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.ssse3 = (ecx >> 9) & 1;
  const bool osxsave = (ecx >> 27) & 1;
  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.gfni = (ecx >> 8) & 1;
  const uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  const bool ymm_state = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // plus opmask and both halves of ZMM
  f.avx2 = ((ebx >> 5) & 1) && ymm_state;
  f.avx512f = ((ebx >> 16) & 1) && zmm_state;
  f.avx512bw = ((ebx >> 30) & 1) && zmm_state;
  return f;
}

const CpuFeatures& features() {
  static const CpuFeatures f = detect();
  return f;
}
#endif

}  // namespace

extern "C" bool core_cpu_has_feature(const char* name) {
  if (name == nullptr) return false;
#if defined(__x86_64__) || defined(__i386__)
  const CpuFeatures& f = features();
  if (std::strcmp(name, "ssse3") == 0) return f.ssse3;
  if (std::strcmp(name, "avx2") == 0) return f.avx2;
  if (std::strcmp(name, "avx512f") == 0) return f.avx512f;
  if (std::strcmp(name, "avx512bw") == 0) return f.avx512bw;
  if (std::strcmp(name, "gfni") == 0) return f.gfni;
#endif
  return false;
}

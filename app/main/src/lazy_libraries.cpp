// The resolver behind the entry points cmake/lazy_libraries.py writes: the
// first call of a library's function loads the library (by its SONAME, as
// the dynamic linker would have at start) and looks the function up; the
// entry point's slot then leads straight to it. A library or function that
// cannot be had ends the program with the loader's reason, as a missing
// library ended it at start before.

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" const char* const pollwick_lazy_library_names[];
extern "C" const unsigned pollwick_lazy_library_count;

namespace {

// One entry point's record (written by the generator).
struct LazyEntry {
  void** slot;
  const char* name;
  std::uintptr_t library;
};

constexpr unsigned maximumLibraries = 64;
std::mutex loading;
void* handles[maximumLibraries];

[[noreturn]] void cannotLoad(const char* library, const char* function, const char* reason) {
  std::fprintf(stderr, "pollwick: %s (for %s) could not be loaded: %s\n", library, function,
               reason != nullptr ? reason : "unknown reason");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" __attribute__((used, visibility("hidden"))) void* pollwick_lazy_resolve(const LazyEntry* entry) {
  if (entry->library >= pollwick_lazy_library_count || entry->library >= maximumLibraries) {
    cannotLoad("?", entry->name, "no such library");
  }
  const char* library = pollwick_lazy_library_names[entry->library];
  void* function = nullptr;
  {
    const std::lock_guard lock(loading);
    void*& handle = handles[entry->library];
    if (handle == nullptr) {
      handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
      if (handle == nullptr) cannotLoad(library, entry->name, dlerror());
    }
    dlerror();
    function = dlsym(handle, entry->name);
    if (function == nullptr) cannotLoad(library, entry->name, dlerror());
  }
  // Other threads read the slot without the lock: one aligned word.
  std::atomic_ref<void*>(*entry->slot).store(function, std::memory_order_release);
  return function;
}

// Reached by a jump from an entry point's first call with its record in
// %r11: keeps the argument registers (and %rax, the vector register count of
// a variadic call) across the resolver, then jumps to the function, which
// returns to the caller.
asm(R"(
  .text
  .globl pollwick_lazy_enter
  .hidden pollwick_lazy_enter
  .type pollwick_lazy_enter,@function
  .p2align 4
pollwick_lazy_enter:
  pushq %rbp
  movq %rsp, %rbp
  subq $192, %rsp
  andq $-16, %rsp
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %rax, 48(%rsp)
  movdqa %xmm0, 64(%rsp)
  movdqa %xmm1, 80(%rsp)
  movdqa %xmm2, 96(%rsp)
  movdqa %xmm3, 112(%rsp)
  movdqa %xmm4, 128(%rsp)
  movdqa %xmm5, 144(%rsp)
  movdqa %xmm6, 160(%rsp)
  movdqa %xmm7, 176(%rsp)
  movq %r11, %rdi
  call pollwick_lazy_resolve
  movq %rax, %r11
  movq 0(%rsp), %rdi
  movq 8(%rsp), %rsi
  movq 16(%rsp), %rdx
  movq 24(%rsp), %rcx
  movq 32(%rsp), %r8
  movq 40(%rsp), %r9
  movq 48(%rsp), %rax
  movdqa 64(%rsp), %xmm0
  movdqa 80(%rsp), %xmm1
  movdqa 96(%rsp), %xmm2
  movdqa 112(%rsp), %xmm3
  movdqa 128(%rsp), %xmm4
  movdqa 144(%rsp), %xmm5
  movdqa 160(%rsp), %xmm6
  movdqa 176(%rsp), %xmm7
  movq %rbp, %rsp
  popq %rbp
  jmp *%r11
  .size pollwick_lazy_enter,.-pollwick_lazy_enter
)");

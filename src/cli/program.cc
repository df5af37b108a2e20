#include "cli/program.h"

#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "cli/classification_run.h"
#include "cli/fixed_texts.h"
#include "cli/output.h"
#include "common/pages.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

// True iff the argument list asks for the help text: one argument, exactly
// "-h" or "--help". Anything else, near misses included, is a word list.
bool is_help_request(std::span<const char* const> args) {
  if (args.size() != 1) return false;
  const std::string_view arg = args[0];
  return arg == "-h" || arg == "--help";
}

// The end of the stack: the first address above it. The kernel puts the
// program's file name (AT_EXECFN) at the very top, above the environment and
// argument strings, one pointer's width below the end of the stack's last
// page; that page's end is the stack's end. Zero where the kernel does not
// say.
std::uintptr_t stack_end() {
  const auto name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr) return 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t name_end =
      reinterpret_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
  return (name_end + page - 1) / page * page;
}

// True unless the stack size limit leaves less than kStackNeed below the
// caller's frame. The limit counts from the end of the stack down to its
// deepest page; what lies between that end and the frame (the strings, the
// pointers to them, the gap the kernel leaves at random and the frames above)
// is in use already. The kernel starts a program whose argument and
// environment strings fit in the limit, and whose strings and pointers
// together take at most the larger of 128 KiB and a quarter of the limit (up
// to 6 MiB); so under a small limit the pointers can take what is in use past
// the limit itself (under 8 KiB, 8 KiB of one-letter words come with 32 KiB
// of pointers): then there is no room at all.
[[gnu::noinline]] bool stack_room_suffices() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return true;
  }
  const std::uintptr_t end = stack_end();
  const auto here =
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (end == 0 || here >= end) return true;
  const std::uintptr_t used = end - here;
  return used < limit.rlim_cur && limit.rlim_cur - used >= kStackNeed;
}

// The words of a classification request, as views of the arguments. A long
// list's views span hundreds of pages, which are asked for in one call
// (common/pages.h) before they are written.
std::vector<std::string_view> word_views(std::span<const char* const> args) {
  std::vector<std::string_view> words;
  words.reserve(args.size());
  populate_for_writing(words.data(), args.size() * sizeof(std::string_view));
  words.assign(args.begin(), args.end());
  return words;
}

}  // namespace

int run_program(std::span<const char* const> args, int out, int err) {
  if (!stack_room_suffices()) {
    // Reported without an exception: unwinding takes stack of its own.
    write_diagnostic(err, "stack limit too small");
    return kExitFailure;
  }
  try {
    if (args.empty()) {
      write_line(out, ascii_art());
    } else if (is_help_request(args)) {
      write_line(out, kHelpText);
    } else {
      write_all(out,
                run_classification(word_views(args), model_resource_text()));
    }
    return kExitSuccess;
  } catch (const std::bad_alloc&) {
    // The message is a constant and the line is written without memory.
    write_diagnostic(err, "out of memory");
    return kExitFailure;
  } catch (const std::exception& e) {
    // Every other failure: an Error for a fault the program finds, or a
    // library exception.
    write_diagnostic(err, e.what());
    return kExitFailure;
  }
}

}  // namespace wordoracle

#include "cli/program.h"

#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "cli/classification_run.h"
#include "cli/fixed_texts.h"
#include "cli/output.h"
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

}  // namespace

int run_program(std::span<const char* const> args, int out, int err) {
  try {
    if (args.empty()) {
      write_line(out, ascii_art());
    } else if (is_help_request(args)) {
      write_line(out, kHelpText);
    } else {
      const std::vector<std::string_view> words(args.begin(), args.end());
      write_all(out, run_classification(words, model_resource_text()));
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

#include "cli/program.h"

#include <exception>
#include <string>
#include <string_view>

#include "cli/classification_run.h"
#include "cli/fixed_texts.h"
#include "cli/output.h"
#include "common/error.h"
#include "resource/model_resource.h"

namespace wordoracle {
namespace {

// Writes text and one line feed in a single write.
void write_line(std::ostream& out, std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(out, line);
}

// True iff the argument list asks for the help text: one argument, exactly
// "-h" or "--help". Anything else, near misses included, is a word list.
bool is_help_request(std::span<const std::string> args) {
  return args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
}

}  // namespace

int run_program(std::span<const std::string> args, std::ostream& out,
                std::ostream& err) {
  try {
    if (args.empty()) {
      write_line(out, ascii_art());
      return kExitSuccess;
    }
    if (is_help_request(args)) {
      write_line(out, kHelpText);
      return kExitSuccess;
    }
    return run_classification(args, model_resource_text(), out, err);
  } catch (const std::exception& e) {
    // Every failure of the run ends here: an Error for a fault the program
    // finds, or a library exception such as running out of memory.
    err << "wordoracle: " << e.what() << '\n';
    err.flush();
    return kExitFailure;
  }
}

}  // namespace wordoracle

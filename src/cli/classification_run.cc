#include "cli/classification_run.h"

#include "cli/program.h"

namespace wordoracle {

int run_classification(std::span<const std::string> words,
                       std::string_view resource_text, std::ostream& out,
                       std::ostream& err) {
  // The model is not wired in yet: every request fails, before any output.
  (void)words;
  (void)resource_text;
  (void)out;
  err << "wordoracle: classification is not available yet\n";
  err.flush();
  return kExitFailure;
}

}  // namespace wordoracle

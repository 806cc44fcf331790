// Running part of a test in a child made by fork(), with the child's findings sent back to the
// parent. The child has the parent's memory but not its threads, and is not the process the test
// framework watches: it reports through a pipe instead of assertions.
#pragma once

#include <functional>
#include <string>

namespace quorvantel::testing {

// What a child found wrong, one line per failed check; an empty report is a pass.
class ChildReport {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Runs `body` in a forked child and returns its report, or why the child did not finish within the
// bound of eventually() (it is then killed). The child leaves with _exit, so none of the parent's
// destructors or exit handlers run in it.
std::string RunInChild(const std::function<void(ChildReport&)>& body);

}  // namespace quorvantel::testing

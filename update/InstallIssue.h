#pragma once
// The installer's refusals, each with its fixed user message.
#include <exception>

namespace mrf {

enum class InstallIssue { archive, identity, location, permission, stale, running, transaction };

const char* caseName(InstallIssue issue);
// The user message of the case.
const char* message(InstallIssue issue);

// The exception that carries an InstallIssue to the caller.
struct InstallIssueError : std::exception {
  explicit InstallIssueError(InstallIssue i) : issue(i) {}
  const char* what() const noexcept override { return message(issue); }
  InstallIssue issue;
};

}  // namespace mrf

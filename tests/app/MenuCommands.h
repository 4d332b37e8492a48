#pragma once
// What the menu process suites share: the commands the application's log
// says ran, and every core kept busy.
#include <sys/types.h>

#include <string>
#include <vector>

namespace mrf::apptest {

// The commands the "menu command" debug lines of `log` name, in order.
std::vector<std::string> menuCommands(const std::string& log);

// Every core this process may run on spinning in a loop of its own, until
// the object goes or this process ends, however it ends.
class BusyCores {
 public:
  BusyCores();
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> spinning_;
};

}  // namespace mrf::apptest
